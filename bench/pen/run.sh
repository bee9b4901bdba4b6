#!/bin/bash
# The pen benchmark (not a test): the stand-in robot pen SDK plays numbered pen points at a
# set rate; the real service relays them as code-119 messages to 1 and 8 pages
# (bench_pen_load). Per cell: points lost, and the delay from the SDK's callback to the page
# (p50, p99, max). Prints a markdown table.
#
#   bench/pen/run.sh [BUILD_DIR]        BUILD_DIR defaults to build/ (needs bin/ and bench/)
#
# Environment: PEN_BENCH_SECONDS (points played per cell, default 3), PEN_BENCH_PAGES
# (default "1 8"), PEN_BENCH_RATES (default "200 2000 20000"), PEN_BENCH_KEEP=1 keeps the
# cells' service folders (log, trace) and names the folder on stderr, PEN_BENCH_CLIENT_ARGS
# adds options to bench_pen_load (e.g. "--threads 1": all pages on one client thread). Each cell starts its
# own service in a temporary folder with free ports; the exit status is 1 when a cell lost,
# doubled or reordered a point.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd) || exit 2
SERVICE_DIR=$BUILD/bin
CLIENT=$BUILD/bench/bench_pen_load
SECONDS_PER_CELL=${PEN_BENCH_SECONDS:-3}
PAGES=${PEN_BENCH_PAGES:-1 8}
RATES=${PEN_BENCH_RATES:-200 2000 20000}

for need in "$SERVICE_DIR/quintar" "$SERVICE_DIR/libRobotUsbWrapper.so" "$CLIENT"; do
  [ -x "$need" ] || [ -f "$need" ] || { echo "run.sh: $need is missing (build the tree first)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/pen-bench.XXXXXX)
SERVICE_PID=
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
  if [ "${PEN_BENCH_KEEP:-0}" = 1 ]; then echo "run.sh: cells kept in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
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

# Starts the real service in a fresh folder; sets SERVICE_PID, PORT and FOLDER.
start_service() {  # CELL RATE POINTS
  FOLDER=$WORK/$1
  mkdir -p "$FOLDER/svc" "$FOLDER/home/run"
  chmod 700 "$FOLDER/home/run"
  local entry
  for entry in "$SERVICE_DIR"/*; do
    case ${entry##*/} in config.ini|crossdomain.xml|robotpen.scenario|quintar.log) continue ;; esac
    [ -f "$entry" ] && cp -p "$entry" "$FOLDER/svc/"
  done
  PORT=$(free_port)
  printf '[Quintar]\nPORT=%s\nWSS_PORT=%s\n\n[Security]\nPORT=0\n' "$PORT" "$(free_port)" > "$FOLDER/svc/config.ini"
  write_scenario "$2" "$3" > "$FOLDER/svc/robotpen.scenario"
  env -i PATH=/usr/bin:/bin HOME="$FOLDER/home" XDG_RUNTIME_DIR="$FOLDER/home/run" GSETTINGS_BACKEND=memory \
    LANG=C.UTF-8 "$FOLDER/svc/quintar" </dev/null >"$FOLDER/stderr.txt" 2>&1 &
  SERVICE_PID=$!
}

stop_service() {
  kill "$SERVICE_PID" 2>/dev/null
  wait "$SERVICE_PID" 2>/dev/null
  SERVICE_PID=
}

echo "Pen points from the stand-in SDK through quintar to the pages; $SECONDS_PER_CELL s of points per cell;"
echo "delay = page's receive time - SDK's time just before its callback (both CLOCK_MONOTONIC)."
echo
echo "| pages | points/s set | points/s played | points | deliveries | lost | p50 ms | p99 ms | max ms | notes |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
status=0
for pages in $PAGES; do
  for rate in $RATES; do
    points=$(( rate * SECONDS_PER_CELL ))
    cell=p${pages}-r${rate}
    start_service "$cell" "$rate" "$points"
    if ! "$CLIENT" "$PORT" --pages "$pages" --points "$points" --rate "$rate" --row \
         --trace "$FOLDER/svc/trace.txt" --connect-timeout 20 ${PEN_BENCH_CLIENT_ARGS:-} 2>"$FOLDER/client.txt"; then
      status=1
      if [ -s "$FOLDER/client.txt" ]; then
        echo "| $pages | $rate | | | | | | | | client: $(tr '\n' ' ' < "$FOLDER/client.txt") |"
      fi
    fi
    stop_service
  done
done
exit $status
