#!/usr/bin/env bash
# Starts the local stand-in services and the program. Where there is no display, the program runs
# under a private X server with a window manager and a compositor, and a screenshot of the screen is
# saved.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
program="$build/app/parlando"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# Stand-in services on their fixed local ports (the addresses the default build points at).
mkdir -p "$build/run"
crash_port=$(cd "$root" && node --input-type=module -e \
  "import { defaultPort } from './tools/build-settings.mjs'; console.log(defaultPort('PARLANDO_SENTRY_DSN'))")
node "$root/stand-ins/crash-ingest.mjs" --port "$crash_port" --dir "$build/run/crash-reports" > "$build/run/crash-ingest.log" 2>&1 &
pids+=($!)
# The update host: no update on offer, so the program's check at start finds it up to date.
mkdir -p "$build/run/update-feed"
node "$root/stand-ins/update-feed.mjs" --mode none --dir "$build/run/update-feed" > "$build/run/update-feed.log" 2>&1 &
pids+=($!)
for s in "$root"/stand-ins/*-service.mjs; do
  [ -e "$s" ] || continue
  node "$s" > "$build/run/$(basename "$s" .mjs).log" 2>&1 &
  pids+=($!)
done

export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-\"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\" --disable-features=WebRtcHideLocalIpsWithMdns --disable-background-networking}"

# Without a display there is no microphone to speak into; PARLANDO_FAKE_MIC=1 asks for the same where
# there is one. The engine's fake microphone then plays the stand-in's spoken script in a loop, so a
# presentation shows captions and translations at once.
if [ -z "${DISPLAY:-}" ] || [ "${PARLANDO_FAKE_MIC:-}" = 1 ]; then
  wav="$build/run/speech.wav"
  if [ ! -s "$wav" ] || [ "$root/stand-ins/speech-script.txt" -nt "$wav" ]; then
    node "$root/stand-ins/make-speech-wav.mjs" --out "$wav.part" && mv "$wav.part" "$wav"
  fi
  QTWEBENGINE_CHROMIUM_FLAGS="$QTWEBENGINE_CHROMIUM_FLAGS --use-fake-device-for-media-stream --use-file-for-fake-audio-capture=$wav"
  echo "run: the microphone is the engine's fake device playing $wav in a loop"
fi
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$build/run/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

if [ -z "${DISPLAY:-}" ]; then
  # No display: a private X server with a window manager, and a screenshot once the page is up.
  n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  openbox --sm-disable > /dev/null 2>&1 &
  pids+=($!)
  # A compositor, so the caption overlays are see-through as on a desktop.
  xcompmgr > /dev/null 2>&1 &
  pids+=($!)
  ( sleep 8; import -window root "$build/run/screenshot.png" 2>/dev/null \
      && echo "run: screenshot of display $DISPLAY saved to $build/run/screenshot.png" ) &
  pids+=($!)
  echo "run: no display; the program runs on the private X server $DISPLAY (Ctrl-C ends it)"
fi

# The sign-in token goes to the Secret Service. Where none runs, a private one for this run: its own
# session bus and an unlocked gnome-keyring (secrets only) whose keyring lives in a scratch folder and
# goes with it, so a token is kept for one run only and never written anywhere else.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || ! dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
  keyring_dir=$(mktemp -d "${TMPDIR:-/tmp}/parlando-keyring-XXXXXX")
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<< "$bus")
  pids+=("$(sed -n 2p <<< "$bus")")  # the keyring daemon ends with its bus
  trap 'cleanup; rm -rf "$keyring_dir"' EXIT
  pw=$(head -c 24 /dev/urandom | base64)
  eval "$(printf %s "$pw" | HOME="$keyring_dir" XDG_DATA_HOME="$keyring_dir" XDG_RUNTIME_DIR="$keyring_dir" \
    gnome-keyring-daemon --unlock --components=secrets)"
  unset pw
  echo "run: no Secret Service; a private one runs for this run"
fi

"$program" &
app=$!
pids+=($app)
wait "$app"
