#!/usr/bin/env python3
"""A crash mid-write: the command-line front door is killed with SIGKILL at
random moments while it saves sessions, creates the device identity, seeds the
workspace, creates documents and queues messages, for a bounded time.

Afterwards every identity, session, job, document and message file is either
absent or whole, and get_device_identity, load_cloud_session and
get_workspace_snapshot succeed.

Usage: crash_mid_write.py CLI   (under tests/with-keyring.sh)"""

import os
import random
import signal
import statistics
import sys
import time

import harness
from harness import Failures, Home

SEEDS = [("Documents", "Welcome to Kestrova Offline.odt"), ("Mail", "Drafts", "Welcome draft.eml"),
         ("Metadata", "README.txt")]


def main():
    cli = sys.argv[1]
    checks = Failures()
    home = Home(cli, name="crash")
    rng = random.Random(os.environ.get("KESTROVA_HARDENING_SEED") or None)
    tag = f"{rng.randrange(1 << 30):08x}"
    tokens, bodies = [], set()

    def new_token():
        token = f"crash-token-{tag}-{len(tokens)}"
        tokens.append(token)
        harness.SECRETS.append(token)
        return token

    # Every operation the loop interrupts: (name, command, argument maker, preparation).
    def prepare_identity():
        if rng.random() < 0.5 and os.path.exists(home.at("Metadata", "device.json")):
            os.unlink(home.at("Metadata", "device.json"))

    def prepare_seeds():
        for parts in SEEDS:
            if rng.random() < 0.5 and os.path.exists(home.at(*parts)):
                os.unlink(home.at(*parts))

    def message_args():
        body = f"Body {len(bodies)} of {tag}\r\nsecond line\n" + "x" * rng.randrange(0, 20000) + "\nEND"
        bodies.add(body)
        return {"to": "team@example.com", "subject": "Crash test", "body": body}

    operations = [
        ("save_cloud_session", lambda: {"session": harness.session(new_token())}, None),
        ("create_office_document", lambda: {"kind": rng.choice(["document", "sheet", "slide"]), "title": "Crash test"}, None),
        ("queue_outbox_message", message_args, None),
        ("get_device_identity", lambda: {}, prepare_identity),
        ("initialize_workspace", lambda: {}, prepare_seeds),
    ]

    # A first full run of each, which also makes the keyring's key, and how
    # long each one takes here: kills land between its start and its end.
    durations = {}
    for name, make_args, _ in operations:
        times = []
        for _ in range(3):
            result = home.run(name, make_args())
            checks.check(result.code == 0, f"{name} works before the loop: {result}")
            times.append(result.elapsed)
        durations[name] = statistics.median(times)
    print("median run times: " + ", ".join(f"{n} {t * 1000:.0f} ms" for n, t in durations.items()))

    deadline = time.monotonic() + harness.seconds(20)
    rounds = killed = 0
    while time.monotonic() < deadline:
        name, make_args, prepare = rng.choice(operations)
        if prepare:
            prepare()
        process = home.popen(name, make_args())
        process.stdin.write(process.kestrova_args.encode())
        home.release(process)
        time.sleep(rng.uniform(0, durations[name] * 1.2))
        process.send_signal(signal.SIGKILL)
        result = home.collect(process)
        rounds += 1
        killed += result.code == -signal.SIGKILL
        # Files that are replaced are looked at after every kill; files that
        # only accumulate are looked at once at the end.
        for path, problem in ((home.at("Metadata", "device.json"), harness.problem_with_identity),
                              (home.at("Metadata", "cloud-session.json"), harness.problem_with_session)):
            if os.path.exists(path):
                issue = problem(path)
                checks.check(issue is None, f"after killing {name}: {os.path.basename(path)}: {issue}")
        for parts in SEEDS:
            path = home.at(*parts)
            if os.path.exists(path) and parts[0] == "Documents":
                issue = harness.problem_with_odf(path)
                checks.check(issue is None, f"after killing {name}: welcome document: {issue}")
            elif os.path.exists(path) and parts[0] == "Mail":
                issue = harness.problem_with_message(path)
                checks.check(issue is None, f"after killing {name}: welcome draft: {issue}")
        if checks.count > 20:
            break
    print(f"{rounds} runs, {killed} killed before they finished")
    checks.check(killed >= min(50, rounds // 4), "too few runs were killed mid-way to tell anything")

    problems = harness.problems_in_workspace(home, bodies)
    checks.check(not problems, "files not whole after the kills:\n  " + "\n  ".join(problems[:20]))
    identity = home.run("get_device_identity")
    checks.check(identity.code == 0, f"get_device_identity after the kills: {identity}")
    again = home.run("get_device_identity")
    checks.check(again.out == identity.out, "the identity changed between two calls after the kills")
    loaded = home.run("load_cloud_session")
    checks.check(loaded.code == 0, f"load_cloud_session after the kills: {loaded}")
    if loaded.code == 0 and loaded.out != "null":
        checks.check(loaded.value()["offlineToken"] in tokens, "the loaded token is not one that was saved")
    snapshot = home.run("get_workspace_snapshot")
    checks.check(snapshot.code == 0, f"get_workspace_snapshot after the kills: {snapshot}")
    # A command killed between naming a finished session file and moving it
    # into place leaves a hidden temporary file; the next command removes it.
    left = harness.leftovers(home)
    checks.check(not left, f"temporary files left behind once the program ran again: {left[:5]}")
    if snapshot.code == 0:
        value = snapshot.value()
        names = {d["name"] for d in value["documents"]}
        on_disk = {n for n in os.listdir(home.at("Documents")) if n.endswith((".odt", ".ods", ".odp"))}
        checks.check(names == on_disk, "the snapshot does not list the documents on disk")
        jobs = len([n for n in os.listdir(home.at("SyncQueue")) if n.endswith(".json")])
        checks.check(len(value["sync_queue"]) == jobs, "the snapshot does not list every job file")

    leaks = [p for t in tokens for p in harness.files_holding(home.path, t)]
    checks.check(not leaks, f"a plain token stands in {leaks[:3]}")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    if checks.count == 0:
        home.remove()
    else:
        print(f"workspace kept for inspection: {home.path}")
    checks.finish()


if __name__ == "__main__":
    main()
