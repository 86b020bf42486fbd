#!/usr/bin/env python3
"""Refuses functions that the oldest supported Windows lacks in the import tables of the shipping build.

    check_imports.py OBJDUMP LIST BINARY...

Wine exports every function in every Windows personality, so a program that imports something Windows XP
does not have starts under Wine and fails on XP. Such functions must be bound at run time instead. LIST
names them one per line ("dll!function", "#" starts a comment); each BINARY's imports are read with
OBJDUMP -p and every listed function it imports is reported.
"""
import subprocess
import sys


def imports_of(objdump, binary):
    text = subprocess.run([objdump, "-p", binary], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout
    found = set()
    dll = None
    in_imports = False
    for line in text.splitlines():
        if line.startswith("The Import Tables"):
            in_imports = True
            continue
        if in_imports and (line.startswith("The Export Tables") or line.startswith("PE File Base Relocations")):
            break
        if not in_imports:
            continue
        stripped = line.strip()
        if stripped.startswith("DLL Name:"):
            dll = stripped.split(":", 1)[1].strip().lower()
            continue
        parts = stripped.split()
        # "11fb34   1023  AddAce": the address, the hint, the name.
        if dll and len(parts) >= 3 and all(c in "0123456789abcdef" for c in parts[0]) and parts[1].isdigit():
            found.add((dll, parts[2]))
    return found


def read_list(path):
    refused = set()
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                dll, function = line.split("!", 1)
                refused.add((dll.lower(), function))
    return refused


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    objdump, list_path, binaries = argv[1], argv[2], argv[3:]
    refused = read_list(list_path)
    status = 0
    for binary in binaries:
        imported = imports_of(objdump, binary)
        if not imported:
            print("%s: no import table read" % binary)
            status = 1
            continue
        bad = sorted(imported & refused)
        for dll, function in bad:
            print("%s: imports %s!%s, which Windows XP lacks; bind it at run time" % (binary, dll, function))
            status = 1
        if not bad:
            print("%s: %d imports, none of the %d refused" % (binary, len(imported), len(refused)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
