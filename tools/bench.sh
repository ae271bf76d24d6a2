#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks report; they never fail on a time. One that
# gives no figure (it could not sign in, a window never came, a wait ran out) is named at the end, and
# the run then ends with 1.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export PARLANDO_BIN="$build/app/parlando" PARLANDO_SOURCE_DIR="$root" PARLANDO_BUILD_DIR="$build"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

failed=()
# bench NAME COMMAND [ARG...]: runs one benchmark under its heading, noting it when it fails.
bench() {
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name (exit $?)")
}

for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && bench "$(basename "$b")" "$b"
done
# The long presentation under faults runs short here (each kind of fault once); SOAK_MINUTES=30
# SOAK_PERIOD_S=120 is the full half hour.
export SOAK_MINUTES=${SOAK_MINUTES:-4} SOAK_PERIOD_S=${SOAK_PERIOD_S:-60}
for b in "$root"/bench/*.mjs; do
  case "$(basename "$b")" in lib.mjs | presentation.mjs) continue ;; esac # helpers, not benchmarks
  [ -e "$b" ] && bench "$(basename "$b")" node "$b"
done
for b in "$root"/web/bench/*.mjs; do
  [ -e "$b" ] && bench "web/$(basename "$b")" bash -c 'cd "$1/web" && node "bench/$2"' _ "$root" "$(basename "$b")"
done
# The whole test suite with every core kept busy beside it (tools/test-under-load.sh): long, so only
# when asked for with UNDER_LOAD=1. It reports its time and load; its result is the suite's.
if [ "${UNDER_LOAD:-0}" = 1 ]; then
  echo "== test-under-load"
  bash "$root/tools/test-under-load.sh" "$build"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "== no figures from ${#failed[@]} benchmark(s):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
exit 0
