#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's native sources as the build compiles them, files
# in parallel; fails on any finding.
#   tools/check-native-tidy.sh BUILD_DIR [JOBS]
#
# A file whose inputs have not changed since it last came out clean is not checked again: its inputs
# are the compile command, the file and every header the build recorded for it (ninja's dependency
# log), the check settings and the clang-tidy release. The record of clean files is kept in
# BUILD_DIR/tidy-clean/; removing that folder checks everything again.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
stamps="$build/tidy-clean"
mkdir -p "$stamps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What every file's check depends on besides its own inputs.
common=$( { clang-tidy --version; cat "$root/.clang-tidy"; } | sha256sum | cut -d' ' -f1)

# The program's sources only: tests, fuzz targets, build tools and generated files are left out.
# One line per file: the file, then its object file (where the build writes it), then the command.
node -e '
  const entries = JSON.parse(require("fs").readFileSync(process.argv[1] + "/compile_commands.json", "utf8"));
  const seen = new Set();
  for (const e of entries) {
    if (seen.has(e.file)) continue;
    seen.add(e.file);
    const object = / -o (\S+)/.exec(e.command)?.[1] ?? "";
    console.log([e.file, object, e.command].join("\t"));
  }' "$build" |
  grep -P "^$root/(shell|app)/(?!(.*/)?(tests|fuzz)/)[^\t ]*\.cpp\t" >"$work/files"

check_one() {
  local file=$1 object=$2 command=$3 key stamp deps out
  stamp="$stamps/$(printf %s "$file" | sha256sum | cut -d' ' -f1)"
  # The headers the build last compiled the file with; without them the file is always checked.
  deps=$(cd "$build" && ninja -t deps "$object" 2>/dev/null | tail -n +2 | sed 's/^ *//')
  if [ -n "$deps" ]; then
    key=$( {
      echo "$common"
      echo "$command"
      (cd "$build" && printf '%s\n' "$deps" | xargs -d '\n' stat -c '%n %s %Y' 2>&1)
      stat -c '%n %s %Y' "$file"
    } | sha256sum | cut -d' ' -f1)
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ] && return 0
  fi
  out=$(clang-tidy -quiet -p "$build" "$file" 2>&1)
  local status=$?
  out=$(printf '%s\n' "$out" | sed 's/\x1b\[[0-9;]*m//g' |
    grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed [0-9]* warnings' -e 'Use -header-filter=' -e '^$')
  if [ "$status" -eq 0 ] && ! printf '%s\n' "$out" | grep -q ' error: \| warning: '; then
    [ -n "$deps" ] && printf '%s\n' "$key" >"$stamp"
    return 0
  fi
  rm -f "$stamp"
  printf '%s\n' "$out"
  return 1
}
export -f check_one
export build stamps common work

total=$(wc -l <"$work/files")
# Each line goes to one clang-tidy; findings are printed whole, one file after another.
tr '\t\n' '\0\0' <"$work/files" |
  xargs -0 -n 3 -P "$jobs" bash -c 'out=$(mktemp -p "$work" out.XXXXXX); check_one "$1" "$2" "$3" >"$out" || touch "$out.failed"' _
outputs=$(find "$work" -name 'out.*' ! -name '*.failed')
[ -n "$outputs" ] && cat $outputs
findings=$( ([ -n "$outputs" ] && cat $outputs) | grep -c ' error: \| warning: ')
failed=$(find "$work" -name 'out.*.failed' | wc -l)
if [ "$failed" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "clang-tidy: $findings findings in $failed of $total files"
  exit 1
fi
echo "clang-tidy: no findings in $total files"
