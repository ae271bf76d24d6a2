#!/usr/bin/env bash
# Runs a command with a private, unlocked Secret Service: its own D-Bus session bus, a gnome-keyring
# daemon with only the secrets component, and a scratch HOME and XDG_RUNTIME_DIR, so the tests never
# touch the user's own keyring. The keyring is unlocked with a throw-away password: without the unlock
# step the daemon has no "login" collection and every write fails.
#   tools/with-secret-service.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

if [ -z "${PARLANDO_SECRET_SERVICE_INNER:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/parlando-secrets-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  # Not exec: the trap removes the scratch folder afterwards. dbus-run-session ends the bus and
  # everything started on it when the command ends.
  status=0
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/home/.local/share" \
    PARLANDO_SECRET_SERVICE_INNER=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

unset PARLANDO_SECRET_SERVICE_INNER
PW=$(head -c 24 /dev/urandom | base64)
eval "$(printf %s "$PW" | gnome-keyring-daemon --unlock --components=secrets)"
unset PW
export GNOME_KEYRING_CONTROL
exec "$@"
