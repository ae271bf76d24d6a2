#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks report; they never fail on a time.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export PARLANDO_BIN="$build/app/parlando" PARLANDO_SOURCE_DIR="$root" PARLANDO_BUILD_DIR="$build"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && { echo "== $(basename "$b")"; "$b"; }
done
for b in "$root"/bench/*.mjs; do
  [ -e "$b" ] && { echo "== $(basename "$b")"; node "$b"; }
done
for b in "$root"/web/bench/*.mjs; do
  [ -e "$b" ] && { echo "== web/$(basename "$b")"; (cd "$root/web" && node "bench/$(basename "$b")"); }
done
exit 0
