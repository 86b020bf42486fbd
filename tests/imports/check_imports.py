#!/usr/bin/env python3
"""Refuses imports that the shipping build must not have.

    check_imports.py OBJDUMP LIST [--allowed ALLOWED] [--bind-at-run-time DLL]... BINARY...

Wine exports every function in every Windows personality, so a program that imports something Windows XP
does not have starts under Wine and fails on XP. Such functions must be bound at run time instead. LIST
names the known ones one per line ("dll!function", "#" starts a comment); each BINARY's imports are read
with OBJDUMP -p and every listed function it imports is reported.

ALLOWED, in the same form, names every function that has been checked to be on Windows XP SP2; with it,
any other import is reported too, so that a new one is checked against XP before the build ships.

Each --bind-at-run-time DLL names a library of which nothing may be imported at all: it is not one of the
libraries Windows always takes from the system folder, so an import would load a file of that name from
the program's folder before the program could harden its DLL search. The program binds its functions at
run time from the system folder instead.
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
        if dll and len(parts) == 3 and all(c in "0123456789abcdef" for c in parts[0]) and parts[1].isdigit():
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
    objdump, list_path, rest = argv[1], argv[2], argv[3:]
    refused = read_list(list_path)
    allowed = None
    run_time_libraries = set()
    binaries = []
    while rest:
        if rest[0] == "--allowed" and len(rest) >= 2:
            allowed = read_list(rest[1])
            allowed_path = rest[1]
            rest = rest[2:]
        elif rest[0] == "--bind-at-run-time" and len(rest) >= 2:
            run_time_libraries.add(rest[1].lower())
            rest = rest[2:]
        else:
            binaries.append(rest[0])
            rest = rest[1:]
    if not binaries:
        print(__doc__.strip(), file=sys.stderr)
        return 2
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
        from_program_folder = sorted((dll, function) for dll, function in imported if dll in run_time_libraries)
        for dll, function in from_program_folder:
            print("%s: imports %s!%s; bind %s at run time from the system folder" % (binary, dll, function, dll))
        unchecked = []
        if allowed is not None:
            unchecked = sorted(imported - allowed - refused - set(from_program_folder))
            for dll, function in unchecked:
                print("%s: imports %s!%s, which is not in %s: check that Windows XP SP2 exports it, then "
                      "add it there (or bind it at run time)" % (binary, dll, function, allowed_path))
        if bad or from_program_folder or unchecked:
            status = 1
        else:
            print("%s: %d imports%s, none of the %d refused functions, nothing of %s" %
                  (binary, len(imported), ", all checked against Windows XP SP2" if allowed is not None else "",
                   len(refused), ", ".join(sorted(run_time_libraries)) or "-"))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
