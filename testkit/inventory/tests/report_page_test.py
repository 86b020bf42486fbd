#!/usr/bin/env python3
"""The removal report's page: one self-contained file that carries the three inventories it was made from
(the inventory program's JSON, unchanged), and shows every item of them with its state at install, after
the removal and after the restart; the step trace with its times; the canaries.

    report_page_test.py REMOVAL_REPORT_PY FIXTURE_DIR
"""
import html.parser
import json
import os
import subprocess
import sys
import tempfile


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows = []
        self.data = None
        self.external = []
        self._in_data = False
        self._text = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "tr" and "data-kind" in attributes:
            self.rows.append(attributes)
        if tag == "script" and attributes.get("id") == "qv-report-data":
            self._in_data = True
        for name in ("src", "href"):
            if name in attributes:
                self.external.append((tag, attributes[name]))
        if tag in ("link", "img", "iframe"):
            self.external.append((tag, attributes))

    def handle_endtag(self, tag):
        if tag == "script" and self._in_data:
            self.data = json.loads("".join(self._text))
            self._in_data = False

    def handle_data(self, data):
        if self._in_data:
            self._text.append(data)


def main(arguments):
    script, fixtures = arguments
    sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
    import report  # noqa: E402 -- the inventory's own identity of an item

    names = ("installed", "removed", "restarted")
    paths = [os.path.join(fixtures, name + ".json") for name in names]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "report.html")
        subprocess.run([sys.executable, script, "html", *paths, "--out", out,
                        "--trace", os.path.join(fixtures, "trace.txt"),
                        "--removal-log", os.path.join(fixtures, "remove.log"),
                        "--canaries", os.path.join(fixtures, "canaries-checked.json")], check=True)
        with open(out, encoding="utf-8") as source:
            text = source.read()
    page = Page()
    page.feed(text)

    if page.external:
        failures.append("the page refers to something outside it: %s" % page.external)
    if "url(" in text:
        failures.append("the page's style refers to something outside it")
    if page.data is None:
        failures.append("the page carries no data block")
        page.data = {}

    # The page carries the inventories exactly as the inventory program wrote them.
    inventories = []
    for name, path in zip(names, paths):
        with open(path, encoding="utf-8") as source:
            inventory = json.load(source)
        inventories.append(inventory)
        if page.data.get(name) != inventory:
            failures.append("the page's %s inventory differs from %s" % (name, path))
    if len(page.data.get("trace", [])) != 2:
        failures.append("the page's data holds %d trace lines, expected 2" % len(page.data.get("trace", [])))

    # Every item of every inventory appears once, with where it was seen.
    rows = {}
    for row in page.rows:
        key = (row["data-kind"], row["data-key"])
        if key in rows:
            failures.append("item shown twice: %s" % (key,))
        rows[key] = row
    for inventory in inventories:
        for kind in ("files", "registry", "services", "shortcuts", "firewall", "processes"):
            for item in inventory.get(kind, []):
                if "error" in item:
                    continue
                key = (kind, json.dumps(report.identity(kind, item), ensure_ascii=False))
                row = rows.get(key)
                if row is None:
                    failures.append("not on the page: %s %s" % key)
                    continue
                seen = []
                for stage, document in zip(("data-installed", "data-removed", "data-restarted"), inventories):
                    present = any(report.identity(kind, other) == report.identity(kind, item)
                                  for other in document.get(kind, []) if "error" not in other)
                    seen.append(present)
                    if row.get(stage) != ("present" if present else "gone"):
                        failures.append("%s %s: %s is %s, expected %s" % (kind, key[1], stage, row.get(stage),
                                                                        "present" if present else "gone"))
                installed, removed, restarted = seen
                state = ("remains" if restarted else "removed by the restart" if removed else "removed") \
                    if installed else "new"
                if row.get("data-state") != state:
                    failures.append("%s %s: state %s, expected %s" % (kind, key[1], row.get("data-state"), state))
    # A rule made again under a new id is the same rule: the agent's kept rule is one row, present throughout.
    agent = [row for row in page.rows if row["data-kind"] == "firewall" and "qsmagent" in row["data-key"].lower()]
    if len(agent) != 1 or agent[0].get("data-restarted") != "present":
        failures.append("the agent's firewall rule: %s" % agent)
    # Text from the data cannot end the data block (the block read back above) or make markup.
    shown = text[:text.find('id="qv-report-data"')]
    if "<b>" in shown or "&lt;b&gt;" not in shown:
        failures.append("an item's text was written as markup")
    for expected in ("1.250", "0.650", "canaries: 1 of 2 damaged", "What remains after the restart"):
        if expected.lower() not in text.lower():
            failures.append("the page does not say %r" % expected)

    for failure in failures:
        print("report_page_test: " + failure)
    if not failures:
        print("report_page_test: %d rows, data block and self-containment as expected" % len(page.rows))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
