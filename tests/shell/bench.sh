#!/usr/bin/env bash
# `make bench` for the desktop program: start-up time and memory against the
# bare GTK + WebKitGTK floor, on a private Xvfb display and D-Bus session.
#   bench.sh <program> <floor program> [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../with-keyring.sh" "$here/with-xvfb.sh" node "$here/bench.mjs" "$@"
