#!/usr/bin/env python3
"""An unavailable or misbehaving keyring, seen through the command-line front
door: no D-Bus session, no Secret Service, a daemon stopped with SIGSTOP
(before a call and in the middle of one), a locked collection.

In each case save_cloud_session fails within a bounded time with a sentence
that names the cause and writes nothing; load_cloud_session and
get_workspace_snapshot keep working within a bounded time (a token that
cannot be unsealed is taken as it is stored); no case creates a second key.

Usage: keyring.py CLI   (under tests/with-keyring.sh; it locks and stops that
private keyring, never the user's)"""

import json
import os
import re
import signal
import subprocess
import sys
import time

import harness
from harness import Failures, Home

LEAD = "Could not protect the session token: "
# The secret store's own bound on one call is 5 s; start-up and a loaded machine get some slack.
BOUND = 5.0 + 3.0
QUICK = 3.0

BUS_WITHOUT_SERVICES = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def application_id():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "build-settings.json")) as f:
        return json.load(f)["applicationId"]


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=20)


def key_count():
    """Copies of the program's key in the keyring, locked ones included."""
    reply = gdbus("-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
                  "org.freedesktop.Secret.Service.SearchItems", "{'application': '%s'}" % application_id())
    if reply.returncode != 0:
        raise RuntimeError("cannot search the keyring: " + reply.stderr)
    return len(re.findall(r"objectpath '[^']+'|'/org/freedesktop/secrets/collection/[^']+'", reply.stdout))


def keyring_pid():
    reply = gdbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets")
    match = re.search(r"\(uint32 (\d+),\)", reply.stdout)
    if not match:
        raise RuntimeError("cannot find the keyring daemon: " + reply.stderr)
    return int(match.group(1))


def lock_default_collection():
    reply = gdbus("-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
                  "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/aliases/default']")
    if reply.returncode != 0:
        raise RuntimeError("cannot lock the keyring: " + reply.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    if not os.environ.get("KESTROVA_TEST_KEYRING"):
        print("SKIP keyring faults: needs the private keyring of tests/with-keyring.sh")
        sys.exit(harness.SKIP)
    cli = sys.argv[1]
    checks = Failures()
    home = Home(cli, name="keyring")
    token, other = "keyring-token-1f4c", "keyring-token-other-77d0"
    harness.SECRETS.extend([token, other])

    first = home.run("save_cloud_session", {"session": harness.session(token)})
    checks.check(first.code == 0, f"saving with a working keyring: {first}")
    checks.check(key_count() == 1, "the first save did not make exactly one key")
    session_file = home.at("Metadata", "cloud-session.json")
    stored = read(session_file)
    sealed = json.loads(stored)["offlineToken"]
    checks.check(sealed.startswith("ksw1:") and token not in stored.decode(), "the stored token is not sealed")

    def case(name, cause, env=None, prefix=(), bound=BOUND, during=None):
        """save fails within bound naming the cause, writes nothing; load and
        snapshot work within bound."""
        if during:
            process = home.popen("save_cloud_session", {"session": harness.session(other)}, env, prefix)
            process.stdin.write(process.kestrova_args.encode())
            started = time.monotonic()
            home.release(process)
            during()
            saved = home.collect(process, started=started)
            if saved.code == 0:
                # The save was done before the daemon stopped: nothing was
                # tried. The caller tries again, stopping it sooner.
                return False
        else:
            saved = home.run("save_cloud_session", {"session": harness.session(other)}, env, prefix=prefix)
        failures_before = checks.count
        # The program's text is the last line; a nested bus daemon may print before it.
        said = saved.err.splitlines()[-1] if saved.err else ""
        checks.check(saved.code == 1 and said.startswith(LEAD) and cause in said, f"{name}: save_cloud_session: {saved}")
        checks.check(saved.elapsed < bound, f"{name}: save took {saved.elapsed:.1f} s")
        checks.check(read(session_file) == stored, f"{name}: save changed the session file")
        checks.check(token not in saved.err and other not in saved.err, f"{name}: the error text holds the token")
        loaded = home.run("load_cloud_session", env=env, prefix=prefix)
        checks.check(loaded.code == 0, f"{name}: load_cloud_session: {loaded}")
        checks.check(loaded.elapsed < bound, f"{name}: load took {loaded.elapsed:.1f} s")
        if loaded.code == 0:
            checks.check(loaded.value()["offlineToken"] == sealed, f"{name}: the loaded token is not the stored value")
        snapshot = home.run("get_workspace_snapshot", env=env, prefix=prefix)
        checks.check(snapshot.code == 0 and snapshot.value()["cloud_session"] is not None,
                     f"{name}: get_workspace_snapshot: {snapshot}")
        checks.check(snapshot.elapsed < bound, f"{name}: snapshot took {snapshot.elapsed:.1f} s")
        if checks.count == failures_before:
            checks.ok(f"{name}: save refused in {saved.elapsed:.2f} s ({said[len(LEAD):]}); "
                      f"load in {loaded.elapsed:.2f} s, snapshot in {snapshot.elapsed:.2f} s")
        return True

    # No D-Bus session at all.
    no_bus = dict(home.env)
    no_bus.pop("DBUS_SESSION_BUS_ADDRESS", None)
    case("no D-Bus session", "is not available", env=no_bus, bound=QUICK)

    # A D-Bus session in which no program provides the Secret Service (and
    # none can be started for it: the bus knows no service files).
    bus_config = os.path.join(home.path, "bus.conf")
    with open(bus_config, "w") as f:
        f.write(BUS_WITHOUT_SERVICES)
    case("no Secret Service", "was not provided by any .service files",
         prefix=("dbus-run-session", "--config-file=" + bus_config, "--"), bound=QUICK)
    checks.check(key_count() == 1, "a second key appeared after the unavailable cases")

    # The daemon stopped before the call, then stopped in the middle of one.
    pid = keyring_pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        case("keyring daemon stopped", "did not answer in time")
    finally:
        os.kill(pid, signal.SIGCONT)
    checks.check(home.run("load_cloud_session").code == 0, "the keyring did not come back after SIGCONT")

    def stop_after(delay):
        def stop():
            time.sleep(delay)
            os.kill(pid, signal.SIGSTOP)
        return stop

    try:
        # Saved and loaded with the daemon stopped a few milliseconds into the
        # call. On a fast machine the save may be done before the stop lands;
        # then it is tried again with a shorter delay (the last stops the
        # daemon as the command starts).
        for delay in (0.02, 0.01, 0.005, 0.002, 0.0):
            os.kill(pid, signal.SIGCONT)
            if case("keyring daemon stopped mid-call", "did not answer in time", during=stop_after(delay)):
                break
            os.kill(pid, signal.SIGCONT)
            stored = read(session_file)
            sealed = json.loads(stored)["offlineToken"]
        else:
            checks.check(False, "keyring daemon stopped mid-call: every save finished before the daemon stopped")
    finally:
        os.kill(pid, signal.SIGCONT)
    after = home.run("save_cloud_session", {"session": harness.session(token)})
    checks.check(after.code == 0, f"saving once the daemon runs again: {after}")
    stored = read(session_file)
    sealed = json.loads(stored)["offlineToken"]
    checks.check(key_count() == 1, "a second key appeared after the stopped daemon")

    # A locked collection: refused, the key kept, never a second one, also
    # from a workspace that has never saved a session.
    lock_default_collection()
    case("locked keyring", "is locked")
    fresh = Home(cli, name="keyring-fresh")
    refused = fresh.run("save_cloud_session", {"session": harness.session(other)})
    checks.check(refused.code == 1 and "is locked" in refused.err, f"locked keyring, fresh workspace: {refused}")
    checks.check(not os.path.exists(fresh.at("Metadata", "cloud-session.json")),
                 "locked keyring, fresh workspace: a session file was written")
    checks.check(key_count() == 1, "a second key appeared while the keyring was locked")
    fresh.remove()

    everything = "".join(out + err for _, out, err in home.outputs if not out.startswith("{\"baseUrl\""))
    checks.check(token not in everything and other not in everything, "a token stands in an output")
    checks.check(not harness.files_holding(home.path, token), "a plain token stands in a file")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    home.remove()
    checks.finish()


if __name__ == "__main__":
    main()
