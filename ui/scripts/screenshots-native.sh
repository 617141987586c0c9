#!/usr/bin/env bash
# Photographs the real program under Xvfb against the development portal:
# the sign-in screen and the seven views at 1280 x 820, two views at 1000
# wide. The program is driven with the keyboard (xdotool), the way a person
# would: Tab through the sign-in form, then Tab/Enter along the navigation.
#   ui/scripts/screenshots-native.sh <program> <output folder>
# Runs inside tests/with-keyring.sh (private HOME, D-Bus and keyring).
set -euo pipefail
program=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

if [ -z "${KESTROVA_IN_KEYRING:-}" ]; then
  export KESTROVA_IN_KEYRING=1
  exec "$here/../../tests/with-keyring.sh" "$0" "$program" "$out"
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
PORTAL_PORT=$port node "$here/../../tools/dev-portal/server.mjs" >"$out/portal.log" 2>&1 &
pids+=($!)

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$program" >"$out/program.log" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --name '^Kestrova Offline Workspace$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the program's window did not appear (see $out/program.log)" >&2; exit 1; }

shot() { sleep "${2:-1}"; import -window "$window" "$out/$1.png"; echo "saved $out/$1.png"; }
key() { xdotool key --window "$window" --delay 60 "$@"; }
type_text() { xdotool type --window "$window" --delay 20 "$1"; }

xdotool windowfocus --sync "$window" 2>/dev/null || true
shot sign-in-1280 2

# Sign in: the first Tab reaches the address field.
key Tab ctrl+a
type_text "http://127.0.0.1:$port"
key Tab
type_text "demo@kestrova.com"
key Tab
type_text "offline-demo"
key Return
sleep 2
shot workspace-1280 0.5

# After sign-in the focus is on the page: Tab reaches the first view button.
key Tab
for view in mail files office sync support settings; do
  key Tab Return
  shot "$view-1280" 0.7
done

xdotool windowsize --sync "$window" 1000 820 2>/dev/null || xdotool windowsize "$window" 1000 820
for view in workspace files; do
  key shift+Tab
done
# Back to the first button from Settings: Shift+Tab six times.
key shift+Tab shift+Tab shift+Tab shift+Tab Return
shot workspace-1000 1
key Tab Tab Return
shot files-1000 0.7
