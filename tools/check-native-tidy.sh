#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's native sources as the build compiles them, files
# in parallel; fails on any finding.
#   tools/check-native-tidy.sh BUILD_DIR [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
jobs=${2:-$(nproc)}
# The program's sources only: tests, fuzz targets and generated files are left out.
run-clang-tidy -quiet -p "$build" -j "$jobs" -extra-arg=-fno-color-diagnostics \
  "^$root/(shell|app|tools)/(?!(.*/)?(tests|fuzz)/)[^ ]*\.cpp\$" 2>&1 |
  grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed [0-9]* warnings' -e 'Use -header-filter=' \
      -e '^clang-tidy-[0-9]* -p' -e 'Running clang-tidy for' || true
exit "${PIPESTATUS[0]}"
