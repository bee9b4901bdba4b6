#!/bin/bash
# The pen benchmark (not a test): the stand-in robot pen SDK plays numbered pen points at a
# set rate; the real service relays them as code-119 messages to 1 and 8 pages
# (bench_pen_load). Per cell: points lost, the delay from the SDK's callback to the page
# (p50, p99, max) and the relay's CPU time per message delivered. Prints a markdown table.
#
#   bench/pen/run.sh [BUILD_DIR]        BUILD_DIR defaults to build/ (needs bin/ and bench/)
#
# Environment: PEN_BENCH_SECONDS (points played per cell, default 3), PEN_BENCH_PAGES
# (default "1 8"), PEN_BENCH_RATES (default "200 2000 20000"), PEN_BENCH_RELAYS (default
# "quintar"; "baseline" is bench_pen_relay, one thread writing the same points to the same
# pages; "quintar baseline" runs both, one after the other, in every cell), PEN_BENCH_REPEAT
# (runs of each cell, default 1), PEN_BENCH_CORES (a core list as taskset takes it: the
# relay, the pages and the busy loops run there only), PEN_BENCH_HOG (busy loops started
# beside the relay on those cores, at the default nice value 0, default 0), PEN_BENCH_KEEP=1
# keeps the cells' folders (service log, SDK trace) and names the folder on stderr,
# PEN_BENCH_CLIENT_ARGS adds options to bench_pen_load (e.g. "--threads 1": all pages on one
# client thread). Each cell starts its own relay in a temporary folder with free ports; the
# exit status is 1 when a cell lost, doubled or reordered a point.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd) || exit 2
SERVICE_DIR=$BUILD/bin
CLIENT=$BUILD/bench/bench_pen_load
BASELINE=$BUILD/bench/bench_pen_relay
SECONDS_PER_CELL=${PEN_BENCH_SECONDS:-3}
PAGES=${PEN_BENCH_PAGES:-1 8}
RATES=${PEN_BENCH_RATES:-200 2000 20000}
RELAYS=${PEN_BENCH_RELAYS:-quintar}
REPEAT=${PEN_BENCH_REPEAT:-1}
CORES=${PEN_BENCH_CORES:-}
HOG=${PEN_BENCH_HOG:-0}

for need in "$SERVICE_DIR/quintar" "$SERVICE_DIR/libRobotUsbWrapper.so" "$CLIENT" "$BASELINE"; do
  [ -x "$need" ] || [ -f "$need" ] || { echo "run.sh: $need is missing (build the tree first)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/pen-bench.XXXXXX)
RELAY_PID=
HOG_PIDS=
cleanup() {
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null && wait "$RELAY_PID" 2>/dev/null
  stop_hog
  if [ "${PEN_BENCH_KEEP:-0}" = 1 ]; then echo "run.sh: cells kept in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What runs a program on the benchmark's cores, when it has any (the program keeps the
# process id it is started with).
PINNED=()
[ -n "$CORES" ] && PINNED=(taskset -c "$CORES")

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_hog() {
  local i
  for ((i = 0; i < HOG; i++)); do
    "${PINNED[@]}" nice -n 0 /bin/sh -c 'while :; do :; done' &
    HOG_PIDS="$HOG_PIDS $!"
  done
}

stop_hog() {
  local pid
  for pid in $HOG_PIDS; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  HOG_PIDS=
}

# A device-mode pen (type 1: every point goes straight to the page) whose points carry their
# sequence number s as x = s mod 65536, y = s div 65536: each `line` step of n points from
# (0,y) to (n-1,y) yields x = 0, 1, ..., n-1.
write_scenario() {  # RATE POINTS
  local rate=$1 points=$2 row=0 n
  {
    echo 'device 1 "Bench Pen" first="usb:bench" numbers=1,1'
    echo 'trace trace.txt points'
    echo "rate $rate"
    echo 'on open'
    echo '  delay 500'
    while [ "$points" -gt 0 ]; do
      n=$(( points > 65536 ? 65536 : points ))
      echo "  line 0 $row $(( n - 1 )) $row $n"
      points=$(( points - n ))
      row=$(( row + 1 ))
    done
  }
}

# Starts the real service in a fresh folder; sets RELAY_PID, PORT and TRACE.
start_quintar() {  # FOLDER RATE POINTS
  local folder=$1 entry
  mkdir -p "$folder/svc" "$folder/home/run"
  chmod 700 "$folder/home/run"
  for entry in "$SERVICE_DIR"/*; do
    case ${entry##*/} in config.ini|crossdomain.xml|robotpen.scenario|quintar.log) continue ;; esac
    [ -f "$entry" ] && cp -p "$entry" "$folder/svc/"
  done
  PORT=$(free_port)
  printf '[Quintar]\nPORT=%s\nWSS_PORT=%s\n\n[Security]\nPORT=0\n' "$PORT" "$(free_port)" > "$folder/svc/config.ini"
  write_scenario "$2" "$3" > "$folder/svc/robotpen.scenario"
  env -i PATH=/usr/bin:/bin HOME="$folder/home" XDG_RUNTIME_DIR="$folder/home/run" GSETTINGS_BACKEND=memory \
    LANG=C.UTF-8 "${PINNED[@]}" "$folder/svc/quintar" </dev/null \
    >"$folder/stderr.txt" 2>&1 &
  RELAY_PID=$!
  TRACE=$folder/svc/trace.txt
}

# Starts the baseline relay; sets RELAY_PID, PORT and TRACE.
start_baseline() {  # FOLDER RATE POINTS
  local folder=$1 tries=0
  mkdir -p "$folder"
  TRACE=$folder/trace.txt
  "${PINNED[@]}" "$BASELINE" --rate "$2" --points "$3" --trace "$TRACE" >"$folder/port.txt" 2>"$folder/stderr.txt" &
  RELAY_PID=$!
  until PORT=$(sed -n 's/^PORT //p' "$folder/port.txt") && [ -n "$PORT" ]; do
    tries=$(( tries + 1 ))
    [ "$tries" -gt 500 ] && { echo "run.sh: the baseline relay did not start" >&2; exit 2; }
    sleep 0.01
  done
}

stop_relay() {
  kill "$RELAY_PID" 2>/dev/null
  wait "$RELAY_PID" 2>/dev/null
  RELAY_PID=
}

where="every core"
[ -n "$CORES" ] && where="cores $CORES"
echo "Pen points from the stand-in SDK through quintar to the pages (baseline: bench_pen_relay); $SECONDS_PER_CELL s"
echo "of points per cell, on $where, $HOG busy loops beside; delay = page's receive time - the time just before"
echo "the point was handed on (SDK callback / baseline's send), both CLOCK_MONOTONIC; CPU = the relay's time on a core."
echo
echo "| relay | pages | points/s set | points/s played | points | deliveries | lost | p50 ms | p99 ms | max ms | CPU µs per message | notes |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
status=0
for pages in $PAGES; do
  for rate in $RATES; do
    points=$(( rate * SECONDS_PER_CELL ))
    for ((run = 1; run <= REPEAT; run++)); do
      for relay in $RELAYS; do
        folder=$WORK/p${pages}-r${rate}-${run}-${relay}
        if [ "$relay" = baseline ]; then start_baseline "$folder" "$rate" "$points"
        else start_quintar "$folder" "$rate" "$points"; fi
        start_hog
        if ! "${PINNED[@]}" "$CLIENT" "$PORT" --pages "$pages" --points "$points" --rate "$rate" --row --relay "$relay" \
             --cpu-of "$RELAY_PID" --trace "$TRACE" --connect-timeout 20 ${PEN_BENCH_CLIENT_ARGS:-} 2>"$folder/client.txt"; then
          status=1
          if [ -s "$folder/client.txt" ]; then
            echo "| $relay | $pages | $rate | | | | | | | | | client: $(tr '\n' ' ' < "$folder/client.txt") |"
          fi
        fi
        stop_hog
        stop_relay
      done
    done
  done
done
exit $status
