#!/usr/bin/env python3
"""A removal on a sandbox machine for a person: what was installed, what the uninstaller removed, what
waited for the restart and what the restart removed, what remains and why, the step trace with its times
and the user's own things (canaries).

    removal_report.py counts INVENTORY
        one line per kind: how many items the inventory holds
    removal_report.py summary INSTALLED REMOVED RESTARTED [--canaries CHECKED_JSON]
        the summary table per kind, and what remains with the reason
    removal_report.py html INSTALLED REMOVED RESTARTED --out FILE [--trace FILE] [--canaries CHECKED_JSON]
                           [--removal-log FILE] [--title TEXT]
        one self-contained page (no external assets) with all of it; the page carries its data (the three
        inventories as the inventory program wrote them, the trace and the canaries) in a JSON block
        <script type="application/json" id="qv-report-data">

INSTALLED, REMOVED and RESTARTED are qv_inventory.exe documents taken after the install, after the
removal and after the restart. The canaries file is what "canaries.py check" writes (canaries-checked.json).
"""

import datetime
import html
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402
import trace_lines  # noqa: E402

# The kinds of items a removal takes away, in the order they are shown.
KINDS = ["files", "registry", "services", "shortcuts", "firewall", "processes"]
KIND_NAMES = {"files": "Files and folders", "registry": "Registry keys and values", "services":
              "Services and drivers", "shortcuts": "Shortcuts", "firewall": "Firewall rules",
              "processes": "Running programs"}

WINE_OWNERSHIP_NOTE = (
    "Wine reports every file as owned by its own user, so on a sandbox machine the uninstaller leaves "
    "nothing to the restart: it schedules a restart-time deletion only where nobody but the administrators "
    "controls the path (README, \"Deleting where others can write\").")


def key_text(kind, item):
    """The item's identity as text, the same in every inventory."""
    return json.dumps(report.identity(kind, item), ensure_ascii=False)


class Item:
    def __init__(self, kind, key, item):
        self.kind = kind
        self.key = key
        self.item = item
        self.installed = False
        self.after_removal = False
        self.after_restart = False
        self.pending = False
        self.reason = ""

    @property
    def state(self):
        if not self.installed:
            return "new" if (self.after_removal or self.after_restart) else "removed"
        if self.after_restart:
            return "remains"
        if self.after_removal:
            return "removed by the restart"
        return "removed"

    def presence(self, present):
        return "present" if present else "gone"


class Comparison:
    """The items of the three inventories, each with where it was seen."""

    def __init__(self, installed, removed, restarted, capabilities):
        self.installed = installed
        self.removed = removed
        self.restarted = restarted
        self.capabilities = capabilities
        self.product_type = report.product_type(installed, removed, restarted)
        self.items = {kind: [] for kind in KINDS}
        deletions = report.pending_deletions(removed)
        for kind in KINDS:
            found = {}
            for stage, document in (("installed", installed), ("after_removal", removed),
                                    ("after_restart", restarted)):
                for item in report.items(document, kind):
                    key = key_text(kind, item)
                    if key not in found:
                        found[key] = Item(kind, key, item)
                        self.items[kind].append(found[key])
                    setattr(found[key], stage, True)
            kept = [i.get("path", "").lower() for i in report.items(restarted, "files") if i.get("managed")]
            present = [i.get("path", "").lower() for i in report.items(restarted, "files")]
            for entry in self.items[kind]:
                path = entry.item.get("path", "").lower()
                entry.pending = entry.after_removal and (
                    path in deletions or any(d.startswith(path + "\\") for d in deletions)) if path else False
                if entry.after_restart:
                    entry.reason = report.why_remains(kind, entry.item, capabilities, self.product_type,
                                                      report.pending_deletions(restarted), kept, present)

    def counts(self, kind):
        entries = self.items[kind]
        installed = [e for e in entries if e.installed]
        return {
            "installed": len(installed),
            "removed": sum(1 for e in installed if not e.after_removal),
            "pending": sum(1 for e in installed if e.after_removal and e.pending),
            "by_restart": sum(1 for e in installed if e.after_removal and not e.after_restart),
            "remaining": sum(1 for e in installed if e.after_restart),
            "new": sum(1 for e in entries if not e.installed and e.after_restart),
        }

    def remaining(self):
        """(kind, item text, reason) of everything present after the restart."""
        result = []
        for kind in KINDS:
            for entry in self.items[kind]:
                if entry.after_restart:
                    result.append((kind, report.text(kind, entry.item), entry.reason))
        return result

    def pending_operations(self):
        return (len(report.items(self.removed, "pending")), len(report.items(self.restarted, "pending")))


def load_canaries(path):
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as source:
        return json.load(source)


def canary_line(canaries):
    if canaries is None:
        return "canaries: not checked"
    damaged = [c for c in canaries.get("canaries", []) if c.get("state") != "intact"]
    total = len(canaries.get("canaries", []))
    if damaged:
        return "canaries: %d of %d damaged" % (len(damaged), total)
    return "canaries: all %d intact" % total


def print_counts(path):
    document = report.load(path)
    widths = max(len(KIND_NAMES[kind]) for kind in KINDS)
    for kind in KINDS:
        print(f"  {KIND_NAMES[kind]:<{widths}}  {len(report.items(document, kind)):>5}")
    problems = [f"{kind}: {error}" for kind in KINDS for error in report.errors(document, kind)]
    for problem in problems:
        print(f"  ERROR {problem}")
    return 0


def print_summary(comparison, canaries):
    print("  the machine: " + windows_text(comparison.installed.get("facts", {})))
    headings = ["", "installed", "removed", "pending restart", "removed by restart", "remaining"]
    rows = []
    for kind in KINDS:
        c = comparison.counts(kind)
        rows.append([KIND_NAMES[kind], c["installed"], c["removed"], c["pending"], c["by_restart"],
                     c["remaining"]])
    widths = [max(len(str(row[i])) for row in rows + [headings]) for i in range(len(headings))]
    line = "  " + "  ".join(str(h).rjust(w) if i else str(h).ljust(w) for i, (h, w) in enumerate(zip(headings, widths)))
    print(line)
    print("  " + "  ".join("-" * w for w in widths))
    for row in rows:
        print("  " + "  ".join(str(v).rjust(w) if i else str(v).ljust(w) for i, (v, w) in enumerate(zip(row, widths))))
    before, after = comparison.pending_operations()
    print(f"\n  restart-time operations: {before} scheduled by the removal, {after} left after the restart")
    if before == 0:
        print("  (" + WINE_OWNERSHIP_NOTE + ")")
    remaining = comparison.remaining()
    if remaining:
        print(f"\n  remaining after the restart ({len(remaining)}), by reason:")
        by_reason = {}
        for kind, text, reason in remaining:
            by_reason.setdefault(reason, []).append((kind, text))
        for reason, entries in sorted(by_reason.items(), key=lambda pair: -len(pair[1])):
            print(f"    {reason} ({len(entries)}):")
            for kind, text in entries[:6]:
                print(f"      {text}")
            if len(entries) > 6:
                print(f"      ... {len(entries) - 6} more (all of them: the report page)")
    print("\n  " + canary_line(canaries))
    return 0


# ---- the page ----

STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 1200px; color: #1d2330; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ccd; }
table { border-collapse: collapse; width: 100%; margin: .5em 0; }
th, td { border: 1px solid #d8dbe3; padding: 3px 7px; text-align: left; vertical-align: top; }
th { background: #eef0f5; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.removed td.s, tr.removed-by-the-restart td.s { color: #1b6e2b; }
tr.remains td.s { color: #8a5a00; } tr.new td.s { color: #40509a; }
td.t { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
.note { background: #f6f3e4; border-left: 4px solid #c9b45c; padding: .5em .8em; }
.bad { color: #a11; font-weight: bold; } .good { color: #1b6e2b; font-weight: bold; }
details { margin: .3em 0; } summary { cursor: pointer; font-weight: 600; }
"""


def esc(value):
    return html.escape(str(value), quote=True)


def trace_rows(trace_path, removal_log):
    """(offset seconds or None, duration seconds or None, message) per step line."""
    if not trace_path or not os.path.exists(trace_path):
        return []
    lines = [parsed for _, parsed in trace_lines.read(trace_path) if parsed is not None]
    ended = None
    if removal_log and os.path.exists(removal_log):
        with open(removal_log, encoding="utf-8", errors="replace") as log:
            for line in log:
                if "the uninstaller ran from" in line:
                    ended = trace_lines.parse_time(line.split(" to ")[1].split(" ")[0])
    rows = []
    first = lines[0].time if lines and lines[0].time else None
    for index, line in enumerate(lines):
        if line.time is None or first is None:
            rows.append((None, None, line.message))
            continue
        following = lines[index + 1].time if index + 1 < len(lines) else ended
        duration = (following - line.time).total_seconds() if following else None
        rows.append(((line.time - first).total_seconds(), duration, line.message))
    return rows


def windows_text(facts):
    """Which Windows the machine presented (the sandbox's personality) and what the uninstaller's
    workstation query answered."""
    parts = []
    if facts.get("windows"):
        parts.append("Windows %s" % facts["windows"])
    if facts.get("windowsVersion"):
        parts.append("(%s)" % facts["windowsVersion"])
    if facts.get("workstationVersion"):
        parts.append("- the workstation query answers %s" % facts["workstationVersion"])
    return " ".join(parts) or "not recorded"


def page(comparison, trace_path, canaries, removal_log, title):
    data = {"installed": comparison.installed, "removed": comparison.removed, "restarted": comparison.restarted,
            "trace": [raw for raw, _ in trace_lines.read(trace_path)] if trace_path and os.path.exists(trace_path)
            else [], "canaries": canaries}
    facts = comparison.installed.get("facts", {})
    out = ["<!DOCTYPE html>", "<html lang=\"en\"><head><meta charset=\"utf-8\">",
           f"<title>{esc(title)}</title><style>{STYLE}</style></head><body>", f"<h1>{esc(title)}</h1>"]
    out.append("<p>Product type %s, product folder %s; the machine's Windows: %s. Page made %s.</p>" % (
        esc(comparison.product_type), esc(facts.get("productFolder", "")), esc(windows_text(facts)),
        esc(datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))))

    out.append("<h2>Summary</h2><table><tr><th></th><th>installed</th><th>removed</th><th>pending the restart"
               "</th><th>removed by the restart</th><th>remaining</th></tr>")
    for kind in KINDS:
        c = comparison.counts(kind)
        out.append("<tr><td>%s</td>%s</tr>" % (esc(KIND_NAMES[kind]), "".join(
            f"<td class=\"n\">{c[key]}</td>" for key in ("installed", "removed", "pending", "by_restart",
                                                        "remaining"))))
    out.append("</table>")
    before, after = comparison.pending_operations()
    out.append(f"<p>Restart-time operations: {before} scheduled by the removal, {after} left after the restart.</p>")
    if before == 0:
        out.append(f"<p class=\"note\">{esc(WINE_OWNERSHIP_NOTE)}</p>")
    line = canary_line(canaries)
    out.append("<p class=\"%s\">%s</p>" % ("good" if "intact" in line else "bad", esc(line.capitalize())))

    remaining = comparison.remaining()
    out.append(f"<h2>What remains after the restart ({len(remaining)})</h2>")
    if remaining:
        out.append("<table><tr><th>kind</th><th>item</th><th>why</th></tr>")
        for kind, text, reason in remaining:
            out.append(f"<tr><td>{esc(kind)}</td><td class=\"t\">{esc(text)}</td><td>{esc(reason)}</td></tr>")
        out.append("</table>")
    else:
        out.append("<p>Nothing of the product.</p>")

    out.append("<h2>Every item</h2><p>Each item with its state at install, after the removal and after the "
               "restart.</p>")
    for kind in KINDS:
        entries = comparison.items[kind]
        out.append(f"<details open><summary>{esc(KIND_NAMES[kind])} ({len(entries)})</summary>")
        out.append("<table><tr><th>item</th><th>owner</th><th>at install</th><th>after removal</th>"
                   "<th>after restart</th><th>state</th><th>why it remains</th></tr>")
        for entry in entries:
            state = entry.state
            out.append(
                "<tr class=\"%s\" data-kind=\"%s\" data-key=\"%s\" data-installed=\"%s\" data-removed=\"%s\" "
                "data-restarted=\"%s\" data-state=\"%s\"><td class=\"t\">%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                "<td class=\"s\">%s</td><td>%s</td></tr>" % (
                    esc(state.replace(" ", "-")), esc(kind), esc(entry.key),
                    entry.presence(entry.installed), entry.presence(entry.after_removal),
                    entry.presence(entry.after_restart), esc(state), esc(report.text(kind, entry.item)),
                    esc(comparison.capabilities.describe(entry.item.get("owner"))),
                    entry.presence(entry.installed), entry.presence(entry.after_removal)
                    + (" (pending the restart)" if entry.pending else ""),
                    entry.presence(entry.after_restart), esc(state), esc(entry.reason)))
        out.append("</table></details>")

    rows = trace_rows(trace_path, removal_log)
    out.append(f"<h2>Step trace ({len(rows)} lines)</h2>")
    if rows:
        out.append("<table><tr><th>at (s)</th><th>took (s)</th><th>step</th></tr>")
        for offset, duration, message in rows:
            out.append("<tr><td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"t\">%s</td></tr>" % (
                "" if offset is None else f"{offset:.3f}", "" if duration is None else f"{duration:.3f}",
                esc(message)))
        out.append("</table>")

    out.append("<h2>The user's own things (canaries)</h2>")
    if canaries:
        out.append("<table><tr><th>canary</th><th>state</th><th>detail</th></tr>")
        for canary in canaries.get("canaries", []):
            out.append("<tr><td class=\"t\">%s</td><td class=\"%s\">%s</td><td>%s</td></tr>" % (
                esc(canary.get("what")), "good" if canary.get("state") == "intact" else "bad",
                esc(canary.get("state")), esc(canary.get("detail", ""))))
        out.append("</table>")
    else:
        out.append("<p>Not checked.</p>")

    # The data the page shows, for tools: "</" cannot end the block early.
    block = json.dumps(data, ensure_ascii=False).replace("</", "<\\/")
    out.append(f"<script type=\"application/json\" id=\"qv-report-data\">{block}</script>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def option(arguments, name, default=None):
    if name in arguments:
        at = arguments.index(name)
        if at + 1 >= len(arguments):
            raise ValueError(f"{name} needs a value")
        value = arguments[at + 1]
        del arguments[at:at + 2]
        return value
    return default


def main(arguments):
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    table = option(arguments, "--capabilities",
                   os.path.join(os.path.dirname(os.path.abspath(__file__)), "capabilities.tsv"))
    canaries = load_canaries(option(arguments, "--canaries"))
    trace_path = option(arguments, "--trace")
    removal_log = option(arguments, "--removal-log")
    out_path = option(arguments, "--out")
    title = option(arguments, "--title", "Qelvo removal on a sandbox machine")
    if len(arguments) == 2 and arguments[0] == "counts":
        return print_counts(arguments[1])
    if len(arguments) == 4 and arguments[0] in ("summary", "html"):
        comparison = Comparison(report.load(arguments[1]), report.load(arguments[2]), report.load(arguments[3]),
                                report.Capabilities(table))
        if arguments[0] == "summary":
            return print_summary(comparison, canaries)
        if not out_path:
            raise ValueError("html needs --out FILE")
        with open(out_path, "w", encoding="utf-8") as target:
            target.write(page(comparison, trace_path, canaries, removal_log, title))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError) as error:
        sys.stderr.write(f"removal_report.py: {error}\n")
        sys.exit(2)
