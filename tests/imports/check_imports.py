#!/usr/bin/env python3
"""Refuses imports that the shipping build must not have.

    check_imports.py OBJDUMP LIST [--bind-at-run-time DLL]... BINARY...

Wine exports every function in every Windows personality, so a program that imports something Windows XP
does not have starts under Wine and fails on XP. Such functions must be bound at run time instead. LIST
names them one per line ("dll!function", "#" starts a comment); each BINARY's imports are read with
OBJDUMP -p and every listed function it imports is reported.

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
    objdump, list_path, rest = argv[1], argv[2], argv[3:]
    refused = read_list(list_path)
    run_time_libraries = set()
    binaries = []
    while rest:
        if rest[0] == "--bind-at-run-time" and len(rest) >= 2:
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
        if bad or from_program_folder:
            status = 1
        else:
            print("%s: %d imports, none of the %d refused functions, nothing of %s" %
                  (binary, len(imported), len(refused), ", ".join(sorted(run_time_libraries)) or "-"))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
