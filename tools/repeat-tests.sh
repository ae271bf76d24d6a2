#!/usr/bin/env bash
# Runs browser and end-to-end test files again and again, each file on its own, to find tests that
# pass at one load and fail at another. Prints one line per run and a summary per file; the output of
# every failed run is kept. Exits non-zero when any run failed.
#
#   tools/repeat-tests.sh [-n RUNS] [-l STRESS_WORKERS] [-p PATIENCE] [-b BUILD_DIR] FILE...
#
#   FILE     a test file: web/tests/**.test.mjs (browser) or tests/e2e/*.test.mjs (whole program);
#            a folder takes every test file in it
#   -n       runs of each file (default 3)
#   -l       keeps that many stress-ng CPU workers busy beside the runs (default 0: no added load)
#   -p       PARLANDO_TEST_PATIENCE for the runs (default: the tests' own, 3)
#   -b       the build folder holding the program (default build)
#
# Examples: every browser file 10 times beside a light load, then every e2e file 3 times beside
# stress-ng on every core with the shortest waits:
#   tools/repeat-tests.sh -n 10 -l 2 web/tests
#   tools/repeat-tests.sh -n 3 -l "$(nproc)" -p 1 tests/e2e
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3 workers=0 patience= build=build
while getopts n:l:p:b: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    l) workers=$OPTARG ;;
    p) patience=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { sed -n '2,19p' "$0" >&2; exit 2; }
case "$build" in /*) ;; *) build="$root/$build" ;; esac

files=()
for arg in "$@"; do
  path=$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")
  if [ -d "$path" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$path" -name '*.test.mjs' | sort)
  elif [ -f "$path" ]; then
    files+=("$path")
  else
    echo "repeat-tests: no such file or folder: $arg" >&2
    exit 2
  fi
done

[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
export NO_PROXY="127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}" no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"
export PARLANDO_BIN="$build/app/parlando" PARLANDO_SOURCE_DIR="$root" PARLANDO_BUILD_DIR="$build"
[ -n "$patience" ] && export PARLANDO_TEST_PATIENCE="$patience"

logs=$(mktemp -d "${TMPDIR:-/tmp}/repeat-tests.XXXXXX")
stress=
if [ "$workers" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "repeat-tests: stress-ng is missing (tools/setup.sh installs it)" >&2; exit 2; }
  stress-ng --cpu "$workers" --timeout 12h --quiet &
  stress=$!
fi
cleanup() { [ -n "$stress" ] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null; }
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "repeat-tests: ${#files[@]} file(s) × $runs run(s), stress-ng workers $workers, patience ${PARLANDO_TEST_PATIENCE:-3}; failed runs' output in $logs"
failed_files=0
for file in "${files[@]}"; do
  case "$file" in
    "$root"/web/*) dir="$root/web" ;;
    *) dir="$root" ;;
  esac
  name=${file#"$root"/}
  passed=0
  for i in $(seq 1 "$runs"); do
    log="$logs/$(echo "$name" | tr / _).$i.log"
    start=$(date +%s)
    load=$(cut -d' ' -f1 /proc/loadavg)
    if (cd "$dir" && node --test --test-concurrency=1 "$file") >"$log" 2>&1; then
      passed=$((passed + 1))
      echo "  $name run $i: passed in $(($(date +%s) - start))s (load $load)"
      rm -f "$log"
    else
      echo "  $name run $i: FAILED in $(($(date +%s) - start))s (load $load): $log"
      grep -E '^\s*not ok|Error|expected|actual' "$log" | head -5 | sed 's/^/      /'
    fi
  done
  echo "$name: passed $passed of $runs"
  [ "$passed" = "$runs" ] || failed_files=$((failed_files + 1))
done
echo "repeat-tests: $failed_files of ${#files[@]} file(s) failed at least once"
[ "$failed_files" = 0 ]
