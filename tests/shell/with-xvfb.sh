#!/usr/bin/env bash
# Runs a command on a private Xvfb display (a free display number is chosen
# by the server) and stops the server afterwards. -noreset: the server must
# not reset when its last client leaves, or a program started again right after
# one closed can find no display.
#   with-xvfb.sh <command> [args...]
set -euo pipefail
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$number_file" 2>/dev/null &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$number_file"; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$number_file" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$number_file")"
unset WAYLAND_DISPLAY
"$@"
