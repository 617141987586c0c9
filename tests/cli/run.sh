#!/usr/bin/env bash
# End-to-end checks of kestrova-workspace-cli in a temporary home folder.
# Usage: run.sh PATH-TO-kestrova-workspace-cli
set -uo pipefail
cli=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
mkdir -p "$HOME"
root="$HOME/Documents/Kestrova Offline Workspace"
failures=0

# expect NAME EXIT STDOUT STDERR -- ARGS...   (a pattern of '*' matches anything)
expect() {
  local name=$1 want_code=$2 want_out=$3 want_err=$4; shift 5
  local out err code
  out=$("$cli" "$@" 2>"$scratch/err"); code=$?
  err=$(cat "$scratch/err")
  if [ "$code" != "$want_code" ] || [[ "$out" != $want_out ]] || [[ "$err" != $want_err ]]; then
    echo "FAIL $name: exit $code (want $want_code)"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "help goes to standard output" 0 "Usage: kestrova-workspace-cli COMMAND *" "" -- --help
expect "no command is a usage error" 2 "" "Usage: kestrova-workspace-cli*" --
expect "ARGS that is not JSON" 2 "" "Usage:*" -- get_workspace_snapshot '{nope'
expect "ARGS with a key given twice" 2 "" "Usage:*" -- get_workspace_snapshot '{"a":1,"a":2}'
expect "unknown command" 1 "" "Command get_snapshot not found" -- get_snapshot
expect "letter case matters" 1 "" "Command Get_device_identity not found" -- Get_device_identity
[ -e "$root" ] && { echo "FAIL unknown commands created the workspace"; failures=$((failures + 1)); }

expect "fresh session is null" 0 "null" "" -- load_cloud_session
expect "clear succeeds with nothing to clear" 0 "null" "" -- clear_cloud_session
expect "identity" 0 '{"deviceId":"ksw-*","deviceName":*,"devicePublicKey":"kestrova-device-key-*"}' "" -- get_device_identity
first=$("$cli" get_device_identity)
second=$("$cli" get_device_identity '{}')
[ "$first" = "$second" ] || { echo "FAIL identity changed between calls"; failures=$((failures + 1)); }

expect "snapshot keys in record order" 0 '{"root_dir":"'"$root"'","folders":[{"name":"Documents",*"status":{"initialized":true,*"cloud_session":null}' "" -- get_workspace_snapshot '{"ignored":true}'
expect "missing session argument" 1 "" "command save_cloud_session missing required key session" -- save_cloud_session
expect "session read from standard input" 0 '{"baseUrl":"https://portal.example","offlineToken":"cli-token-42",*"savedAt":*}' "" -- save_cloud_session - <<'JSON'
{"session": {"baseUrl": "https://portal.example", "offlineToken": "cli-token-42", "user": {"email": "a@b"},
 "account": {"kestrovaEmail": "a@kestrova.com"}, "device": {}, "mailAccounts": [], "services": {}, "savedAt": 5}}
JSON
if grep -q cli-token-42 "$root/Metadata/cloud-session.json"; then
  echo "FAIL the token is stored in plain text"; failures=$((failures + 1))
fi
expect "stored session loads with the token" 0 '*"offlineToken":"cli-token-42"*' "" -- load_cloud_session
expect "snapshot names the account" 0 '*"identity_status":"signed in as a@kestrova.com"*' "" -- get_workspace_snapshot

printf '{"broken' > "$root/Metadata/cloud-session.json"
expect "invalid session file fails the snapshot" 1 "" "*at line 1 column *" -- get_workspace_snapshot
expect "clear removes an invalid file" 0 "null" "" -- clear_cloud_session

rm -rf "$root/Metadata"; : > "$root/Metadata"
expect "a file in place of a folder fails every command" 1 "" "File exists (os error 17)" -- load_cloud_session
rm -f "$root/Metadata"

# With no home folder the Documents folder cannot be located (when the user
# database has no home either, which is the case for an unknown user id).
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
  out=$(env -u HOME setpriv --reuid=54321 --regid=54321 --clear-groups "$cli" get_device_identity 2>&1); code=$?
  if [ "$code" != 1 ] || [ "$out" != "Could not locate the user Documents folder." ]; then
    echo "FAIL no home folder: exit $code: $out"; failures=$((failures + 1))
  else
    echo "ok   no home folder"
  fi
fi

[ "$failures" = 0 ] && echo "all CLI checks passed" || { echo "$failures CLI checks failed"; exit 1; }
