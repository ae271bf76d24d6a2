#!/usr/bin/env bash
# Installs the Debian and npm packages the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin qt6-l10n-tools
  nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev qtkeychain-qt6-dev
  libgtest-dev libgmock-dev clang libclang-rt-14-dev clang-format clang-tidy
  xvfb xauth x11-utils libx11-dev libxfixes-dev openbox xcompmgr xdotool xclip
  chromium fonts-nanum fonts-dejavu-core fonts-noto-color-emoji fonts-noto-cjk
  dbus dbus-x11 gnome-keyring libsecret-tools
  minisign imagemagick libarchive-dev espeak-ng
  stress-ng linux-perf # tools/test-under-load.sh and the load benchmarks
)
# The machine's Node.js (with its own npm) is used; Debian's is only a fallback.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the pages, the stand-ins and the end-to-end tests: installed from their lock
# files, again only when a lock file changed.
for dir in web stand-ins tests; do
  lock="$here/$dir/package-lock.json"
  [ -f "$lock" ] || continue
  stamp="$here/$dir/node_modules/.setup-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
done
