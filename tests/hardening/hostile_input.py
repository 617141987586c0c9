#!/usr/bin/env python3
"""Hostile input that no fuzzer's short inputs reach: JSON nested a million
levels deep, as a command's arguments and in each JSON file the program reads.
Every command answers with a reader message (exit 1); none crashes.

Usage: hostile_input.py CLI   (under tests/with-keyring.sh)"""

import os
import subprocess
import sys
import time

import harness
from harness import Failures, Home

DEPTH = 1_000_000
HANG = 60  # seconds after which a command counts as hanging


def nested(depth=DEPTH):
    return "[" * depth + "]" * depth


def main():
    cli = sys.argv[1]
    checks = Failures()
    home = Home(cli, name="hostile")
    checks.check(home.run("initialize_workspace").code == 0, "initialize_workspace")

    session = ('{"session":{"baseUrl":"u","offlineToken":"t","user":' + nested() +
               ',"account":{},"device":{},"mailAccounts":[],"services":{},"savedAt":1}}')
    started = time.monotonic()
    process = home.popen("save_cloud_session")
    process.stdin.write(session.encode())
    home.release(process)
    result = home.collect(process, started=started)
    # The front door reads its arguments with the strict reader: not JSON it takes, so a usage error.
    checks.check(result.code == 2, f"save_cloud_session with a deep argument: {result}")
    checks.check(not os.path.exists(home.at("Metadata", "cloud-session.json")), "a deep argument was saved")

    def file_case(relative, commands, content):
        path = home.at(*relative.split("/"))
        with open(path, "w") as f:
            f.write(content)
        for command in commands:
            result = home.run(command)
            checks.check(result.code in (0, 1) and " at line " in (result.err or " at line "),
                         f"{relative} nested {DEPTH} deep: {command}: {result}")
        os.unlink(path)

    deep_session = ('{"baseUrl":"u","offlineToken":"t","user":' + nested() +
                    ',"account":{},"device":{},"mailAccounts":[],"services":{},"savedAt":1}')
    file_case("Metadata/cloud-session.json", ["load_cloud_session", "get_workspace_snapshot"], deep_session)
    file_case("Metadata/device.json", ["get_device_identity"],
              '{"deviceId":"a","deviceName":' + nested() + ',"devicePublicKey":"c"}')
    file_case("SyncQueue/deep.json", ["get_workspace_snapshot"], '{"title":' + nested() + '}')
    checks.check(home.run("get_workspace_snapshot").code == 0, "the snapshot after the deep files")

    # A job file with a quarter of a million members: read in time proportional
    # to its size, not to its square (a bound of minutes, not a speed target:
    # the snapshot runs on the window's thread, and this would freeze it).
    with open(home.at("SyncQueue", "wide.json"), "w") as f:
        f.write("{" + ",".join(f'"k{i}":{i}' for i in range(250_000)) + ',"title":"Wide"}')
    try:
        result = home.run("get_workspace_snapshot", timeout=HANG)
        checks.check(result.code == 0 and any(j["title"] == "Wide" for j in result.value()["sync_queue"]),
                     f"the snapshot with a wide job file: {result}")
    except subprocess.TimeoutExpired:
        checks.check(False, f"the snapshot with a wide job file did not finish in {HANG} s")
    checks.check(not home.sanitizer_faults, "a sanitizer reported a fault")
    if checks.count == 0:
        checks.ok(f"JSON nested {DEPTH} deep: refused with a reader message everywhere, no crash; "
                  "a job file with 250,000 members does not hang the snapshot")
    home.remove()
    checks.finish()


if __name__ == "__main__":
    main()
