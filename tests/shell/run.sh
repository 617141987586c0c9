#!/usr/bin/env bash
# The desktop shell's end-to-end tests: the real program under Xvfb, driven
# through WebKitWebDriver (automation build) and xdotool.
#   run.sh <program> <automation program> <x11 close helper> <page build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export KESTROVA_PROGRAM=$1 KESTROVA_AUTOMATION_PROGRAM=$2 KESTROVA_X11_CLOSE=$3 KESTROVA_PAGE_DIR=$4
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi
exec "$here/../with-keyring.sh" "$here/with-xvfb.sh" \
  node --test --test-concurrency=1 --test-reporter=spec "$here/shell.test.mjs"
