#!/usr/bin/env python3
"""Two programs at once: several command-line front doors released at the same
moment, round after round for a bounded time, on one workspace.

- create_office_document with one title and queue_outbox_message with one
  subject: no file is replaced, every document and message has a job of its
  own, and no job is lost;
- initialize_workspace on a fresh workspace: each seed is written once, and
  no call reports an error;
- the first get_device_identity: one identity, which every later call returns;
- save_cloud_session and load_cloud_session side by side: no load ever sees a
  half-written session.

Usage: concurrent.py CLI   (under tests/with-keyring.sh)"""

import os
import sys
import time

import harness
from harness import Failures, Home

PROCESSES = 4


def together(home, calls):
    """Starts every (command, args) call, then releases them all at once by
    closing their standard inputs, and returns their results in order."""
    processes = [home.popen(command, args) for command, args in calls]
    for process in processes:
        process.stdin.write(process.kestrova_args.encode())
    started = time.monotonic()
    for process in processes:
        home.release(process)
    return [home.collect(p, started=started) for p in processes]


def files(folder, suffix):
    """name -> (inode, size, modification time) of the files in folder."""
    found = {}
    for name in os.listdir(folder):
        if name.endswith(suffix):
            info = os.stat(os.path.join(folder, name))
            found[name] = (info.st_ino, info.st_size, info.st_mtime_ns)
    return found


def jobs(home):
    listed = []
    for name in os.listdir(home.at("SyncQueue")):
        if name.endswith(".json"):
            listed.append(harness.strict_json(harness.read_text(home.at("SyncQueue", name))))
    return listed


def same_title_and_subject(cli, checks, budget):
    home = Home(cli, name="concurrent")
    home.run("initialize_workspace")
    deadline = time.monotonic() + budget
    rounds, bodies, created_names, queued_titles = 0, set(), [], []
    while time.monotonic() < deadline and checks.count == 0:
        before_docs = files(home.at("Documents"), ".odt")
        before_mail = files(home.at("Mail", "Outbox"), ".eml")
        calls = []
        for p in range(PROCESSES):
            calls.append(("create_office_document", {"kind": "document", "title": "Same title"}))
            body = f"round {rounds} process {p}"
            bodies.add(body)
            calls.append(("queue_outbox_message", {"to": "a@example.com", "subject": "Same subject", "body": body}))
        results = together(home, calls)
        for (command, _), result in zip(calls, results):
            checks.check(result.code == 0, f"round {rounds}: {command}: {result}")
        if checks.count:
            break
        documents = [r.value() for (c, _), r in zip(calls, results) if c == "create_office_document"]
        names = [d["name"] for d in documents]
        checks.check(len(set(names)) == PROCESSES, f"round {rounds}: two calls reported the same file: {names}")
        created_names += names
        queued_titles += [r.value()["title"] for (c, _), r in zip(calls, results) if c == "queue_outbox_message"]
        after_docs = files(home.at("Documents"), ".odt")
        after_mail = files(home.at("Mail", "Outbox"), ".eml")
        for name, before in before_docs.items():
            checks.check(after_docs.get(name) == before, f"round {rounds}: document {name} was replaced")
        for name, before in before_mail.items():
            checks.check(after_mail.get(name) == before, f"round {rounds}: message {name} was replaced")
        checks.check(len(after_docs) == len(before_docs) + PROCESSES, f"round {rounds}: a document is missing")
        checks.check(len(after_mail) == len(before_mail) + PROCESSES, f"round {rounds}: a message is missing")
        rounds += 1
    print(f"{rounds} rounds of {PROCESSES} documents and {PROCESSES} messages at once")

    # Every document and message has its own job; every message holds one body that was sent.
    listed = jobs(home)
    uploads = sorted(j["title"] for j in listed if j["kind"] == "file_upload")
    documents = sorted(n for n in os.listdir(home.at("Documents")) if n != "Welcome to Kestrova Offline.odt")
    checks.check(uploads == sorted("Upload " + n for n in documents),
                 f"upload jobs do not match the documents one to one ({len(uploads)} jobs, {len(documents)} documents)")
    checks.check(sorted(created_names) == documents, "the documents reported are not the documents on disk")
    sends = [j for j in listed if j["kind"] == "mail_send"]
    messages = os.listdir(home.at("Mail", "Outbox"))
    checks.check(len(sends) == len(messages) == len(queued_titles),
                 f"{len(sends)} send jobs for {len(messages)} messages ({len(queued_titles)} queued)")
    found_bodies = set()
    for name in messages:
        text = harness.read_text(home.at("Mail", "Outbox", name))
        found_bodies.add(text.partition("\n\n")[2])
    checks.check(found_bodies == bodies, "a message body is missing or was written twice")
    problems = harness.problems_in_workspace(home, bodies)
    checks.check(not problems, "files not whole: " + "; ".join(problems[:5]))
    snapshot = home.run("get_workspace_snapshot")
    checks.check(snapshot.code == 0 and len(snapshot.value()["sync_queue"]) == len(listed),
                 "the snapshot does not list every job")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    if checks.count == 0:
        checks.ok("same title and subject at once: nothing replaced, one job each, no job lost")
        home.remove()


def fresh_workspaces(cli, checks, budget):
    deadline = time.monotonic() + budget
    rounds = 0
    while (rounds < 3 or time.monotonic() < deadline) and checks.count == 0:
        home = Home(cli, name="fresh")
        results = together(home, [("initialize_workspace", {})] * PROCESSES)
        for result in results:
            checks.check(result.code == 0, f"round {rounds}: initialize_workspace at once: {result}")
        expected = {"Documents": ["Welcome to Kestrova Offline.odt"], "Mail/Drafts": ["Welcome draft.eml"],
                    "Metadata": ["README.txt"], "SyncQueue": []}
        for folder, names in expected.items():
            present = sorted(os.listdir(home.at(*folder.split("/"))))
            checks.check(present == names, f"round {rounds}: {folder} holds {present}")
        problems = harness.problems_in_workspace(home)
        checks.check(not problems, f"round {rounds}: seeds not whole: {problems}")
        readme = harness.read_text(home.at("Metadata", "README.txt"))
        checks.check(len(readme.encode()) == 77, f"round {rounds}: read-me of {len(readme)} bytes")

        results = together(home, [("get_device_identity", {})] * PROCESSES)
        outputs = {r.out for r in results}
        checks.check(all(r.code == 0 for r in results), f"round {rounds}: first identity calls: {results}")
        checks.check(len(outputs) == 1, f"round {rounds}: first identity calls gave {len(outputs)} identities")
        later = home.run("get_device_identity")
        checks.check(later.out in outputs and len(outputs) == 1, f"round {rounds}: a later call gave another identity")
        checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
        home.remove()
        rounds += 1
    if checks.count == 0:
        checks.ok(f"{rounds} fresh workspaces: seeds once, one identity, no error")


def sessions_side_by_side(cli, checks, budget):
    home = Home(cli, name="sessions")
    tokens = [f"concurrent-token-{i}" for i in range(PROCESSES)]
    harness.SECRETS.extend(tokens)
    first = home.run("save_cloud_session", {"session": harness.session(tokens[0])})
    checks.check(first.code == 0, f"first save: {first}")
    deadline = time.monotonic() + budget
    rounds = 0
    while time.monotonic() < deadline and checks.count == 0:
        calls = [("save_cloud_session", {"session": harness.session(t)}) for t in tokens]
        calls += [("load_cloud_session", {})] * PROCESSES
        results = together(home, calls)
        for (command, _), result in zip(calls, results):
            checks.check(result.code == 0, f"round {rounds}: {command} beside saves: {result}")
            if command == "load_cloud_session" and result.code == 0:
                checks.check(result.value()["offlineToken"] in tokens, f"round {rounds}: a load gave a foreign token")
        rounds += 1
    problems = harness.problems_in_workspace(home)
    checks.check(not problems, f"session file not whole: {problems}")
    checks.check(not harness.leftovers(home), "temporary files left behind")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    if checks.count == 0:
        checks.ok(f"{rounds} rounds of saves and loads at once: every load read a whole session")
        home.remove()


def main():
    cli = sys.argv[1]
    checks = Failures()
    budget = harness.seconds(20)
    same_title_and_subject(cli, checks, budget * 0.5)
    fresh_workspaces(cli, checks, budget * 0.25)
    sessions_side_by_side(cli, checks, budget * 0.25)
    checks.finish()


if __name__ == "__main__":
    main()
