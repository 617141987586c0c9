#!/usr/bin/env bash
# The launcher and the AppStream metainfo must pass the desktop's own checks.
#   validate-desktop-files.sh <file.desktop> <file.metainfo.xml>
set -euo pipefail
desktop-file-validate "$1"
appstreamcli validate --no-net --pedantic "$2"
