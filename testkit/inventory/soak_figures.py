#!/usr/bin/env python3
"""Figures of the soak (scripts/soak).

    soak_figures.py CYCLE_DIR
        one line "SERVICES FIREWALL LEFT UNEXPLAINED" from the cycle's three inventories: the product's
        services and firewall rules after the restart, the product's items present after the restart,
        and those of them for which no reason is known
    soak_figures.py --summary SOAK_TSV
        what grew from the first cycle of each product type and path to the last, the failed cycles, and
        the verdict; exit 1 when anything grew or failed
"""
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import removal_report  # noqa: E402
import report  # noqa: E402

# Figures that must not grow from cycle to cycle of the same kind. The hives are compared with a margin:
# Wine keeps its own keys there too (the drive types, the window positions of the run).
GROWTH = ["pend_b", "pend_a", "svc", "fw", "pdata", "prod", "left"]
HIVES = ["sys_kb", "usr_kb"]
HIVE_MARGIN_KB = 16


def cycle_figures(cycle_dir):
    documents = [report.load(os.path.join(cycle_dir, "inventory-%s.json" % stage))
                 for stage in ("installed", "removed", "restarted")]
    capabilities = report.Capabilities(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                    "capabilities.tsv"))
    comparison = removal_report.Comparison(*documents, capabilities)
    restarted = documents[2]
    services = sum(1 for item in report.items(restarted, "services") if item.get("owner"))
    firewall = sum(1 for item in report.items(restarted, "firewall") if item.get("owner"))
    left = [entry for kind in removal_report.KINDS for entry in comparison.items[kind]
            if entry.after_restart and entry.item.get("owner")]
    unexplained = [entry for entry in left if entry.reason == "remains"]
    return services, firewall, len(left), len(unexplained)


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def summary(tsv_path):
    with open(tsv_path, encoding="utf-8") as source:
        rows = list(csv.DictReader(source, delimiter="\t"))
    if not rows:
        print("soak: no cycle ran")
        return 1
    problems = []
    groups = {}
    for row in rows:
        groups.setdefault((row["type"], row["path"]), []).append(row)
        if row["status"] not in ("0", "3010"):
            problems.append("cycle %s: the uninstaller's exit status was %s" % (row["cycle"], row["status"]))
        for column, good in (("canaries", ("ok",)), ("checks", ("ok", "kept")), ("unexpl", ("0",))):
            if row[column] not in good:
                problems.append("cycle %s: %s %s" % (row["cycle"], column, row[column]))
    print("\ngrowth from the first cycle of a kind to its last:")
    for (product_type, path), group in sorted(groups.items()):
        first, last = group[0], group[-1]
        changes = []
        for column in GROWTH + HIVES:
            a, b = number(first[column]), number(last[column])
            if a is None or b is None:
                continue
            grew = b - a
            margin = HIVE_MARGIN_KB if column in HIVES else 0
            if grew > margin:
                problems.append("type %s %s: %s grew from %s to %s over %d cycles" %
                                (product_type, path, column, first[column], last[column], len(group)))
            changes.append("%s %+g" % (column, grew))
        print("  type %s, %s (%d cycles): %s" % (product_type, path, len(group), ", ".join(changes)))
    runs = [number(row["run_s"]) for row in rows if number(row["run_s"]) is not None]
    peaks = [number(row["peak_ws_kb"]) for row in rows if number(row["peak_ws_kb"]) is not None]
    if runs:
        print("uninstaller run: %.2f s to %.2f s" % (min(runs), max(runs)))
    if peaks:
        print("uninstaller peak working set: %d KB to %d KB" % (min(peaks), max(peaks)))
    for problem in problems:
        print("  FAULT: " + problem)
    print("soak: %d cycles, %s" % (len(rows), "no fault" if not problems else "%d faults" % len(problems)))
    return 1 if problems else 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--summary":
        return summary(arguments[1])
    if len(arguments) == 1:
        print("%d %d %d %d" % cycle_figures(arguments[0]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
