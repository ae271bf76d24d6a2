#!/usr/bin/env bash
# Fails when a native source differs from what clang-format makes of it (.clang-format).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(find shell app tools bench \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' | sort)
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted"
