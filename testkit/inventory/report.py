#!/usr/bin/env python3
"""Prints inventories of a sandbox machine (made by qv_inventory.exe) for a person, and compares them.

    report.py show FILE                 the inventory, a heading per kind with counts, one item a line
    report.py diff BEFORE AFTER         what went between the two inventories and what remains, and why
    report.py pending FILE              the renames and deletions waiting for the next start
    report.py has FILE KIND TEXT [--owner ID]
                                        exit 0 when an item of KIND mentions TEXT (ignoring case), else 1
    report.py count FILE KIND           the number of items of KIND (error items not counted)
    report.py errors FILE               prints the error items; exit 1 when there are any

Owners are the uninstaller's capabilities; capabilities.tsv beside this script says in words what each
does and whether it is built yet (--capabilities FILE reads another table).
"""

import json
import os
import sys

JOURNAL_LINES_SHOWN = 30

KINDS = ["files", "registry", "services", "shortcuts", "firewall", "pending", "processes", "journal"]
# Kinds whose items a removal is expected to take away; the journal only grows.
REMOVABLE_KINDS = KINDS[:-1]
MANAGED_TYPES = (4, 5)


class Capabilities:
    def __init__(self, path):
        self.words = {}
        self.built = {}
        with open(path, encoding="utf-8") as table:
            for line in table:
                line = line.rstrip("\r\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) < 3:
                    raise ValueError(f"{path}: expected id<TAB>built<TAB>words, got {line!r}")
                self.words[fields[0]] = fields[2]
                self.built[fields[0]] = fields[1].strip().lower() == "yes"

    def describe(self, owner):
        if owner is None:
            return "not the product's"
        return self.words.get(owner, owner)


def load(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        document = json.load(source)
    for kind in KINDS:
        document.setdefault(kind, [])
    document.setdefault("facts", {})
    return document


def items(document, kind):
    return [item for item in document.get(kind, []) if "error" not in item]


def errors(document, kind):
    return [item["error"] for item in document.get(kind, []) if "error" in item]


def identity(kind, item):
    """What makes an item the same item in two inventories."""
    if kind == "files" or kind == "shortcuts":
        return item.get("path", "").lower()
    if kind == "registry":
        return (item.get("key", "").lower(), item.get("value"))
    if kind == "services":
        return item.get("name", "").lower()
    if kind == "firewall":
        # A rule is known by what it says: one that was deleted and made again under a new id is the same.
        return (item.get("place", "").lower(), json.dumps(item.get("data"), ensure_ascii=False).lower())
    if kind == "pending":
        return (item.get("source", "").lower(), item.get("target", "").lower())
    if kind == "processes":
        return (item.get("pid"), item.get("path", "").lower())
    return json.dumps(item, sort_keys=True)


def text(kind, item):
    """One line for a person."""
    if kind == "files":
        return f"{item.get('path')} ({item.get('kind', 'file')})"
    if kind == "registry":
        key = item.get("key")
        if item.get("value") is None:
            return f"{key} (key)"
        name = item["value"] or "(default)"
        return f"{key} : {name} = {data_text(item.get('data'))}"
    if kind == "services":
        details = ", ".join(str(item[field]) for field in ("kind", "start", "state") if item.get(field))
        return f"{item.get('name')} ({details})"
    if kind == "shortcuts":
        if item.get("kind") == "folder":
            return f"{item.get('path')} (menu folder)"
        return f"{item.get('path')} -> {item.get('target', '')}"
    if kind == "firewall":
        return f"{item.get('name')}: {data_text(item.get('data'))}"
    if kind == "pending":
        return pending_text(item)
    if kind == "processes":
        return f"{item.get('name')} (pid {item.get('pid')}) {item.get('path', '')}"
    if kind == "journal":
        arguments = " ".join(json.dumps(argument, ensure_ascii=False) for argument in item.get("args", []))
        return f"[{item.get('pid')}] {item.get('module')} {item.get('export')} {arguments}".rstrip()
    return json.dumps(item, ensure_ascii=False)


def data_text(data):
    """Registry data as regedit shows it: strings quoted, backslashes as they are."""
    if isinstance(data, str):
        return f'"{data}"'
    if isinstance(data, list):
        return "[" + ", ".join(data_text(entry) for entry in data) + "]"
    return json.dumps(data, ensure_ascii=False)


def pending_text(item):
    if not item.get("target"):
        return f"delete {item.get('source')}"
    replace = " (replacing it)" if item.get("replace") else ""
    return f"rename {item.get('source')} -> {item.get('target')}{replace}"


def product_type(*documents):
    for document in documents:
        value = document.get("facts", {}).get("productType")
        if isinstance(value, int) and value:
            return value
    return 0


# The steps that run only on Windows 10 and later, which the uninstaller recognises by the workstation
# query's major version.
WINDOWS10_ONLY = ("the early-launch driver's set-up and the Security Center helper's protected service "
                  "(at install)")


def workstation_major(*documents):
    """The major version the machine's workstation query reports (None when no inventory knows it)."""
    for document in documents:
        version = document.get("facts", {}).get("workstationVersion") or ""
        head = version.split(".")[0]
        if head.isdigit():
            return int(head), version
    return None, ""


def not_run_here(*documents):
    """Lines for the steps that this machine gives no occasion to run."""
    major, version = workstation_major(*documents)
    if major is None or major >= 10:
        return []
    return [f"not run: {WINDOWS10_ONLY} -- not run here: Windows 10 only, and Wine answers the "
            f"workstation query with the version it presents to the program ({version})"]


def print_facts(document):
    facts = document.get("facts", {})
    if not facts:
        return
    print(f"Product folder: {facts.get('productFolder', '')}")
    print(f"Product type:   {facts.get('productType', 0)}")
    for problem in facts.get("problems", []):
        print(f"Problem: {problem}")
    for line in not_run_here(document):
        print(line)


def show(path, capabilities):
    document = load(path)
    print_facts(document)
    for kind in KINDS:
        found = items(document, kind)
        print(f"\n== {kind}: {len(found)} ==")
        if kind == "journal":
            # The journal grows with every call; the last lines tell what happened most recently.
            shown = found[-JOURNAL_LINES_SHOWN:]
            if len(found) > len(shown):
                print(f"  ... {len(found) - len(shown)} earlier lines (all of them: the JSON form)")
            for item in shown:
                print(f"  {text(kind, item)}")
        else:
            # Grouped by the capability that removes them, in the order they were found.
            owners = []
            for item in found:
                if item.get("owner") not in owners:
                    owners.append(item.get("owner"))
            for owner in owners:
                group = [item for item in found if item.get("owner") == owner]
                print(f"  {capabilities.describe(owner)} ({len(group)}):")
                for item in group:
                    print(f"    {text(kind, item)}")
        for error in errors(document, kind):
            print(f"  ERROR: {error}")
    return 0


def pending_deletions(document):
    return [item.get("source", "").lower() for item in items(document, "pending") if not item.get("target")]


def why_remains(kind, item, capabilities, managed_type, deletions, kept, present=()):
    owner = item.get("owner")
    if owner is None:
        return "not the product's"
    if managed_type in MANAGED_TYPES:
        path = item.get("path", "").lower()
        if item.get("managed") or (kind == "files" and any(other.startswith(path + "\\") for other in kept)):
            return f"kept for the managed product types (4 and 5): product type {managed_type}"
    if not capabilities.built.get(owner, False):
        return f"not yet removed: {capabilities.describe(owner)}"
    # The shell collector's only class key that starts with a full stop is the product's own extension.
    if kind == "registry" and owner == "shell" and item.get("key", "").upper().startswith("HKCR\\."):
        return ("remains: the removal leaves the association of the product's extension when it changed after "
                "the install or the extension is not one the product may own (its log says which)")
    if kind == "services" and item.get("inRegistry") is False:
        return "remains: its registry key is deleted; the service manager lists it until the restart"
    if kind in ("files", "shortcuts"):
        path = item.get("path", "").lower()
        if path in deletions:
            return "remains: pending restart deletion"
        if any(deletion.startswith(path + "\\") for deletion in deletions):
            return "remains: holds files pending restart deletion"
        if item.get("kind") == "folder" and not any(other.startswith(path + "\\") for other in present):
            return "remains: left empty (no removal step takes this folder itself)"
    return "remains"


def diff(before_path, after_path, capabilities):
    before = load(before_path)
    after = load(after_path)
    managed_type = product_type(after, before)
    deletions = pending_deletions(after)
    # Folders that hold a file a managed installation keeps stay with it.
    kept = [item.get("path", "").lower() for item in items(after, "files") if item.get("managed")]
    present = [item.get("path", "").lower() for item in items(after, "files")]
    total_removed = total_remaining = total_added = 0
    for kind in REMOVABLE_KINDS:
        old = {identity(kind, item): item for item in items(before, kind)}
        new = {identity(kind, item): item for item in items(after, kind)}
        removed = [item for key, item in old.items() if key not in new]
        remaining = [item for key, item in new.items() if key in old]
        added = [item for key, item in new.items() if key not in old]
        total_removed += len(removed)
        total_remaining += len(remaining)
        total_added += len(added)
        print(f"\n== {kind}: {len(old)} before, {len(new)} after: {len(removed)} removed, "
              f"{len(remaining)} remain, {len(added)} new ==")
        for item in removed:
            print(f"  removed: {text(kind, item)}")
        for item in remaining:
            print(f"  remains: {text(kind, item)} -- {why_remains(kind, item, capabilities, managed_type, deletions, kept, present)}")
        for item in added:
            if kind == "pending":
                print(f"  new:     {text(kind, item)}  [{capabilities.describe(item.get('owner'))}]")
            else:
                reason = why_remains(kind, item, capabilities, managed_type, deletions, kept, present)
                print(f"  new:     {text(kind, item)} -- {reason}")
        for error in errors(after, kind):
            print(f"  ERROR: {error}")
    journal = len(items(after, "journal")) - len(items(before, "journal"))
    print(f"\n== journal: {max(journal, 0)} new lines ==")
    for line in not_run_here(after, before):
        print(f"\n{line}")
    print(f"\nTotal: {total_removed} removed, {total_remaining} remain, {total_added} new")
    return 0


def pending(path, capabilities):
    document = load(path)
    found = items(document, "pending")
    print(f"== pending restart operations: {len(found)} ==")
    for item in found:
        print(f"  {pending_text(item)}  [{capabilities.describe(item.get('owner'))}]")
    for error in errors(document, "pending"):
        print(f"  ERROR: {error}")
    return 0


def has(path, kind, needle, owner):
    needle = needle.lower()
    for item in items(load(path), kind):
        if owner is not None and item.get("owner") != owner:
            continue
        if needle in json.dumps(item, ensure_ascii=False).lower() or needle in text(kind, item).lower():
            return 0
    return 1


def count(path, kind):
    print(len(items(load(path), kind)))
    return 0


def all_errors(path):
    document = load(path)
    found = [(kind, error) for kind in KINDS for error in errors(document, kind)]
    for kind, error in found:
        print(f"{kind}: {error}")
    return 1 if found else 0


def usage():
    sys.stderr.write(__doc__)
    return 2


def main(arguments):
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "capabilities.tsv")
    if "--capabilities" in arguments:
        at = arguments.index("--capabilities")
        if at + 1 >= len(arguments):
            return usage()
        table = arguments[at + 1]
        del arguments[at:at + 2]
    owner = None
    if "--owner" in arguments:
        at = arguments.index("--owner")
        if at + 1 >= len(arguments):
            return usage()
        owner = arguments[at + 1]
        del arguments[at:at + 2]
    if not arguments:
        return usage()
    command, rest = arguments[0], arguments[1:]
    try:
        if command == "show" and len(rest) == 1:
            return show(rest[0], Capabilities(table))
        if command == "diff" and len(rest) == 2:
            return diff(rest[0], rest[1], Capabilities(table))
        if command == "pending" and len(rest) == 1:
            return pending(rest[0], Capabilities(table))
        if command == "has" and len(rest) == 3 and rest[1] in KINDS:
            return has(rest[0], rest[1], rest[2], owner)
        if command == "count" and len(rest) == 2 and rest[1] in KINDS:
            return count(rest[0], rest[1])
        if command == "errors" and len(rest) == 1:
            return all_errors(rest[0])
    except (OSError, ValueError) as error:
        sys.stderr.write(f"report.py: {error}\n")
        return 2
    return usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
