#!/usr/bin/env bash
# Runs every test layer through CTest: native unit tests, start-up paths, page tests, browser tests
# and the whole program under a private X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# Tests reach only this machine: no proxy of the environment may take their loopback traffic.
export NO_PROXY="127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}" no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"

cd "$build"
ctest --output-on-failure -j "${TEST_JOBS:-$(nproc)}" --timeout 900
