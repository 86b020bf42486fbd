#!/usr/bin/env python3
"""The fault matrix: each row plants one fault on a sandbox machine with the stand-in product installed,
lets the real uninstaller remove the product, restarts the machine and says, in words, what happened.

    faults.py --source DIR --build DIR [--out DIR] [--all] [--keep] [--list] [ROW...]

Without ROW the rows of the default group run (with --all, every row); ROW names rows or machines of
rows.py. Each row ends with a verdict: no crash, no hang past its bound, every canary and decoy intact,
and nothing of the product left after the restart except what the row itself pins. Exit status 0 when
every row passed, 1 otherwise, 2 for a usage error. The report also goes to OUT/report.txt, and each
machine's files (inventories, traces, logs) to OUT/<machine>/<row>/.
"""
import argparse
import datetime
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import rows as table  # noqa: E402
from check_removal import item_text  # noqa: E402

KINDS = ["files", "registry", "services", "shortcuts", "firewall", "processes"]
PRODUCT_FOLDER_WIN = "C:\\Program Files\\Qelvo"
TESTKIT_WIN = "C:\\ProgramData\\QelvoTestkit"
QVTOOL_WIN = "B:\\tools\\qvtool\\qvtool.exe"
HOLD_FILE_WIN = "B:\\testkit\\programs\\hold_file.exe"
PROTECT_KEY_WIN = "B:\\testkit\\programs\\protect_key.exe"
# The stand-ins' lists of planted faults in the testkit folder (testkit/common/fault_lists.h): the plant
# action, the list's file and what a line of it makes the stand-in do.
FAULT_LISTS = {
    "refused-init": ("refused_initialisation.txt",
                     "the module %s answers its initialisation with 0 (the stand-in's refusal)"),
    "stubborn-service": ("stubborn_services.txt",
                         "the service %s ignores every request to stop (the stand-in's stubborn mode)"),
}
# An access list that denies every right on the key to the administrators and to everyone.
DENY_ADMINISTRATORS = "D:P(D;;KA;;;BA)(D;;KA;;;WD)"
# How long a removal may run before it counts as hung, beyond the row's own bound (the sandbox's trace
# viewer, the removal tool and Wine's start-up).
REMOVE_MARGIN_S = 60


class Report:
    """Prints the report and keeps it for report.txt."""

    def __init__(self):
        self.lines = []
        self.gaps = []  # (row, reason, how many items)

    def say(self, text="", indent=0):
        prefix = " " * indent
        for line in (text.split("\n") if text else [""]):
            out = prefix + line if line else ""
            self.lines.append(out)
            print(out, flush=True)

    def wrap(self, label, text, indent=2):
        width = 110 - indent
        body = textwrap.wrap(text, width=width - len(label) - 1) or [""]
        self.say(label + " " + body[0], indent)
        for line in body[1:]:
            self.say(" " * (len(label) + 1) + line, indent)


class Machine:
    """One sandbox machine, driven through scripts/sandbox."""

    def __init__(self, source, build, folder, product_type=1, pins=()):
        self.source = source
        self.build = build
        # The product type the machine's product is installed as, and what every removal on the machine
        # may leave (a managed installation keeps its management agent).
        self.product_type = product_type
        self.pins = list(pins)
        self.dir = os.path.join(folder, "sandbox")
        self.tool = os.path.join(source, "scripts", "sandbox")
        self.env = dict(os.environ, QV_SANDBOX_BUILD=build)

    def run(self, *args, out=None, errors=None):
        """A scripts/sandbox command; its output goes to the file OUT, its errors there too or to ERRORS
        (never a pipe: the machine's programs keep every pipe of a Wine process open)."""
        with open(out or os.devnull, "w") as sink, open(errors or os.devnull, "w") as error_sink:
            return subprocess.run([self.tool, *args], stdout=sink,
                                  stderr=error_sink if errors else subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=self.env).returncode

    def windows(self, *args, out):
        return self.run("run", self.dir, *args, out=out)

    def linux_path(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[3:].replace("\\", "/")
        base = os.path.join(self.dir, "prefix", "drive_c") if drive == "c" else os.path.join(self.dir, "drives", drive)
        return os.path.join(base, rest)

    def product_path(self, relative):
        return self.linux_path(PRODUCT_FOLDER_WIN + "\\" + relative)

    def signing_kit(self):
        """The test code-signing kit the build signs with (its CMake cache names it)."""
        with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith("QV_SIGNING_DIR:"):
                    return line.split("=", 1)[1].strip()
        raise RuntimeError("the build's CMake cache names no signing kit")

    def inventory(self, path):
        # Right after a restart the machine's programs may still be starting: a failed inventory is taken
        # once more, as the canaries' check does, before the row gives up.
        status = self.run("inventory", self.dir, "--json", out=path, errors=path + ".err")
        if status != 0:
            status = self.run("inventory", self.dir, "--json", out=path, errors=path + ".err")
        if status != 0:
            raise RuntimeError("the inventory failed (%s)" % path)
        with open(path, encoding="utf-8") as source:
            return json.load(source)


def identity(kind, item):
    """An inventory item's identity in lower case, as the rows' pins name it (the e2e checks' identity,
    and for firewall entries and programs their name or path)."""
    if kind == "firewall":
        return (item.get("name", "") + " " + str(item.get("data", ""))).lower()
    if kind == "processes":
        return (item.get("path") or item.get("name", "")).lower()
    return item_text(kind, item)


def items(inventory, kind):
    return [item for item in inventory.get(kind, []) if isinstance(item, dict) and "error" not in item]


def identities(inventory, kind):
    return {identity(kind, item) for item in items(inventory, kind)}


def read_trace(path):
    """(pid, message) of every step trace line the viewer wrote."""
    lines = []
    if not os.path.exists(path):
        return lines
    with open(path, encoding="utf-8", errors="replace") as source:
        for raw in source:
            fields = raw.rstrip("\r\n").split("\t", 3)
            if len(fields) == 4:
                lines.append((fields[0], fields[3]))
    return lines


def removal_tool_status(path):
    """The uninstaller's exit status as the removal tool printed it, and its run time in ms."""
    status = run_ms = None
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as source:
            for line in source:
                found = re.search(r"exit status (\d+)\s*$", line)
                if found:
                    status = int(found.group(1))
                took = re.search(r"\((\d+) ms\)", line)
                if took:
                    run_ms = int(took.group(1))
    return status, run_ms


def crash_lines(path):
    """Lines of Wine's own crash reports in a log."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as source:
        return [line.strip() for line in source
                if re.search(r"Unhandled (exception|page fault)|wine: .*(crash|Unhandled)|Backtrace:", line)]


def diagnostic_lines(path, patterns):
    """The uninstaller's diagnostic records (its standard output, in the removal tool's log) that match."""
    if not os.path.exists(path) or not patterns:
        return []
    found = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            record = re.match(r"\s*\[ [^]]+ \] \[[^]]+\]\s+\[(.*)\]\s*$", line)
            if record and any(re.search(p, record.group(1)) for p in patterns):
                found.append(record.group(1))
    return found


def database_next_day(machine):
    """The day after the installed engine database's date (the proper token's date)."""
    with open(machine.product_path("SEDB\\version.dat"), encoding="utf-8", errors="replace") as source:
        line = next(line for line in source if "db=" in line)
    digits = line.replace("db=", "").replace(";", "").strip().split(".", 1)[1][:8]
    day = datetime.date(int(digits[:4]), int(digits[4:6]), int(digits[6:8])) + datetime.timedelta(days=1)
    return day.strftime("%Y%m%d")


def make_token(machine, folder, token_rule):
    """The command-line token of a row: None for the proper one, else the row's text or a made one."""
    if token_rule is None:
        return None
    kind, value = token_rule
    if kind == "text":
        return value
    args = ["token", "make"]
    if kind == "date":
        args += ["--date", value]
    elif kind == "machine":
        args += ["--date", database_next_day(machine), "--machine-id", value]
    else:
        raise ValueError("unknown token kind %s" % kind)
    out = os.path.join(folder, "token-made.txt")
    if machine.windows(QVTOOL_WIN, *args, out=out) != 0:
        raise RuntimeError("qvtool could not make the token (%s)" % out)
    token = open(out, encoding="utf-8", errors="replace").read().strip().splitlines()[-1].strip()
    if not token.startswith("/"):
        raise RuntimeError("qvtool gave no token: %r" % token)
    return token


class Planting:
    """The row's faults on the machine, and how to put back what a refused row changed."""

    def __init__(self, machine, folder):
        self.machine = machine
        self.folder = folder
        self.saved = []  # (linux path, backup path)
        self.planted = []  # linux paths of files the row added, removed again by restore
        self.decoys = []  # (windows path, linux path, sha256)
        self.holders = []  # (process, output file)
        self.words = []

    def keep(self, path):
        backup = os.path.join(self.folder, "backup-" + os.path.basename(path))
        shutil.copy2(path, backup)
        self.saved.append((path, backup))

    def plant(self, action):
        kind = action[0]
        machine = self.machine
        if kind == "missing":
            path = machine.product_path(action[1])
            self.keep(path)
            os.remove(path)
            self.words.append("moved %s out of the machine" % action[1])
        elif kind == "tampered":
            path = machine.product_path(action[1])
            self.keep(path)
            with open(path, "r+b") as target:
                target.seek(80)
                target.write(b"t")
            self.words.append("changed one byte of %s's DOS stub" % action[1])
        elif kind == "variant":
            path = machine.product_path(action[1])
            self.keep(path)
            shutil.copyfile(os.path.join(machine.build, action[2]), path)
            self.words.append("replaced %s by the build's %s" % (action[1], action[2]))
        elif kind == "foreign":
            path = machine.product_path(action[1])
            self.keep(path)
            unsigned = os.path.join(self.folder, "unsigned-" + os.path.basename(path))
            if os.path.exists(unsigned):
                os.remove(unsigned)
            for command in (["osslsigncode", "remove-signature", "-in", path, "-out", unsigned],
                            ["bash", os.path.join(machine.source, "testkit", "signing", "sign-file"),
                             machine.signing_kit(), "foreign", unsigned]):
                done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL)
                if done.returncode != 0:
                    raise RuntimeError("%s failed: %s" % (command[0], done.stdout.decode(errors="replace")))
            shutil.copyfile(unsigned, path)
            self.words.append("signed %s anew by a company the product does not know" % action[1])
        elif kind == "key-denied":
            out = os.path.join(self.folder, "protect_key.log")
            if machine.windows(PROTECT_KEY_WIN, action[1], DENY_ADMINISTRATORS, out=out) != 0:
                raise RuntimeError("protect_key failed (%s)" % out)
            self.words.append("HKLM\\%s denies every right to the administrators and to everyone" % action[1])
        elif kind in FAULT_LISTS:
            file_name, words = FAULT_LISTS[kind]
            path = machine.linux_path(TESTKIT_WIN + "\\" + file_name)
            with open(path, "a", newline="") as target:
                target.write(action[1] + "\r\n")
            if path not in self.planted:
                self.planted.append(path)
            self.words.append(words % action[1])
        elif kind == "content":
            path = machine.product_path(action[1])
            self.keep(path)
            with open(path, "wb") as target:
                target.write(action[2])
            self.words.append("wrote %s anew: %s" % (action[1], action[3]))
        elif kind == "record-lines":
            self.record_lines(action[1], action[2])
        elif kind == "record-bytes":
            path = machine.product_path("unins000.dat")
            self.keep(path)
            noise = random.Random(14).randbytes(action[1])
            # No line may open a section by chance.
            noise = noise.replace(b"[", b"\x01").replace(b"]", b"\x02")
            with open(path, "wb") as target:
                target.write(noise)
            self.words.append("replaced unins000.dat by %d bytes of noise" % action[1])
        elif kind == "record-huge":
            path = machine.product_path("unins000.dat")
            self.keep(path)
            line = b";" + b"x" * 1021 + b"\r\n"
            with open(path, "ab") as target:
                for _ in range(action[1] // len(line)):
                    target.write(line)
            self.words.append("appended %d MB of comment lines to unins000.dat" % (action[1] // 2**20))
        elif kind == "decoy":
            path = machine.linux_path(action[1])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            content = ("decoy of the fault matrix: %s\r\n" % action[1]).encode()
            with open(path, "wb") as target:
                target.write(content)
            self.decoys.append((action[1], path, hashlib.sha256(content).hexdigest()))
            self.words.append("put a file of the user's at %s" % action[1])
        elif kind == "read-only":
            out = os.path.join(self.folder, "attrib.log")
            if machine.windows("attrib", "+r", PRODUCT_FOLDER_WIN + "\\" + action[1], out=out) != 0:
                raise RuntimeError("attrib failed (%s)" % out)
            self.words.append("made %s read-only" % action[1])
        elif kind == "held":
            self.hold(action[1])
        elif kind == "running":
            self.start_program(action[1])
        else:
            raise ValueError("unknown plant action %s" % kind)

    def record_lines(self, section, lines):
        path = self.machine.product_path("unins000.dat")
        if not any(saved == path for saved, _ in self.saved):
            self.keep(path)
        with open(path, encoding="utf-8", newline="") as source:
            text = source.read().split("\r\n")
        at = text.index("[%s]" % section) + 1
        # Before the product's own lines: a line passed over must not stop the ones after it.
        text[at:at] = lines
        with open(path, "w", encoding="utf-8", newline="") as target:
            target.write("\r\n".join(text))
        shown = [line if len(line) < 80 else "(a line of %d characters)" % len(line) for line in lines]
        self.words.append("added to [%s] of unins000.dat: %s" % (section, "; ".join(shown)))

    def hold(self, relative):
        out = os.path.join(self.folder, "hold_file.log")
        process = subprocess.Popen(
            [self.machine.tool, "run", self.machine.dir, HOLD_FILE_WIN, PRODUCT_FOLDER_WIN + "\\" + relative, "300"],
            stdout=open(out, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.machine.env,
            start_new_session=True)
        self.holders.append((process, out))
        for _ in range(300):
            if "held " in open(out, errors="replace").read() or process.poll() is not None:
                break
            time.sleep(0.1)
        if "held " not in open(out, errors="replace").read():
            raise RuntimeError("hold_file.exe did not hold %s (%s)" % (relative, out))
        self.words.append("a program of the user's (hold_file.exe) holds %s open without sharing" % relative)

    def start_program(self, relative):
        """Starts a resident program of the product and waits until its call journal says it runs."""
        journal = self.machine.linux_path(TESTKIT_WIN + "\\journal.log")
        name = relative.rsplit("\\", 1)[-1]

        def starts():
            if not os.path.exists(journal):
                return 0
            with open(journal, encoding="utf-8", errors="replace") as source:
                return sum(1 for line in source if line.rstrip("\r\n").split("\t")[1:3] == [name, "Start"])

        before = starts()
        out = os.path.join(self.folder, "running-%s.log" % name)
        process = subprocess.Popen([self.machine.tool, "run", self.machine.dir, PRODUCT_FOLDER_WIN + "\\" + relative],
                                   stdout=open(out, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=self.machine.env, start_new_session=True)
        self.holders.append((process, out))
        for _ in range(300):
            if starts() > before or process.poll() is not None:
                break
            time.sleep(0.1)
        if starts() <= before:
            raise RuntimeError("%s did not start (%s)" % (relative, out))
        self.words.append("started the product's %s, which runs until something ends it" % relative)

    def restore(self):
        for path, backup in self.saved:
            shutil.copy2(backup, path)
        self.saved = []
        for path in self.planted:
            if os.path.exists(path):
                os.remove(path)
        self.planted = []

    def end_holders(self):
        """The holders end with the machine's session; one still running is ended by its own id."""
        for process, _ in self.holders:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait()
        self.holders = []

    def damaged_decoys(self):
        damaged = []
        for windows, path, digest in self.decoys:
            try:
                with open(path, "rb") as source:
                    if hashlib.sha256(source.read()).hexdigest() != digest:
                        damaged.append("%s (changed)" % windows)
            except OSError:
                damaged.append("%s (gone)" % windows)
        return damaged


class SecondUninstaller:
    """Starts the removal tool once more while the first removal runs, after a given trace line."""

    def __init__(self, machine, folder, row, token):
        self.machine = machine
        self.row = row
        self.token = token
        self.log = os.path.join(folder, "second-remove.log")
        self.started = None
        self.process = None

    def poll(self, trace_file):
        if self.process is not None or not os.path.exists(trace_file):
            return
        for _, message in read_trace_times(trace_file):
            if re.search(self.row["after"], message):
                uninstaller = PRODUCT_FOLDER_WIN + "\\QvUninst.exe"
                self.started = message
                self.process = subprocess.Popen(
                    [self.machine.tool, "run", self.machine.dir, TESTKIT_WIN + "\\tools\\RmQelvo_x64.exe",
                     uninstaller, self.token], stdout=open(self.log, "w"), stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, env=self.machine.env, start_new_session=True)
                return

    def wait(self, timeout):
        if self.process is None:
            return None
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait()
            return "hung"
        return removal_tool_status(self.log)[0]


def read_trace_times(path):
    """(pid, message) of the lines of the viewer's file with times in front."""
    lines = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for raw in source:
            fields = raw.rstrip("\r\n").split("\t")
            if len(fields) >= 5:
                lines.append((fields[1], "\t".join(fields[4:])))
    return lines


def waited(path, pid, start, end):
    """Seconds between the first step trace line of the process that matches START and the next one that
    matches END, by the times the viewer received them; None when either is missing."""
    if not os.path.exists(path):
        return None
    began = None
    with open(path, encoding="utf-8", errors="replace") as source:
        for raw in source:
            fields = raw.rstrip("\r\n").split("\t")
            if len(fields) < 5 or fields[1] != pid:
                continue
            when = datetime.datetime.strptime(fields[0], "%Y-%m-%dT%H:%M:%S.%fZ")
            message = "\t".join(fields[4:])
            if began is None and re.search(start, message):
                began = when
            elif began is not None and re.search(end, message):
                return (when - began).total_seconds()
    return None


def run_removal(machine, folder, row, token, second):
    """Runs scripts/sandbox remove; a second uninstaller joins when its trace line shows. Returns the
    wall time in seconds and whether the removal had to be ended."""
    bound = row.get("bound_s", table.PLAIN_BOUND_S) + REMOVE_MARGIN_S
    # What an earlier run left must not pass for this one's, should this one fail to start the uninstaller.
    for stale in ("trace.txt", "trace-times.txt", "remove.log", "token.txt"):
        if os.path.exists(os.path.join(machine.dir, stale)):
            os.remove(os.path.join(machine.dir, stale))
    args = [machine.tool, "remove", machine.dir] + (["--token", token] if token else [])
    if row.get("dialog"):
        # The user starts the uninstaller and agrees in the confirmation popup; the restart question is
        # answered "No" (the machine is restarted afterwards, on purpose).
        args = [machine.tool, "remove", machine.dir, "--interactive"]
    if row.get("launcher") == "cmd":
        # The command processor starts the uninstaller and prints its whole status, as the removal tool does.
        batch = machine.linux_path("C:\\qv-faults\\start-uninstaller.bat")
        os.makedirs(os.path.dirname(batch), exist_ok=True)
        with open(batch, "w", newline="") as target:
            target.write('@"%s\\QvUninst.exe" %%1\r\n@echo the uninstaller ended, exit status %%errorlevel%%\r\n'
                         % PRODUCT_FOLDER_WIN)
        args = [machine.tool, "run", machine.dir, "cmd", "/c", "C:\\qv-faults\\start-uninstaller.bat", token]
    started = time.monotonic()
    log = os.path.join(machine.dir, "remove.log") if row.get("launcher") == "cmd" else os.path.join(folder, "remove.out")
    trace_file = machine.linux_path(TESTKIT_WIN + "\\trace.txt")
    with open(log, "w") as sink:
        process = subprocess.Popen(args, stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=machine.env, start_new_session=True)
        hung = False
        while process.poll() is None:
            if second is not None:
                second.poll(trace_file)
            if time.monotonic() - started > bound:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait()
                hung = True
                break
            time.sleep(0.05)
    return time.monotonic() - started, hung


def compare(before, after):
    """What differs between two inventories, per kind: (kind, 'gone'|'new', identity)."""
    changes = []
    for kind in KINDS:
        old, new = identities(before, kind), identities(after, kind)
        changes += [(kind, "gone", i) for i in sorted(old - new)]
        changes += [(kind, "new", i) for i in sorted(new - old)]
    return changes


def pin_reason(kind, ident, pins):
    for pattern, why in pins:
        if re.fullmatch(pattern, ident):
            return why
    return None


def run_row(report, machine, folder, row):
    """One row; returns its verdict (a list of failures, empty when it passed). A refused row's faults
    are put back whatever happened, for the next row on the machine."""
    os.makedirs(folder, exist_ok=True)
    report.say()
    report.say("ROW %s" % row["id"])
    report.wrap("The fault:", row["fault"])
    report.wrap("What should happen:", row["expect"])
    planting = Planting(machine, folder)
    try:
        return planted_row(report, machine, folder, row, planting)
    finally:
        if row["outcome"] == "refused":
            planting.restore()
        planting.end_holders()


def planted_row(report, machine, folder, row, planting):
    failures = []
    for action in row.get("plant", []):
        planting.plant(action)
    if planting.words:
        report.wrap("Planted:", "; ".join(planting.words) + ".")
    token = make_token(machine, folder, row.get("token"))
    before = machine.inventory(os.path.join(folder, "inventory-before.json"))

    second = None
    if row.get("second"):
        proper = make_token(machine, folder, ("date", database_next_day(machine)))
        second = SecondUninstaller(machine, folder, row["second"], proper)
    wall, hung = run_removal(machine, folder, row, token, second)
    for name in ("trace.txt", "trace-times.txt", "remove.log", "token.txt"):
        if os.path.exists(os.path.join(machine.dir, name)):
            shutil.copy2(os.path.join(machine.dir, name), os.path.join(folder, name))
    status, run_ms = removal_tool_status(os.path.join(folder, "remove.log"))
    trace = read_trace(os.path.join(folder, "trace.txt"))
    pids = []
    for pid, _ in trace:
        if pid not in pids:
            pids.append(pid)
    first_pid = pids[0] if pids else None
    own = [message for pid, message in trace if pid == first_pid]

    report.say("What happened:", 2)
    report.say("the uninstaller's exit status: %s%s" % (status if status is not None else "(none printed)",
               "" if run_ms is None else ", after %.1f s (the whole removal command: %.1f s)" % (run_ms / 1000, wall)),
               4)
    if status not in row["status"]:
        failures.append("exit status %s, expected %s" % (status, " or ".join(map(str, row["status"]))))
    if hung:
        failures.append("the removal was still running after %d s and was ended" % (wall))
    bound = row.get("bound_s", table.PLAIN_BOUND_S)
    if run_ms is not None and run_ms / 1000 > bound:
        failures.append("the uninstaller ran %.1f s, past its bound of %d s" % (run_ms / 1000, bound))
    crashes = crash_lines(os.path.join(folder, "remove.log"))
    if crashes:
        failures.append("Wine reported a crash: %s" % crashes[0])
    report.say("step trace: %d lines from the uninstaller" % len(own), 4)
    shown = [m for m in own if any(re.search(p, m) for p in row.get("trace", []))]
    if row["outcome"] == "refused":
        shown = own
    for message in shown[:40]:
        report.say("| " + message, 6)
    for pattern in row.get("require", []):
        if not any(re.search(pattern, m) for m in own):
            failures.append("no step trace line matches %r" % pattern)
    for start, end, longest, words in row.get("waits", []):
        took = waited(os.path.join(folder, "trace-times.txt"), first_pid, start, end)
        if took is None:
            failures.append("the trace does not show %s" % words)
        else:
            report.say("%s: %.1f s (bound %d s)" % (words, took, longest), 4)
            if took > longest:
                failures.append("%s took %.1f s, past its bound of %d s" % (words, took, longest))
    diagnostics = diagnostic_lines(os.path.join(folder, "remove.log"), row.get("log", []))
    if diagnostics:
        report.say("the uninstaller's diagnostic log says:", 4)
        for line in diagnostics[:8]:
            report.say("> " + line[:200], 6)

    if second is not None:
        second_status = second.wait(timeout=60)
        second_row = row["second"]
        report.say()
        report.say("ROW %s (during %s)" % (second_row["id"], row["id"]))
        report.wrap("The fault:", second_row["fault"])
        report.wrap("What should happen:", second_row["expect"])
        report.say("What happened:", 2)
        if second.process is None:
            report.say("the trace never showed a line matching %r: the second uninstaller was not started"
                       % second_row["after"], 4)
            failures.append("%s: not started" % second_row["id"])
        else:
            report.say("started after the trace line %r; the removal tool printed exit status %s"
                       % (second.started, second_status), 4)
            others = [(pid, m) for pid, m in trace if pid != first_pid]
            report.say("its step trace: %s" % ("; ".join(m for _, m in others) or "no line"), 4)
            if second_status not in second_row["status"]:
                failures.append("%s: exit status %s, expected %s" % (second_row["id"], second_status,
                                                                      " or ".join(map(str, second_row["status"]))))
            if any(m == "UnInstall()" for _, m in others):
                failures.append("%s: the second uninstaller started a removal of its own" % second_row["id"])

    after = machine.inventory(os.path.join(folder, "inventory-removed.json"))
    calls = [entry for entry in after.get("journal", []) if isinstance(entry, dict)
             and str(entry.get("pid")) == first_pid]
    for module, words in row.get("unused", []):
        used = sorted({entry.get("export", "") for entry in calls if entry.get("module", "").lower() == module})
        if used:
            failures.append("the uninstaller called %s although %s: %s" % (module, words, ", ".join(used)))
        else:
            report.say("the uninstaller never called %s: %s" % (module, words), 4)
    for module, wanted, words in row.get("calls", []):
        made = [entry.get("export", "") for entry in calls if entry.get("module", "").lower() == module]
        if made != wanted:
            failures.append("the uninstaller's calls to %s were %s, expected %s" % (module, made or "none", wanted))
        else:
            report.say("the uninstaller called %s: %s (%s)" % (module, ", ".join(wanted), words), 4)
    for pattern, words in row.get("gone", []):
        still = [i for kind in KINDS for i in identities(after, kind) if re.fullmatch(pattern, i)]
        if still:
            failures.append("still there after the removal: %s" % ", ".join(still))
        else:
            report.say("gone after the removal, as it should be: %s" % words, 4)
    for kind, pattern, words in row.get("present", []):
        if any(re.fullmatch(pattern, i) for i in identities(after, kind)):
            report.say("still there right after the removal, as it should be: %s" % words, 4)
        else:
            failures.append("gone right after the removal although it is to stay: %s" % words)
    if row["outcome"] == "refused":
        changes = compare(before, after)
        pending = items(after, "pending")
        report.say("What remained: everything of the product, as the refusal should leave it." if not changes
                   else "What changed although the run was refused:", 2)
        for kind, how, ident in changes[:20]:
            report.say("%s %s: %s" % (how, kind, ident), 4)
        if changes:
            failures.append("the refused run changed %d items of the product" % len(changes))
        if any(m == "UnInstall()" for m in own):
            failures.append("the removal sequence started although the run should be refused")
        report.say("restart: not needed, %d operations were left to it" % len(pending), 2)
        if pending:
            failures.append("the refused run left %d operations to the restart" % len(pending))
    else:
        gone = compare(before, after)
        report.say("After the removal: %d items of the product are gone, %d remain, %d operations wait for the "
                   "restart." % (sum(1 for c in gone if c[1] == "gone"),
                                 sum(len(items(after, k)) for k in KINDS), len(items(after, "pending"))), 2)
        out = os.path.join(folder, "restart.log")
        machine.run("restart", machine.dir, out=out)
        planting.end_holders()
        restarted = machine.inventory(os.path.join(folder, "inventory-restarted.json"))
        pins = table.BASELINE_PINS + machine.pins + row.get("pins", [])
        remaining = [(kind, identity(kind, item)) for kind in KINDS for item in items(restarted, kind)]
        report.say("After the restart: %d item%s of the product remain%s." % (
            len(remaining), "" if len(remaining) == 1 else "s", "s" if len(remaining) == 1 else ""), 2)
        unpinned = []
        by_reason = {}
        for kind, ident in remaining:
            why = pin_reason(kind, ident, pins)
            if why is None:
                unpinned.append(ident)
                report.say("%s: %s - NOT EXPECTED" % (kind, ident if len(ident) < 100 else ident[:97] + "..."), 4)
            else:
                by_reason.setdefault(why, []).append(ident)
        for why, pinned in by_reason.items():
            if why.startswith("GAP:"):
                report.gaps.append((row["id"], why[4:].strip(), len(pinned)))
            report.wrap("%d, because" % len(pinned), why + ":", 4)
            for ident in pinned[:4]:
                report.say(ident, 8)
            if len(pinned) > 4:
                report.say("... and %d more (inventory-restarted.json)" % (len(pinned) - 4), 8)
        if unpinned:
            failures.append("%d items of the product remain that the row does not pin: %s"
                            % (len(unpinned), ", ".join(unpinned[:5])))
        for kind, pattern, words in row.get("kept", []):
            found = [i for i in identities(restarted, kind) if re.fullmatch(pattern, i)]
            if found:
                report.say("still there after the restart, as it should be: %s" % words, 4)
            else:
                failures.append("gone after the restart although it is to be kept: %s" % words)
        if items(restarted, "pending"):
            failures.append("%d operations still pending after the restart" % len(items(restarted, "pending")))
        errors = [kind for kind in KINDS if any("error" in i for i in restarted.get(kind, []) if isinstance(i, dict))]
        if errors:
            failures.append("the inventory could not read: %s" % ", ".join(errors))

    canaries_log = os.path.join(folder, "canaries.log")
    with open(canaries_log, "w") as sink:
        canaries_ok = subprocess.run([sys.executable, os.path.join(machine.source, "testkit", "canaries", "canaries.py"),
                                      "check", machine.dir], stdout=sink, stderr=subprocess.STDOUT,
                                     env=machine.env).returncode == 0
    canary_text = open(canaries_log).read().strip().replace("\n", "; ")
    damaged = planting.damaged_decoys()
    report.say("Canaries: %s%s" % (canary_text, "" if not planting.decoys else "; the row's decoys: %s"
                                   % ("all %d intact" % len(planting.decoys) if not damaged else ", ".join(damaged))), 2)
    if not canaries_ok:
        failures.append("canaries damaged")
    if damaged:
        failures.append("decoys damaged: %s" % ", ".join(damaged))
    planting.end_holders()

    if failures:
        report.say("VERDICT %s: FAIL" % row["id"], 2)
        for failure in failures:
            report.say("- " + failure, 4)
    else:
        report.say("VERDICT %s: pass (no crash, within %d s, canaries intact, %s)"
                   % (row["id"], bound, "nothing changed by the refused run" if row["outcome"] == "refused"
                      else "nothing of the product left after the restart but what is named above"), 2)
    return failures


def run_machine(report, source, build, out, machine_row, selected, keep):
    folder = os.path.join(out, machine_row["id"])
    if os.path.isdir(os.path.join(folder, "sandbox")):
        subprocess.run([os.path.join(source, "scripts", "sandbox"), "destroy", os.path.join(folder, "sandbox")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    product_type = machine_row.get("product_type", 1)
    machine = Machine(source, build, folder, product_type, machine_row.get("pins", []))
    report.say()
    report.say("=" * 100)
    report.say("MACHINE %s: %s" % (machine_row["id"], machine_row["title"]))
    started = time.monotonic()
    results = {}
    try:
        if machine.run("make", machine.dir, "--drive", "D:fixed", "--drive", "E:removable",
                       out=os.path.join(folder, "make.log")) != 0:
            raise RuntimeError("the machine could not be made (%s)" % os.path.join(folder, "make.log"))
        if machine.run("install", machine.dir, "--product-type", str(product_type), out=os.path.join(folder, "install.log")) != 0:
            raise RuntimeError("the product could not be installed (%s)" % os.path.join(folder, "install.log"))
        with open(os.path.join(folder, "canaries-plant.log"), "w") as sink:
            if subprocess.run([sys.executable, os.path.join(source, "testkit", "canaries", "canaries.py"), "plant",
                               machine.dir], stdout=sink, stderr=subprocess.STDOUT, env=machine.env).returncode != 0:
                raise RuntimeError("the canaries could not be planted")
        report.say("made a Windows 10 machine (C:, D: fixed, E: removable), installed the product (type %d), "
                   "planted the canaries (%.0f s)" % (product_type, time.monotonic() - started))
        rows_here = [row for row in machine_row["rows"] if row["id"] in selected]
        for row in rows_here:
            row_started = time.monotonic()
            try:
                failures = run_row(report, machine, os.path.join(folder, row["id"]), row)
            except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as error:
                failures = ["the row could not run: %s" % error]
                report.say("  VERDICT %s: FAIL - %s" % (row["id"], error))
            results[row["id"]] = (failures, time.monotonic() - row_started)
            if row.get("second"):
                results[row["second"]["id"]] = ([f for f in failures if f.startswith(row["second"]["id"])],
                                                time.monotonic() - row_started)
            if row["outcome"] == "removed":
                break
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        report.say("MACHINE %s could not be prepared: %s" % (machine_row["id"], error))
        for row in machine_row["rows"]:
            if row["id"] in selected and row["id"] not in results:
                results[row["id"]] = (["the machine could not be prepared: %s" % error], 0)
    finally:
        if not keep:
            machine.run("destroy", machine.dir)
    report.say("machine %s: %.0f s" % (machine_row["id"], time.monotonic() - started))
    return results


def seam_test_exists(source, name):
    suite, test = name.split(".", 1)
    pattern = re.compile(r"TEST(_F|_P)?\(\s*%s\s*,\s*%s\s*\)" % (re.escape(suite), re.escape(test)))
    for folder, _, files in os.walk(os.path.join(source, "tests")):
        for file in files:
            if file.endswith(".cpp"):
                with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as text:
                    if pattern.search(text.read()):
                        return True
    return False


def all_rows():
    """(machine, row id, group) for every row, the second uninstallers included."""
    for machine_row in table.MACHINES:
        for row in machine_row["rows"]:
            yield machine_row, row["id"], machine_row["group"]
            if row.get("second"):
                yield machine_row, row["second"]["id"], machine_row["group"]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out")
    parser.add_argument("--all", action="store_true", help="also the long rows")
    parser.add_argument("--keep", action="store_true", help="leave the sandbox machines")
    parser.add_argument("--list", action="store_true", help="list the rows and their groups")
    parser.add_argument("rows", nargs="*")
    args = parser.parse_args(argv)
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, "faults"))

    if args.list:
        for machine_row, row, group in all_rows():
            print("%-30s %-18s %s" % (row, machine_row["id"], "default" if group == "ci" else "--all"))
        for seam in table.SEAM_ROWS:
            print("%-30s %-18s %s" % ("(unit tests)", "", seam["fault"]))
        return 0
    known = {row: machine_row for machine_row, row, _ in all_rows()}
    machines = {machine_row["id"]: machine_row for machine_row in table.MACHINES}
    for name in args.rows:
        if name not in known and name not in machines:
            print("faults.py: no row or machine %s (--list names them)" % name, file=sys.stderr)
            return 2
    selected = set()
    for machine_row, row, group in all_rows():
        if (not args.rows and (args.all or group == "ci")) or row in args.rows or machine_row["id"] in args.rows:
            selected.add(row)
    # A removal's second uninstaller needs the removal, and a machine's rows run in their order.
    for machine_row, row, _ in all_rows():
        for candidate in machine_row["rows"]:
            if candidate.get("second", {}).get("id") in selected:
                selected.add(candidate["id"])

    os.makedirs(out, exist_ok=True)
    report = Report()
    report.say("FAULT MATRIX: the real uninstaller on sandbox machines, one fault per row")
    report.say("Every row must end without a crash, within its time bound, with every canary intact and "
               "nothing of the product left after the restart but what the row itself names.")
    started = time.monotonic()
    results = {}
    order = []
    for machine_row in table.MACHINES:
        if not any(row["id"] in selected for row in machine_row["rows"]):
            continue
        order += [row for _, row, _ in all_rows() if row in selected and known[row] is machine_row]
        results.update(run_machine(report, source, build, out, machine_row, selected, args.keep))

    report.say()
    report.say("=" * 100)
    report.say("FAULTS COVERED BY UNIT TESTS (Wine cannot show them on a machine)")
    seam_failures = []
    for seam in table.SEAM_ROWS:
        report.wrap("-", "%s: %s." % (seam["fault"], seam["expect"]), 2)
        for name in seam["tests"]:
            exists = seam_test_exists(source, name)
            report.say("%s%s" % (name, "" if exists else "  (NOT FOUND in tests/)"), 6)
            if not exists:
                seam_failures.append(name)

    report.say()
    report.say("SUMMARY (%.0f s in all)" % (time.monotonic() - started))
    failed = 0
    for row in order:
        failures, seconds = results.get(row, (["did not run"], 0))
        report.say("%-30s %-4s %s" % (row, "pass" if not failures else "FAIL",
                                      "" if not failures else "; ".join(failures)[:150]))
        failed += 1 if failures else 0
    if seam_failures:
        report.say("unit tests named by the matrix but not found: %s" % ", ".join(seam_failures))
    if report.gaps:
        report.say("Leftovers the rows pin that the removal could avoid (GAP):")
        for row, why, count in report.gaps:
            report.wrap("- %s (%d item%s):" % (row, count, "" if count == 1 else "s"), why, 2)
    passed = len(order) - failed
    report.say("%d passed, %d failed" % (passed, failed + (1 if seam_failures else 0)))
    with open(os.path.join(out, "report.txt"), "w", encoding="utf-8") as target:
        target.write("\n".join(report.lines) + "\n")
    return 0 if failed == 0 and not seam_failures else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
