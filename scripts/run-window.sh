#!/usr/bin/env bash
# `make run`: opens the desktop program. With a display it simply starts it.
# Without one (a headless machine) it runs the program on a private Xvfb
# display with a throw-away HOME, saves a screenshot of the window, and stops
# the program.
#   scripts/run-window.sh <program> <screenshot.png> [x11 close helper]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--headless-inner" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    exec "$1"
  fi
  echo "No display: running Kestrova Offline Workspace under Xvfb with a temporary HOME."
  exec "$root/tests/with-keyring.sh" "$root/tests/shell/with-xvfb.sh" "$0" --headless-inner "$@"
fi
shift
program=$1 screenshot=$2 closer=${3:-}

"$program" 2>/dev/null &
pid=$!
window=
for _ in $(seq 1 150); do
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kestrova Offline Workspace$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { wait "$pid" || status=$?; echo "The program ended early (status ${status:-0})." >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "The window did not appear." >&2; kill "$pid"; exit 1; }
# Wait until the page has drawn its content, then until the picture holds
# still. The page paints its background first and its white cards once its
# start-up calls have answered; white pixels tell the two apart.
mkdir -p "$(dirname "$screenshot")"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
shoot() { import -window root -crop "$geometry+0+0" "$screenshot"; }
white() { convert "$screenshot" -fill black +opaque white -format '%[fx:mean>0.02]' info:; }
for _ in $(seq 1 120); do
  shoot
  [ "$(white)" = 1 ] && break
  sleep 0.5
done
previous=
for _ in $(seq 1 20); do
  sleep 0.5
  shoot
  current=$(convert "$screenshot" rgb:- | md5sum)
  [ "$current" = "$previous" ] && break
  previous=$current
done
echo "Saved a screenshot of the window to $screenshot"
if [ -n "$closer" ] && [ -x "$closer" ]; then
  "$closer" "$window"
else
  kill "$pid"
fi
status=0
wait "$pid" || status=$?
echo "Stopped the program (exit status $status)."
