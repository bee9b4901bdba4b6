#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz for a bounded time on its committed corpus.
#   tests/fuzz/run.sh [build-folder]        FUZZ_SECONDS (default 60) per target
#                                           FUZZ_TARGETS to pick targets (default: all)
#                                           FUZZ_JOBS targets at once (default: one a core)
# Each target runs in a fresh folder of its own (fuzz_message writes files beside itself,
# since that is the service folder). The committed corpus is read, never written; new
# inputs go to the run's folder. An input that breaks a target is copied into the target's
# corpus as crash-<hash> (commit it: it becomes a regression input) and the run fails.
# A target is one process on one core: with more cores, more targets run at once, each for
# its whole FUZZ_SECONDS.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-fuzz}" && pwd)
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"fuzz_message fuzz_ini fuzz_keypath fuzz_stream_params fuzz_file_name"}
# On tmpfs the handlers' fsync calls cost nothing (file and config writes are most inputs of
# fuzz_message): /dev/shm when programs may run from there.
if findmnt -no OPTIONS /dev/shm 2>/dev/null | grep -qv noexec; then
  WORK=$(mktemp -d /dev/shm/quintar-fuzz-XXXXXX)
else
  WORK=$(mktemp -d /tmp/quintar-fuzz-XXXXXX)
fi
trap 'rm -rf "$WORK"' EXIT

JOBS=${FUZZ_JOBS:-$(nproc)}

# One target in $WORK/<target>; its summary (and, when it failed, its log's end) goes to
# $WORK/<target>/report, its exit status to $WORK/<target>/status.
fuzz_one() {
  local target=$1 corpus="$ROOT/tests/fuzz/corpus/$1" run="$WORK/$1" started rc runs f keep
  mkdir -p "$run/new" "$run/artifacts" "$corpus"
  cp "$BUILD/fuzz/$target" "$run/"
  started=$(date +%s)
  # No display, no sound server, no home: the desktop handlers find nothing and say so.
  (cd "$run" && env -i PATH=/usr/bin:/bin HOME="$run" GSETTINGS_BACKEND=memory \
      PULSE_SERVER=unix:/nonexistent XDG_RUNTIME_DIR="$run" \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "./$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$run/artifacts/" new "$corpus" >"$run/log" 2>&1)
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  {
    echo "fuzz: $target: exit $rc, ${runs:-0} inputs in $(( $(date +%s) - started )) s, corpus $(ls "$corpus" | wc -l) seeds + $(ls "$run/new" | wc -l) new"
    if [[ $rc -ne 0 ]]; then
      tail -60 "$run/log"
      for f in "$run"/artifacts/*; do
        [[ -f "$f" ]] || continue
        keep="$corpus/crash-$(sha1sum "$f" | cut -c1-16)"
        cp "$f" "$keep"
        echo "fuzz: $target: input kept as $keep"
      done
    fi
  } >"$run/report"
  echo "$rc" >"$run/status"
}

running=0
for target in $TARGETS; do
  if (( running >= JOBS )); then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in $TARGETS; do
  cat "$WORK/$target/report"
  [[ "$(cat "$WORK/$target/status" 2>/dev/null)" == 0 ]] || failed=1
done
exit $failed
