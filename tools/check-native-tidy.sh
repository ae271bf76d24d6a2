#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's native sources as the build compiles them, files
# in parallel; fails on any finding.
#   tools/check-native-tidy.sh BUILD_DIR [JOBS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
jobs=${2:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The program's sources only: tests, fuzz targets, build tools and generated files are left out.
run-clang-tidy -quiet -p "$build" -j "$jobs" "^$root/(shell|app)/(?!(.*/)?(tests|fuzz)/)[^ ]*\.cpp\$" >"$log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed [0-9]* warnings' -e 'Use -header-filter=' \
    -e '^clang-tidy-[0-9]* ' -e '^Running clang-tidy for' -e '^$'
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -c ' error: \| warning: ')
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "clang-tidy: $findings findings"
  exit 1
fi
echo "clang-tidy: no findings"
