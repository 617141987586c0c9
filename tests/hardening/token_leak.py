#!/usr/bin/env python3
"""The token never leaks. A scripted sign-in, refresh and sign-out round,
with the failures a user can meet on the way, and then a search of every file
under the home folder (workspace, keyring, caches), the runtime folder and
every output line the runs printed: the plain token stands only in the
session results handed to the page (load_cloud_session, save_cloud_session,
and the snapshot's cloud_session, which is load_cloud_session's result).

Usage: token_leak.py CLI   (under tests/with-keyring.sh)"""

import json
import os
import sys

import harness
from harness import Failures, Home

# Commands whose result is the session record (or embeds it) as the page gets it.
RESULTS_WITH_SESSION = {"load_cloud_session", "save_cloud_session", "get_workspace_snapshot", "initialize_workspace"}


def main():
    cli = sys.argv[1]
    checks = Failures()
    home = Home(cli, name="token")
    signed_in, refreshed, legacy = "sign-in-token-8c2f0a", "refreshed-token-41d9e7", "legacy-plain-token-9a0b"
    tokens = [signed_in, refreshed, legacy]
    harness.SECRETS.extend(tokens)

    def step(command, args=None, expect=0):
        result = home.run(command, args)
        checks.check(result.code == expect, f"{command}: {result}")
        return result

    # Start-up, sign-in, the start-up after it, a refresh.
    step("get_device_identity")
    step("load_cloud_session")
    step("initialize_workspace")
    saved = step("save_cloud_session", {"session": harness.session(signed_in)})
    checks.check(signed_in in saved.out, "the save result does not carry the token (the search would prove nothing)")
    loaded = step("load_cloud_session")
    checks.check(loaded.code == 0 and loaded.value()["offlineToken"] == signed_in, "the token does not load back")
    step("get_workspace_snapshot")
    step("save_cloud_session", {"session": harness.session(refreshed)})
    step("initialize_workspace")
    step("create_office_document", {"kind": "document", "title": "Notes"})
    step("queue_outbox_message", {"to": "a@example.com", "subject": "Hello", "body": "Hi"})

    # Failures on the way: a refused argument, a session file that does not read.
    bad = harness.session(refreshed)
    bad["savedAt"] = -1
    step("save_cloud_session", {"session": bad}, expect=1)
    bad = harness.session(refreshed)
    del bad["services"]
    step("save_cloud_session", {"session": bad}, expect=1)

    session_file = home.at("Metadata", "cloud-session.json")
    # A file from before sealing, holding the token in plain text, that was cut
    # short: its read error must not quote the token.
    plain = json.dumps(harness.session(legacy), indent=2)
    with open(session_file, "w") as f:
        f.write(plain[: plain.index(legacy) + len(legacy) - 3])
    for command in ("load_cloud_session", "get_workspace_snapshot", "initialize_workspace"):
        result = step(command, expect=1)
        checks.check(legacy[:-3] not in result.err, f"{command}: the read error quotes the plain token")
    # The whole plain file loads, and the next save seals it.
    with open(session_file, "w") as f:
        f.write(plain)
    loaded = step("load_cloud_session")
    checks.check(loaded.code == 0 and loaded.value()["offlineToken"] == legacy, "a plain token does not load")
    step("save_cloud_session", {"session": harness.session(legacy)})
    with open(session_file) as f:
        checks.check(legacy not in f.read(), "the plain token stayed in the file after the next save")

    # Sign-out.
    step("clear_cloud_session")
    step("load_cloud_session")
    step("get_workspace_snapshot")

    # The search.
    for token in tokens:
        for folder in (home.path, os.environ.get("XDG_RUNTIME_DIR"), os.environ.get("HOME")):
            if folder:
                hits = harness.files_holding(folder, token)
                checks.check(not hits, f"the token stands in {hits[:3]}")
        for command, out, err in home.outputs:
            checks.check(token not in err, f"{command}: the token stands in the error output")
            if command not in RESULTS_WITH_SESSION:
                checks.check(token not in out, f"{command}: the token stands in the output")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    if checks.count == 0:
        checks.ok(f"{len(home.outputs)} runs: the plain token is only in the session results")
    home.remove()
    checks.finish()


if __name__ == "__main__":
    main()
