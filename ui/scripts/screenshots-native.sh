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
type_text() { xdotool type --window "$window" --delay 80 "$1"; }

# Wait (bounded) until the page has drawn more than its background.
for _ in $(seq 100); do
  import -window "$window" "$out/.probe.png" 2>/dev/null || true
  [ "$(convert "$out/.probe.png" -colorspace gray -format '%[fx:standard_deviation>0.1]' info: 2>/dev/null)" = 1 ] && break
  sleep 0.2
done
rm -f "$out/.probe.png"

xdotool windowfocus --sync "$window" 2>/dev/null || true
shot sign-in-1280 1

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

# The sidebar's buttons at 1280 x 820 (one row every 51 pixels) and the
# Office form's controls; the layout is fixed at this size.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
nav_y() { case $1 in workspace) echo 128;; mail) echo 179;; files) echo 230;; office) echo 281;;
  sync) echo 332;; support) echo 383;; settings) echo 434;; esac; }

# Some work to show: two documents and one queued message.
click 140 "$(nav_y office)"
for doc in "Quarterly plan:517" "Board update:638"; do
  click 517 300
  key ctrl+a
  type_text "${doc%%:*}"
  click "${doc##*:}" 363
  click 517 425
  sleep 0.5
done
click 140 "$(nav_y mail)"
click 996 666
sleep 0.5

for view in workspace mail files office sync support settings; do
  click 140 "$(nav_y "$view")"
  shot "$view-1280" 0.5
done

# A support request from the real program reaches the portal (a
# cross-origin POST with the bearer token, preflight included).
click 140 "$(nav_y support)"
click 517 551
type_text "Export hangs on large sheets"
key Tab
type_text "Saving a 40 MB spreadsheet never finishes."
key Tab Tab Tab Tab Return
sleep 1.5
xdotool mousemove --window "$window" 980 400 click --repeat 15 --delay 30 4
shot support-submitted-1280 0.5
curl -s "http://127.0.0.1:$port/__requests" | node -e '
  let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
    const sent = JSON.parse(text).filter((r) => r.method === "POST" && r.path.endsWith("/offline/support/tickets"))
    const ok = sent.length === 1 && /^Bearer dev-/.test(sent[0].headers.authorization ?? "")
    console.log(ok ? "support ticket reached the portal with the bearer token" : "support ticket did NOT reach the portal")
    process.exit(ok ? 0 : 1)
  })'

# At 1000 pixels the navigation sits in three columns at the top.
xdotool windowsize --sync "$window" 1000 820 2>/dev/null || xdotool windowsize "$window" 1000 820
sleep 0.5
click 330 31
shot workspace-1000 0.7
click 860 31
shot files-1000 0.7
