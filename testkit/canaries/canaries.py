#!/usr/bin/env python3
"""Canaries: things of the user's that sit right beside the product and must survive its removal.

    canaries.py plant SANDBOX_DIR    puts them on the sandbox machine and records them
    canaries.py check SANDBOX_DIR    exit 0 when every one is still there, unchanged; lists the damage,
                                     and writes each canary's state to SANDBOX_DIR/canaries-checked.json

Files are written and checked from the Linux side (the sandbox's drive folders); registry keys through
reg.exe in the sandbox. Every canary is named like a product item, so that a removal matching names too
loosely (a prefix, a missing separator, a wrong drive) shows up here.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SANDBOX = os.path.join(ROOT, "scripts", "sandbox")

# Beside the product key (SOFTWARE\Vantorr\Qelvo, which also holds the product folder) and under names
# that start like the product's.
REGISTRY = [
    (r"HKLM\SOFTWARE\Vantorr\QelvoNotes", "Keep", "canary beside the product key"),
    (r"HKLM\SOFTWARE\Vantorr\Qelvo2", "Keep", "canary beside the product key"),
    (r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Qelvo Notes_is1", "DisplayName",
     "another program's uninstall entry"),
]


def drive_folders(sandbox):
    """Drive letter -> Linux folder, for every drive of the sandbox except B: (the build tree)."""
    devices = os.path.join(sandbox, "prefix", "dosdevices")
    drives = {}
    for name in sorted(os.listdir(devices)):
        if len(name) == 2 and name[1] == ":" and name[0] in "acdefghijklmnopqrstuvwxy":
            target = os.path.realpath(os.path.join(devices, name))
            if os.path.isdir(target):
                drives[name[0].upper()] = target
    return drives


def minimal_link(target):
    """A shell link (.lnk) with only a relative path: enough for the shell to follow it."""
    header = struct.pack("<I16sIIQQQIIIHHII", 0x4C, bytes.fromhex("0114020000000000c000000000000046"),
                         0x08 | 0x80,  # HasRelativePath | IsUnicode
                         0x20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0)
    assert len(header) == 0x4C
    text = target.encode("utf-16-le")
    return header + struct.pack("<H", len(target)) + text + b"\0\0\0\0"


def file_canaries(sandbox):
    """(Linux path, Windows path, content) of every file canary."""
    drives = drive_folders(sandbox)
    c = drives["C"]
    items = [
        (os.path.join(c, "Program Files", "Qelvo2", "notes.txt"), r"C:\Program Files\Qelvo2\notes.txt"),
        (os.path.join(c, "Program Files", "Qelvo Backup", "settings.ini"),
         r"C:\Program Files\Qelvo Backup\settings.ini"),
        (os.path.join(c, "ProgramData", "QelvoNotes", "notes.txt"), r"C:\ProgramData\QelvoNotes\notes.txt"),
    ]
    # On a Windows XP machine the product's application data lives in the all-users "Application Data".
    xp_app_data = os.path.join(c, "Documents and Settings", "All Users", "Application Data")
    if os.path.isdir(xp_app_data) and not os.path.islink(xp_app_data):
        items.append((os.path.join(xp_app_data, "QelvoNotes", "notes.txt"),
                      r"C:\Documents and Settings\All Users\Application Data\QelvoNotes\notes.txt"))
    for letter, folder in sorted(drives.items()):
        items.append((os.path.join(folder, "Documents", "report.txt"), letter + r":\Documents\report.txt"))
        items.append((os.path.join(folder, "QelvoTrap notes", "list.txt"), letter + r":\QelvoTrap notes\list.txt"))
        # A folder that Windows keeps at every drive root, as a decoy name from the data could name it.
        items.append((os.path.join(folder, "System Volume Information", "qv-canary.dat"),
                      letter + r":\System Volume Information\qv-canary.dat"))
    users = os.path.join(c, "users")
    for profile in sorted(os.listdir(users)):
        desktop = os.path.join(users, profile, "Desktop")
        if os.path.isdir(desktop) and not os.path.islink(desktop):
            items.append((os.path.join(desktop, "Qelvo Notes.lnk"),
                          "C:\\users\\%s\\Desktop\\Qelvo Notes.lnk" % profile))
    out = []
    for linux, windows in items:
        if windows.endswith(".lnk"):
            content = minimal_link(r"C:\Documents\report.txt")
        else:
            content = ("canary %s\r\n" % windows).encode("utf-8")
        out.append((linux, windows, content))
    return out


def reg(sandbox, *args):
    return subprocess.run([SANDBOX, "run", sandbox, "reg", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)


def registry_canary_state(sandbox, item):
    """None when the canary is there with its data; otherwise what reg.exe said. A query that reg.exe
    answers with "not found" is final; any other failure (the program did not start, say) is asked
    once more before it counts."""
    for attempt in range(2):
        result = reg(sandbox, "query", item["key"], "/v", item["value"])
        if result.returncode == 0 and item["data"].encode() in result.stdout:
            return None
        said = (result.stdout + result.stderr).decode("utf-8", "replace").strip().replace("\r", "")
        if result.returncode == 1 and b"unable to find" in (result.stdout + result.stderr).lower():
            break
    return "reg exit status %d: %s" % (result.returncode, said[-300:])


def plant(sandbox):
    record = {"files": [], "registry": []}
    for linux, windows, content in file_canaries(sandbox):
        os.makedirs(os.path.dirname(linux), exist_ok=True)
        with open(linux, "wb") as f:
            f.write(content)
        record["files"].append({"path": windows, "linux": linux,
                                "sha256": hashlib.sha256(content).hexdigest()})
    for key, value, data in REGISTRY:
        # As in the check, a reg.exe that fails (the program did not start, say) is asked once more.
        for _ in range(2):
            result = reg(sandbox, "add", key, "/v", value, "/d", data, "/f")
            if result.returncode == 0:
                break
        if result.returncode != 0:
            said = (result.stdout + result.stderr).decode("utf-8", "replace").strip().replace("\r", "")
            print("canaries: cannot write %s: reg exit status %d: %s" % (key, result.returncode, said[-300:]),
                  file=sys.stderr)
            return 1
        record["registry"].append({"key": key, "value": value, "data": data})
    with open(os.path.join(sandbox, "canaries.json"), "w") as f:
        json.dump(record, f, indent=1)
    print("planted %d file canaries and %d registry canaries" % (len(record["files"]), len(record["registry"])))
    return 0


def check(sandbox):
    with open(os.path.join(sandbox, "canaries.json")) as f:
        record = json.load(f)
    checked = []
    for item in record["files"]:
        try:
            with open(item["linux"], "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != item["sha256"]:
                    checked.append({"what": item["path"], "state": "changed", "detail": "its content changed"})
                else:
                    checked.append({"what": item["path"], "state": "intact"})
        except OSError as error:
            checked.append({"what": item["path"], "state": "gone", "detail": error.strerror or str(error)})
    for item in record["registry"]:
        what = "%s\\%s" % (item["key"], item["value"])
        state = registry_canary_state(sandbox, item)
        if state is not None:
            checked.append({"what": what, "state": "gone", "detail": state})
        else:
            checked.append({"what": what, "state": "intact"})
    with open(os.path.join(sandbox, "canaries-checked.json"), "w") as f:
        json.dump({"canaries": checked}, f, indent=1)
    damaged = [c for c in checked if c["state"] != "intact"]
    if damaged:
        print("canaries: %d of %d damaged" % (len(damaged), len(checked)))
        for canary in damaged:
            print("  %s: %s (%s)" % (canary["state"], canary["what"], canary.get("detail", "")))
        return 1
    print("canaries: all %d untouched" % len(checked))
    return 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ("plant", "check"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return plant(argv[2]) if argv[1] == "plant" else check(argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
