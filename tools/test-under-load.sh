#!/usr/bin/env bash
# Runs `make test` while stress-ng keeps every core busy beside it, as when other builds and tests
# share the machine: the suite must hold there too. Prints how long it took and the load average it
# ran under. Run by hand or by `UNDER_LOAD=1 make bench`; `make test` does not run it.
#   tools/test-under-load.sh [BUILD_DIR]     STRESS_WORKERS=N (default: one per core)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
workers=${STRESS_WORKERS:-$(nproc)}
command -v stress-ng >/dev/null || { echo "test-under-load: stress-ng is missing (tools/setup.sh installs it)" >&2; exit 2; }

log=$(mktemp)
stress-ng --cpu "$workers" --timeout 6h --quiet &
stress=$!
# The load average every 15 s while the tests run.
( while sleep 15; do cut -d' ' -f1 /proc/loadavg >>"$log"; done ) &
sampler=$!
cleanup() {
  kill "$sampler" 2>/dev/null
  kill "$stress" 2>/dev/null
  wait "$stress" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "test-under-load: stress-ng --cpu $workers beside make test (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
start=$(date +%s)
make -C "$root" test BUILD="$build"
status=$?
took=$(($(date +%s) - start))
loads=$(sort -n "$log" | awk '{ v[NR] = $1; s += $1 } END { if (NR) printf "min %s, median %s, max %s, mean %.1f", v[1], v[int((NR + 1) / 2)], v[NR], s / NR }')
echo "test-under-load: make test $([ $status -eq 0 ] && echo passed || echo "FAILED ($status)") in ${took}s under stress-ng --cpu $workers; load average ${loads:-not sampled}"
exit $status
