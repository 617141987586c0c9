#!/usr/bin/env bash
# The end-to-end scenarios: the real program (its automation build) under
# Xvfb, driven through WebKitWebDriver and xdotool against the development
# portal. Every scenario runs alone, in its own temporary HOME and XDG_*
# folders, private D-Bus session with an unlocked keyring, and display.
#   run.sh <automation program> <x11 close helper> <command-line program> <screenshot folder> [scenario...]
# Scenarios are the files scenarios/*.test.mjs; name some (e.g. 03-office)
# to run only those.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 4 ] || { echo "usage: $0 <automation program> <x11 close helper> <cli> <screenshot folder> [scenario...]" >&2; exit 2; }
export KESTROVA_AUTOMATION_PROGRAM=$1 KESTROVA_X11_CLOSE=$2 KESTROVA_CLI=$3 KESTROVA_E2E_SHOTS=$4
shift 4

# Each scenario is cut off after this many seconds, the whole run after
# the second figure.
scenario_limit=${KESTROVA_E2E_SCENARIO_TIMEOUT:-180}
suite_limit=${KESTROVA_E2E_SUITE_TIMEOUT:-1200}

if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null) || exit 1
fi
rm -rf "$KESTROVA_E2E_SHOTS"
mkdir -p "$KESTROVA_E2E_SHOTS"

if [ $# -gt 0 ]; then
  scenarios=()
  for name in "$@"; do scenarios+=("$here/scenarios/$name.test.mjs"); done
else
  scenarios=("$here"/scenarios/*.test.mjs)
fi

# Every process a scenario starts inherits a marker in its environment;
# whatever still carries it once the scenario has ended (a keyring or
# accessibility daemon, a web process) is found by it and ended.
leftovers() {
  grep -lsz "^KESTROVA_E2E_RUN=$1\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
end_leftovers() {
  local pids
  pids=$(leftovers "$1")
  for _ in $(seq 20); do [ -z "$pids" ] && return; sleep 0.1; pids=$(leftovers "$1"); done
  echo "end-to-end: ending what outlived $2: $(ps -o comm= -p "$(echo $pids | tr ' ' ,)" | tr '\n' ' ')" >&2
  kill -KILL $pids 2>/dev/null || true
}

start=$SECONDS
failed=()
for file in "${scenarios[@]}"; do
  name=$(basename "$file" .test.mjs)
  left=$((suite_limit - (SECONDS - start)))
  if [ "$left" -le 0 ]; then
    echo "end-to-end: the suite ran out of its $suite_limit s; $name not run" >&2
    failed+=("$name (not run)")
    continue
  fi
  limit=$((left < scenario_limit ? left : scenario_limit))
  echo "=== $name"
  began=$SECONDS
  # timeout signals its whole process group (the keyring session, Xvfb,
  # node, the driver); the harness takes the program's own group along.
  marker="$$-$RANDOM-$name"
  KESTROVA_E2E_RUN=$marker timeout --kill-after=10 "$limit" \
    "$here/../with-keyring.sh" "$here/../shell/with-xvfb.sh" \
    node --test --test-reporter=spec --test-timeout=$(((limit - 5) * 1000)) "$file"
  status=$?
  end_leftovers "$marker" "$name"
  [ $status -eq 124 ] && echo "end-to-end: $name was cut off after $limit s" >&2
  [ $status -ne 0 ] && failed+=("$name")
  echo "=== $name: $([ $status -eq 0 ] && echo passed || echo "FAILED ($status)") in $((SECONDS - began)) s"
done

echo "end-to-end: ${#scenarios[@]} scenarios in $((SECONDS - start)) s; screenshots in $KESTROVA_E2E_SHOTS"
if [ ${#failed[@]} -gt 0 ]; then
  echo "end-to-end: failed: ${failed[*]}" >&2
  exit 1
fi
