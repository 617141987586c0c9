"""Shared pieces of the fault tests: running the command-line front door in a
private home folder, and checking that what it left on disk is whole.

Every test runs under tests/with-keyring.sh, which gives it a temporary HOME,
XDG_RUNTIME_DIR and a private D-Bus session with an unlocked keyring."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

WORKSPACE = "Kestrova Offline Workspace"
SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

ODF_ENTRIES = ["mimetype", "content.xml", "styles.xml", "META-INF/", "META-INF/manifest.xml"]
JOB_KEYS = ["created_at", "detail", "id", "kind", "state", "title"]
SESSION_KEYS = ["baseUrl", "offlineToken", "user", "account", "device", "mailAccounts", "services", "savedAt"]


def seconds(default):
    """How long a loop of a test may run: KESTROVA_HARDENING_SECONDS, or the default."""
    return float(os.environ.get("KESTROVA_HARDENING_SECONDS", default))


# Tokens the tests use: never printed, not even in a failure message.
SECRETS = []


def redact(text):
    for secret in SECRETS:
        text = text.replace(secret, "<token>")
    return text


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, condition, what):
        if not condition:
            self.count += 1
            print(redact("FAIL " + what), flush=True)
        return condition

    def ok(self, what):
        print(redact("ok   " + what), flush=True)

    def finish(self):
        if self.count:
            print(f"{self.count} check(s) failed")
            sys.exit(1)
        sys.exit(0)


class Result:
    def __init__(self, code, out, err, elapsed):
        self.code, self.out, self.err, self.elapsed = code, out, err, elapsed

    def value(self):
        return json.loads(self.out)

    def __repr__(self):
        return redact(f"exit {self.code} after {self.elapsed:.2f}s, stdout {self.out[:300]!r}, stderr {self.err[:300]!r}")


def sanitizer_report(text):
    return "Sanitizer" in text or "runtime error:" in text or "LeakSanitizer" in text


class Home:
    """A home folder of its own with a workspace inside, and the command-line
    front door run against it. Every output of every run is kept, so that a
    test can search them all for the token."""

    def __init__(self, cli, base=None, name="home"):
        self.cli = cli
        self.path = tempfile.mkdtemp(prefix=name + "-", dir=base)
        os.makedirs(os.path.join(self.path, ".config"), exist_ok=True)
        self.env = dict(os.environ)
        self.env.update(HOME=self.path, XDG_CONFIG_HOME=os.path.join(self.path, ".config"))
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.outputs = []  # (command, stdout, stderr)
        self.sanitizer_faults = []

    @property
    def documents(self):
        return os.path.join(self.path, "Documents")

    @property
    def root(self):
        return os.path.join(self.documents, WORKSPACE)

    def at(self, *parts):
        return os.path.join(self.root, *parts)

    def popen(self, command, args=None, env=None, prefix=()):
        """Starts a run; the arguments go through standard input, so that no
        token ever stands on a command line."""
        process = subprocess.Popen(
            [*prefix, self.cli, command, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env or self.env)
        process.kestrova_args = json.dumps(args if args is not None else {})
        process.kestrova_command = command
        return process

    @staticmethod
    def release(process):
        """Lets a started run go: closes its standard input."""
        process.stdin.close()
        process.stdin = None

    def collect(self, process, timeout=60, started=None):
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        self.outputs.append((process.kestrova_command, out, err))
        if sanitizer_report(err):
            self.sanitizer_faults.append((process.kestrova_command, err))
            print(redact(err), file=sys.stderr)
        return Result(process.returncode, out.strip(), err.strip(), time.monotonic() - (started or time.monotonic()))

    def run(self, command, args=None, env=None, timeout=60, prefix=()):
        started = time.monotonic()
        process = self.popen(command, args, env, prefix)
        process.stdin.write(process.kestrova_args.encode())
        self.release(process)
        return self.collect(process, timeout, started)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def session(token, base_url="https://portal.example", email="a@kestrova.com"):
    return {
        "baseUrl": base_url,
        "offlineToken": token,
        "user": {"name": "A", "id": "u1", "email": "a@example.com"},
        "account": {"kestrovaEmail": email},
        "device": {},
        "mailAccounts": [{"address": email, "provider": "kestrova"}],
        "services": {"files": True},
        "savedAt": 5,
    }


# ---------------------------------------------------------------- validators

def strict_json(text):
    """One JSON value, no key given twice, no NaN or Infinity."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(keys) != len(set(keys)):
            raise ValueError("key given twice")
        return dict(items)

    def constant(name):
        raise ValueError("not JSON: " + name)

    return json.loads(text, object_pairs_hook=pairs, parse_constant=constant)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def problem_with_odf(path):
    """None when path holds a complete OpenDocument package, else what is wrong."""
    try:
        with zipfile.ZipFile(path) as archive:
            names = archive.namelist()
            if names != ODF_ENTRIES:
                return f"entries {names}"
            bad = archive.testzip()
            if bad is not None:
                return f"entry {bad} does not match its CRC"
            if not archive.read("mimetype").startswith(b"application/vnd.oasis.opendocument."):
                return "media type"
            if not archive.read("content.xml").endswith(b"</office:document-content>"):
                return "content.xml is cut short"
    except Exception as error:  # noqa: BLE001 - any failure to read is the finding
        return f"{type(error).__name__}: {error}"
    return None


def problem_with_message(path, bodies=None):
    """None when path holds a whole message file (its body one of bodies, if given)."""
    try:
        text = read_text(path)
    except Exception as error:  # noqa: BLE001
        return f"{type(error).__name__}: {error}"
    head, sep, body = text.partition("\n\n")
    lines = head.split("\n")
    if not sep or len(lines) != 3 or not lines[0].startswith("To: ") or not lines[1].startswith("Subject: "):
        return f"header block {head[:200]!r}"
    if lines[2] not in ("X-Kestrova-Offline: queued", "X-Kestrova-Offline: draft"):
        return f"state line {lines[2]!r}"
    if bodies is not None and body not in bodies:
        return f"body {body[:80]!r} is not one that was sent"
    return None


def problem_with_job(path):
    try:
        value = strict_json(read_text(path))
    except Exception as error:  # noqa: BLE001
        return f"{type(error).__name__}: {error}"
    if not isinstance(value, dict) or sorted(value) != JOB_KEYS:
        return f"members {sorted(value) if isinstance(value, dict) else type(value).__name__}"
    if value["state"] != "queued" or not isinstance(value["created_at"], int):
        return "values"
    return None


def problem_with_identity(path):
    try:
        value = strict_json(read_text(path))
    except Exception as error:  # noqa: BLE001
        return f"{type(error).__name__}: {error}"
    if not isinstance(value, dict) or sorted(value) != ["deviceId", "deviceName", "devicePublicKey"]:
        return "members"
    if not value["deviceId"].startswith("ksw-") or len(value["deviceId"]) != 40:
        return "deviceId"
    return None


def problem_with_session(path):
    try:
        value = strict_json(read_text(path))
    except Exception as error:  # noqa: BLE001
        return f"{type(error).__name__}: {error}"
    if not isinstance(value, dict) or list(value) != SESSION_KEYS:
        return "members"
    return None


def problems_in_workspace(home, bodies=None):
    """Every document, message, job, identity and session file that is not whole."""
    problems = []

    def each(folder):
        try:
            return sorted(os.listdir(folder))
        except FileNotFoundError:
            return []

    for name in each(home.at("Documents")):
        path = home.at("Documents", name)
        if name.lower().endswith((".odt", ".ods", ".odp")) and (p := problem_with_odf(path)):
            problems.append(f"Documents/{name}: {p}")
    for box in ("Outbox", "Drafts"):
        for name in each(home.at("Mail", box)):
            path = home.at("Mail", box, name)
            allowed = None if box == "Drafts" else bodies
            if name.endswith(".eml") and (p := problem_with_message(path, allowed)):
                problems.append(f"Mail/{box}/{name}: {p}")
    for name in each(home.at("SyncQueue")):
        if name.endswith(".json") and (p := problem_with_job(home.at("SyncQueue", name))):
            problems.append(f"SyncQueue/{name}: {p}")
    identity = home.at("Metadata", "device.json")
    if os.path.lexists(identity) and (p := problem_with_identity(identity)):
        problems.append(f"Metadata/device.json: {p}")
    stored = home.at("Metadata", "cloud-session.json")
    if os.path.lexists(stored) and (p := problem_with_session(stored)):
        problems.append(f"Metadata/cloud-session.json: {p}")
    return problems


def leftovers(home):
    """Temporary files left in the workspace's folders."""
    found = []
    for folder, _, names in os.walk(home.root):
        found += [os.path.join(folder, n) for n in names if n.startswith(".kestrova-") and n.endswith(".tmp")]
    return found


def files_holding(folder, needle):
    """Every file under folder whose bytes contain needle."""
    needle = needle.encode()
    hits = []
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            try:
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    if needle in f.read():
                        hits.append(path)
            except OSError:
                pass
    return hits
