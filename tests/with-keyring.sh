#!/usr/bin/env bash
# Runs a command in a private D-Bus session with an unlocked gnome-keyring and
# a temporary HOME, so that nothing touches the real user's files or keyring.
set -euo pipefail
scratch=$(mktemp -d)
# Not exec'd below, so that the scratch folder goes when the command ends,
# also when a time limit ends it.
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
       XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
       XDG_STATE_HOME="$scratch/home/.local/state" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# The private keyring's password; tests that lock the keyring unlock it with it.
export KESTROVA_TEST_KEYRING=test-keyring
dbus-run-session -- sh -c '
  printf %s "$KESTROVA_TEST_KEYRING" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  i=0
  until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i+1)); [ $i -gt 200 ] && { echo "keyring did not start" >&2; exit 1; }; sleep 0.05
  done
  exec "$@"' sh "$@"
