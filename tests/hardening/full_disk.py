#!/usr/bin/env python3
"""A full disk and a read-only disk. The Documents folder is a small tmpfs of
its own, mounted in a private mount namespace (so nothing outlives the test).

- Full: each command that has to write reports "No space left on device
  (os error 28)"; what was written before still loads; no half-written
  document, message or job appears; after space is freed every command works.
- Read-only: the same commands report "Read-only file system (os error 30)";
  with a workspace folder missing, every command does.

Needs root (to mount); skips with a message otherwise.
Usage: full_disk.py CLI   (under tests/with-keyring.sh)"""

import errno
import os
import shutil
import subprocess
import sys

import harness
from harness import Failures, Home

NO_SPACE = "No space left on device (os error 28)"
READ_ONLY = "Read-only file system (os error 30)"
INSIDE = "KESTROVA_IN_PRIVATE_MOUNTS"


def skip(why):
    print(f"SKIP full and read-only disk: {why}")
    sys.exit(harness.SKIP)


def enter_private_mounts():
    if os.environ.get(INSIDE):
        return
    if os.geteuid() != 0:
        skip("mounting a tmpfs needs root; run the tests as root to try a full disk")
    if not shutil.which("unshare"):
        skip("unshare (util-linux) is not installed")
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip(f"no private mount namespace here: {probe.stderr.strip()}")
    env = dict(os.environ, **{INSIDE: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv], env)


def mount_tmpfs(path, size):
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "kestrova-test", path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        skip(f"mounting a tmpfs is not allowed here: {result.stderr.strip()}")


def remount(path, mode):
    subprocess.run(["mount", "-o", f"remount,{mode}", path], check=True)


def fill(folder):
    """Writes filler files until the file system refuses; returns their paths."""
    paths, chunk = [], b"\0" * 65536
    while True:
        path = os.path.join(folder, f"filler-{len(paths)}")
        paths.append(path)
        try:
            with open(path, "wb") as f:
                while True:
                    f.write(chunk)
                    f.flush()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            # A last small write into a fresh file proves nothing fits any more.
            try:
                with open(path + "-small", "wb") as f:
                    f.write(b"x")
                    f.flush()
                paths.append(path + "-small")
            except OSError:
                return paths


def snapshot_of_files(home):
    """Every file of the workspace with its bytes, and the whole tree's listing."""
    state = {}
    for base, _, names in os.walk(home.root):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, home.root)] = f.read()
    return state


def main():
    enter_private_mounts()
    cli = sys.argv[1]
    checks = Failures()
    token = "full-disk-token-5b1e"
    harness.SECRETS.append(token)
    home = Home(cli, name="fulldisk")
    os.makedirs(home.documents)
    mount_tmpfs(home.documents, "1m")
    filler = os.path.join(home.documents, "filler")
    os.makedirs(filler)

    document = {"kind": "spreadsheet", "title": "Budget"}
    message = {"to": "a@example.com", "subject": "Status", "body": "All well.\n"}
    saved = {"session": harness.session(token)}

    # What stands before the disk fills up.
    for command, args in (("initialize_workspace", {}), ("get_device_identity", {}),
                          ("save_cloud_session", saved), ("create_office_document", document),
                          ("queue_outbox_message", message)):
        result = home.run(command, args)
        checks.check(result.code == 0, f"before filling: {command}: {result}")
    identity = home.run("get_device_identity").out
    before = snapshot_of_files(home)

    # Full. Commands that must write fail with the system's text.
    fill(filler)
    must_write = [
        ("create_office_document", document, None),
        ("queue_outbox_message", message, None),
        ("save_cloud_session", saved, None),
        ("initialize_workspace", {}, ("Metadata", "README.txt")),
        ("get_device_identity", {}, ("Metadata", "device.json")),
    ]
    for command, args, missing in must_write:
        moved = None
        if missing:
            # A seed or identity that is not there has to be written; the file
            # is moved aside within the tmpfs, which needs no space.
            moved = home.at(*missing) + ".aside"
            os.rename(home.at(*missing), moved)
            fill(filler)
        result = home.run(command, args)
        checks.check(result.code == 1 and result.err == NO_SPACE, f"full disk: {command}: {result}")
        if missing:
            checks.check(not os.path.exists(home.at(*missing)), f"full disk: {command} left a partial {missing[-1]}")
            os.rename(moved, home.at(*missing))
    for command in ("get_workspace_snapshot", "load_cloud_session", "get_device_identity"):
        result = home.run(command)
        checks.check(result.code == 0, f"full disk: {command} still reads: {result}")
    checks.check(home.run("get_device_identity").out == identity, "full disk: the identity changed")
    loaded = home.run("load_cloud_session")
    checks.check(loaded.code == 0 and loaded.value()["offlineToken"] == token, "full disk: the session does not load")
    checks.check(snapshot_of_files(home) == before, "full disk: files of the workspace changed, appeared or went")
    checks.check(not harness.leftovers(home), "full disk: temporary files left behind")
    # Signing out only deletes, which needs no space.
    cleared = home.run("clear_cloud_session")
    checks.check(cleared.code == 0 and not os.path.exists(home.at("Metadata", "cloud-session.json")),
                 f"full disk: clear_cloud_session: {cleared}")
    if checks.count == 0:
        checks.ok("full disk: writing commands report os error 28; everything written before is intact; "
                  "signing out still works")

    # Space again: every command works.
    shutil.rmtree(filler)
    os.makedirs(filler)
    os.unlink(home.at("Metadata", "README.txt"))
    for command, args in (("create_office_document", document), ("queue_outbox_message", message),
                          ("save_cloud_session", saved), ("initialize_workspace", {}), ("get_device_identity", {}),
                          ("get_workspace_snapshot", {}), ("load_cloud_session", {}), ("clear_cloud_session", {}),
                          ("save_cloud_session", saved)):
        result = home.run(command, args)
        checks.check(result.code == 0, f"space freed: {command}: {result}")
    checks.check(os.path.exists(home.at("Documents", "Budget 2.ods")), "space freed: the new document is missing")
    checks.check(os.path.exists(home.at("Metadata", "README.txt")), "space freed: the read-me was not seeded again")
    problems = harness.problems_in_workspace(home)
    checks.check(not problems, f"space freed: files not whole: {problems}")
    if checks.count == 0:
        checks.ok("space freed: every command works again")

    # Read-only.
    os.rmdir(filler)
    remount(home.documents, "ro")
    before = snapshot_of_files(home)
    for command, args in (("create_office_document", document), ("queue_outbox_message", message),
                          ("save_cloud_session", saved), ("clear_cloud_session", {})):
        result = home.run(command, args)
        checks.check(result.code == 1 and result.err == READ_ONLY, f"read-only: {command}: {result}")
    for command in ("initialize_workspace", "get_workspace_snapshot", "load_cloud_session", "get_device_identity"):
        result = home.run(command)
        checks.check(result.code == 0, f"read-only: {command} still reads: {result}")
    checks.check(snapshot_of_files(home) == before, "read-only: files changed")
    # A folder of the tree missing: the tree cannot be completed, so every command fails alike.
    remount(home.documents, "rw")
    os.rmdir(home.at("Mail", "Trash"))
    remount(home.documents, "ro")
    for command, args in (("initialize_workspace", {}), ("get_workspace_snapshot", {}),
                          ("create_office_document", document), ("queue_outbox_message", message),
                          ("get_device_identity", {}), ("load_cloud_session", {}),
                          ("save_cloud_session", saved), ("clear_cloud_session", {})):
        result = home.run(command, args)
        checks.check(result.code == 1 and result.err == READ_ONLY, f"read-only, folder missing: {command}: {result}")
    if checks.count == 0:
        checks.ok("read-only: commands that write report os error 30, reading goes on")

    errors = [err for _, _, err in home.outputs]
    checks.check(not any(token in e for e in errors), "the token appears in an error text")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    subprocess.run(["umount", home.documents], check=False)
    home.remove()
    checks.finish()


if __name__ == "__main__":
    main()
