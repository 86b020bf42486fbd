#!/usr/bin/env python3
"""Checks one sandbox removal: the step trace, the call journal and the inventories before the removal,
after it and after the restart.

    check_removal.py --product-type N --sandbox DIR --capabilities TSV [--windows xp|7|10]

The sandbox folder holds install.log, trace.txt and inventory-{installed,removed,restarted}.json (see
removal.sh). Everything of a capability that the capabilities file marks as built must be gone after the
restart, except what the managed product types keep on purpose.
"""
import argparse
import json
import os
import sys

STEP_CATEGORY = "26"
STEP_TAG = "{C21A000D-AF59-4BC5-95DD-86A06CD740A4}"

PRODUCT_FOLDER = "C:\\Program Files\\Qelvo"
PRODUCT_KEY = "SOFTWARE\\Vantorr\\Qelvo"
# The uninstaller's file name in the product folder (UNINSTALL_FILE of the path table), and what the
# product's installer leaves beside it for "/install" to delete.
UNINSTALLER = "QvUninst.exe"
INSTALLER_LEFTOVERS = ["unins000.exe", "QVUpdater.exe"]
# The class key of the product's own file extension (EXT_NAME of the script data).
EXTENSION_KEY = "HKCR\\.qvtest"
# The firewall rules' name (PRODUCT_NAME of the script data) and the programs that get rules.
FIREWALL_NAME = "Qelvo Anti-Malware Test"
UPDATE_PROGRAM = PRODUCT_FOLDER + "\\QvUpdSvc.exe"
AGENT_PROGRAM = "C:\\Program Files\\Qelvo QSM\\QsmAgent.exe"
SERVICES = ["QvTestAgentSrv", "QvTestUpdateSrv", "QvTestRealTimeSrv", "QvTestWscHelperSrv"]
# The remote-control folders of the script data, below the agent's folder.
REMOTE_CLIENT_FOLDER = "QvRemoteClientTest"
REMOTE_VIEWER_FOLDER = "QvRemoteViewerTest"
# The driver list of the script data, in the order the driver step removes their keys.
DRIVERS = ["QvTestRealTimeDrv", "QvTestFirewallDrv", "QvTestFirewallNDrv", "QvTestFirewallNmpDrv",
           "QvTestProcessDrv", "QvTestFirewallWfpDrv", "QvTestConstantDrv", "QvTestRealTimeTempDrv"]


class Windows:
    """What the machine's personality changes in what the removal does and where things are."""

    def __init__(self, name):
        self.name = name
        self.xp = name == "xp"
        # The presented version (the inventory's facts) and the workstation query's major version.
        self.version = {"xp": "5.1.2600 Service Pack 3", "7": "6.1.7601 Service Pack 1"}.get(name)
        self.title = {"xp": "XP", "7": "7", "10": "10"}[name]
        # Windows XP keeps the all-users folders in "Documents and Settings\All Users", its application
        # data included; later Windows in "Public" and "ProgramData".
        self.app_data = ("c:\\documents and settings\\all users\\application data\\qelvo\\" if self.xp
                         else "c:\\programdata\\qelvo\\")
        self.common_desktop = "\\all users\\desktop\\" if self.xp else "\\public\\desktop\\"


def expected_trace(product_type, windows):
    """The step lines of one silent removal, in order, with the outcomes the sandbox gives them."""
    agent_kept = product_type in (4, 5)
    lines = [
        "IsParentValidate [Success]",
        "UnInstall()",
        "Delete %s Registry." % PRODUCT_KEY,
        "Unregistry context menu.",
        "Delete boot execute",
        "Delete FeatureBrowserEmulation",
        "KillAllProcess()",
        # The tray is the one resident program the installer starts (the scanner does not run).
        "KillProcess : %s\\qvtray.exe [Success]" % PRODUCT_FOLDER.lower(),
    ]
    # Each service takes its stop message through the connection module and ends. Only the managed
    # product types have an agent service: for the others no service of that name is registered, and the
    # removal leaves a name that names no service of the product's alone.
    if agent_kept:
        lines += ["Stop AgentSrv : QvTestAgentSrv", "Stop AgentSrv Result : Success"]
    lines += [
        "Stop UpdateSrv : QvTestUpdateSrv",
        "Stop UpdateSrv : Success",
        "Stop RealTimeSrv : QvTestRealTimeSrv",
        "Stop RealTimeSrv : Success",
        # The real-time program has ended on its message: no forced end. The Security Center helper
        # service's request writes no line of its own.
        "unInstallSecurityCenter",
        "KillAllProcess(ALL)",
    ]
    # Every product program has ended by now, or is a service that the service removal stops: the second
    # pass finds nothing to end.
    lines += [
        "UninstallFW",
        "DeleteRansomeware Trap",
        "Delete DesktopIcon",
        "Delete StartupIcon",
        "Delete QuickLaunchIcon",
        "Delete ProgramMenu",
        "Delete ControlPanel Info(Registry)",
        "Delete QELVO Info(+Run Info)",
        "unInstallWinFirewall",
        "UnloadRealtimeDriver",
        # Wine's filter manager answers S_OK for any filter name.
        "FilterUnload : QvTestRealTimeDrv [Success]",
        "Remove Service",
    ]
    # The agent service stays for the managed product types, and the others have none ("/install" removes
    # it): only the other three are removed.
    lines += ["ServiceRemove : %s [Success]" % name for name in SERVICES[1:]]
    lines += ["UninstallDriver"]
    lines += ["UninstallDriver : SYSTEM\\CurrentControlSet\\Services\\%s" % name for name in DRIVERS]
    lines += [
        "Remove System32 Qelvo File",
        "TrayRefresh",
        "DeleteProductFile",
        "DeleteAgentSrvFile",
    ]
    return lines


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def workstation_major(inventory):
    """The major version that the machine's workstation query reports, or None."""
    head = (inventory.get("facts", {}).get("workstationVersion") or "").split(".")[0]
    return int(head) if head.isdigit() else None


def item_text(kind, item):
    """A stable identity of an inventory item, for comparing inventories."""
    if kind == "files" or kind == "shortcuts":
        return item.get("path", "").lower()
    if kind == "registry":
        value = item.get("value")
        return (item.get("key", "") + ("\\\\" + value if value is not None else "")).lower()
    if kind == "services":
        return item.get("name", "").lower()
    if kind == "pending":
        return (item.get("source", "") + " -> " + item.get("target", "")).lower()
    return json.dumps(item, sort_keys=True)


def kept_on_purpose(kind, item, product_type, windows):
    """What the removal keeps for the managed product types: the management agent's folders, service and
    service keys, and the configuration files (with the folders that hold them)."""
    if product_type not in (4, 5):
        return False
    if kind in ("services", "registry"):
        return bool(item.get("managed"))
    if kind != "files":
        return False
    path = item.get("path", "").lower()
    if "\\qelvo qsm" in path:
        return True
    # The configuration files are kept where the removal spares them: in the application-data folders.
    name = path.rsplit("\\", 1)[-1]
    return path.startswith(windows.app_data) and name in ("config.dat", "userconfig.dat")


def holds_kept(kind, item, items, product_type, windows):
    """A folder stays when something kept on purpose lies inside it."""
    if kind != "files" or item.get("kind") != "folder":
        return False
    prefix = item.get("path", "").lower().rstrip("\\") + "\\"
    return any(other.get("path", "").lower().startswith(prefix)
               and kept_on_purpose(kind, other, product_type, windows)
               for other in items)


def firewall_entries(inventory):
    """The firewall entries of the inventory as (direction, program in lower case, name): a rule's
    direction is "In" or "Out"; an authorised application (Windows XP) has "allowed"."""
    entries = []
    for item in inventory.get("firewall", []):
        data = item.get("data")
        if not isinstance(data, str):
            continue
        if data.startswith("v2."):
            fields = {}
            for field in data.split("|")[1:]:
                key, _, value = field.partition("=")
                fields.setdefault(key, value)
            entries.append((fields.get("Dir"), fields.get("App", "").lower(), fields.get("Name")))
        else:
            entries.append(("allowed", item.get("name", "").lower(), data.rsplit(":", 1)[-1]))
    return entries


def check_firewall(check, installed, removed, restarted, product_type, firewall_state, firewall_after, windows):
    """The install let the update service (and for the managed types the agent) through the firewall in
    both directions, through the firewall's COM objects; the removal deleted every rule of the product's
    name with one netsh command and, for the managed types, gave the agent it keeps its rules back; the
    firewall service was put back as it was. Windows XP has no rules: the install put the programs on the
    authorised-applications list through XP's COM objects, and the removal takes them off it through netsh,
    one command per program of its list (the agent's entries are only filled when adding, so the agent
    the managed types keep stays on the list)."""
    def rules(programs):
        if windows.xp:
            return sorted(("allowed", program.lower(), FIREWALL_NAME) for program in programs)
        return sorted((direction, program.lower(), FIREWALL_NAME) for program in programs
                      for direction in ("In", "Out"))
    # The rule object of each generation speaks to its own COM objects only.
    com = {item.get("export", "").split(".")[0] for item in installed.get("journal", [])
           if item.get("module", "").lower() == "qvtestfw.dll"}
    wanted_com = "AuthorizedApplications" if windows.xp else "Rules"
    check.expect(wanted_com in com and not (com & {"AuthorizedApplications", "Rules"}) - {wanted_com},
                 "journal: the install used the firewall's COM objects %s, expected %s only" % (sorted(com), wanted_com))
    agent = [AGENT_PROGRAM] if product_type in (4, 5) else []
    expected = rules([UPDATE_PROGRAM] + agent)
    check.expect(sorted(firewall_entries(installed)) == expected,
                 "installed: firewall entries %s, expected %s" % (sorted(firewall_entries(installed)), expected))
    expected = rules(agent)
    check.expect(sorted(firewall_entries(restarted)) == expected,
                 "firewall: after the removal and the restart %s, expected %s"
                 % (sorted(firewall_entries(restarted)), expected))

    # The removal's own lines: from the removal tool's start to the end of the removal (the restart starts
    # the firewall service again when it starts by itself).
    journal = removed.get("journal", [])
    starts = [index for index, item in enumerate(journal)
              if item.get("module") == "RmQelvo_x64.exe" and item.get("export") == "Start"]
    removal_journal = journal[starts[-1]:] if starts else []
    commands = [item.get("args", []) for item in removal_journal
                if item.get("module") == "netsh.exe" and item.get("export") == "Command"]
    wanted = [['advfirewall firewall delete rule name="%s"' % FIREWALL_NAME, "0"]]
    if windows.xp:
        client = "\\%s\\" % REMOTE_CLIENT_FOLDER
        viewer = "\\%s\\" % REMOTE_VIEWER_FOLDER
        programs = [UPDATE_PROGRAM, "", client + "rc40app.exe", client + "rcmgrmon.exe", client + "rcmgrsvc.exe",
                    viewer + "rclogmgr.exe", viewer + "rcviewer.exe"]
        # Only the update service is on the list; netsh answers 1 for the others.
        wanted = [['firewall delete allowedprogram "%s"' % program, "0" if program == UPDATE_PROGRAM else "1"]
                  for program in programs]
    check.expect(commands == wanted, "journal: the removal's netsh commands were %s, expected %s" % (commands, wanted))
    service = [(item.get("export"), item.get("args", [])[:1]) for item in removal_journal
               if item.get("module", "").lower() == "qvtestfwsvc.exe"
               and item.get("export") in ("ServiceStart", "ServiceStop")]
    if firewall_state == "running":
        check.expect(not service, "journal: the firewall service was started or stopped: %s" % service)
    else:
        # Stopped (or disabled) before the removal: started for netsh, then stopped again.
        check.expect([export for export, _ in service] == ["ServiceStart", "ServiceStop"],
                     "journal: the firewall service was not started and stopped again for netsh: %s" % service)
    if firewall_after is not None:
        start = {"running": "auto", "stopped": "auto", "demand": "demand", "disabled": "disabled"}[firewall_state]
        state = "running" if firewall_state == "running" else "stopped"
        check.expect("start=%s state=%s" % (start, state) in firewall_after,
                     "firewall service after the removal: %r, expected start=%s state=%s"
                     % (firewall_after.strip(), start, state))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--product-type", type=int, required=True)
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--capabilities", required=True)
    parser.add_argument("--interactive", action="store_true",
                        help="the removal went through the dialog and its popups")
    parser.add_argument("--windows", default="10", choices=("xp", "7", "10"),
                        help="the sandbox machine's personality")
    parser.add_argument("--firewall-state", default="running",
                        choices=("running", "stopped", "demand", "disabled"),
                        help="the firewall service's state before the removal")
    args = parser.parse_args()
    product_type = args.product_type
    sandbox = args.sandbox
    windows = Windows(args.windows)
    check = Checker()

    built = {}
    with open(args.capabilities, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2:
                built[fields[0]] = fields[1] == "yes"

    installed = load(os.path.join(sandbox, "inventory-installed.json"))
    removed = load(os.path.join(sandbox, "inventory-removed.json"))
    restarted = load(os.path.join(sandbox, "inventory-restarted.json"))

    # The machine presented the personality's Windows, to the inventory and to the workstation query.
    facts = installed.get("facts", {})
    check.expect(facts.get("windows") == windows.title,
                 "installed: the machine presented Windows %r, expected %r" % (facts.get("windows"), windows.title))
    if windows.version is not None:
        check.expect(facts.get("windowsVersion") == windows.version,
                     "installed: the machine presented version %r, expected %r"
                     % (facts.get("windowsVersion"), windows.version))
        check.expect(facts.get("workstationVersion") == windows.version[:3],
                     "installed: the workstation query answered %r, expected %r"
                     % (facts.get("workstationVersion"), windows.version[:3]))

    # Every inventory reads cleanly.
    for name, inventory in (("installed", installed), ("removed", removed), ("restarted", restarted)):
        for kind, items in inventory.items():
            if isinstance(items, list):
                errors = [item for item in items if isinstance(item, dict) and "error" in item]
                check.expect(not errors, "%s inventory: %s reports %s" % (name, kind, errors[:3]))

    # The installation put the product there.
    files = {item_text("files", item) for item in installed.get("files", [])}
    uninstaller = PRODUCT_FOLDER.lower() + "\\" + UNINSTALLER.lower()
    check.expect(uninstaller in files, "installed: no %s in the product folder" % UNINSTALLER)
    # The installer left its leftovers there, and "/install" deleted them.
    with open(os.path.join(sandbox, "install.log"), encoding="utf-8", errors="replace") as f:
        install_log = f.read()
    check.expect("installer leftovers: " + ", ".join(INSTALLER_LEFTOVERS) in install_log,
                 "install.log: the installer did not leave %s" % " and ".join(INSTALLER_LEFTOVERS))
    for name in INSTALLER_LEFTOVERS:
        check.expect(PRODUCT_FOLDER.lower() + "\\" + name.lower() not in files,
                     "installed: the installer's leftover %s is still in the product folder" % name)
    check.expect(PRODUCT_FOLDER.lower() + "\\unins000.dat" in files, "installed: no install record")
    # "/install" ends by telling the report module of the installation.
    installs = [item for item in installed.get("journal", []) if item.get("module", "").lower() == "qvkt.qvm"
                and item.get("export") in ("SendInstallInfo", "Refused")]
    check.expect([item.get("export") for item in installs] == ["SendInstallInfo"],
                 "installed: the report module's install report was %s" % installs)
    registry = installed.get("registry", [])
    check.expect(any(item.get("value") == "RootDir" for item in registry), "installed: no RootDir value")
    # The uninstall entry that "/createcontrol" wrote carries the string module's texts (the sandbox's
    # language is English, so they come from the English skin).
    entry = {item.get("value"): item.get("data") for item in registry
             if item.get("key", "").lower().endswith("\\uninstall\\qelvo_is1") and item.get("value")}
    for value, text in (("DisplayName", "Qelvo"), ("Publisher", "Vantorr Corp."),
                        ("HelpLink", "https://support.vantorr.example/qelvo")):
        check.expect(entry.get(value) == text, "installed: uninstall entry %s is %r, expected %r"
                     % (value, entry.get(value), text))
    # Windows starts the uninstaller from the entry and from the uninstall shortcut: both name it, and it
    # is there.
    check.expect(str(entry.get("UninstallString", "")).lower() == uninstaller,
                 "installed: the uninstall entry starts %r, expected the existing %s"
                 % (entry.get("UninstallString"), uninstaller))
    uninstall_links = [item for item in installed.get("shortcuts", []) if item.get("kind") == "link"
                       and item.get("path", "").lower().endswith("\\uninstall qelvo.lnk")]
    check.expect(len(uninstall_links) == 1 and uninstall_links[0].get("target", "").lower() == uninstaller,
                 "installed: the uninstall shortcut does not start the existing %s: %s"
                 % (uninstaller, uninstall_links))
    names = {item.get("name", "").lower() for item in installed.get("services", [])}
    # Only the managed product types have a management agent.
    for service in SERVICES if product_type in (4, 5) else SERVICES[1:]:
        check.expect(service.lower() in names, "installed: service %s is not registered" % service)

    # The create modes put the product's shortcuts, named by the English skin, on the all-users desktop, at
    # the Start menu's root, in the user's quick-launch bar and in the program menu's nested folder.
    if built.get("shortcuts", False):
        links = {item.get("path", "").lower(): item.get("target", "").lower()
                 for item in installed.get("shortcuts", []) if item.get("kind") == "link"}
        launch = PRODUCT_FOLDER.lower() + "\\qvlaunch.exe"
        for where, ending, target in (
                ("desktop", windows.common_desktop + "qelvo.lnk", launch),
                ("Start menu", "\\start menu\\qelvo.lnk", launch),
                ("quick launch", "\\quick launch\\qelvo.lnk", launch),
                ("program menu", "\\programs\\vantorr\\qelvo\\qelvo.lnk", launch),
                ("program menu", "\\programs\\vantorr\\qelvo\\uninstall qelvo.lnk",
                 PRODUCT_FOLDER.lower() + "\\qvuninst.exe")):
            found = [path for path in links if path.endswith(ending)]
            check.expect(len(found) == 1 and links[found[0]] == target,
                         "installed: %s shortcut *%s -> %s not found (%s)" % (where, ending, target, sorted(links)))

    # "/install" registered the context-menu module (its class and Explorer's handler key with the menu
    # text of the English skin), associated the product's extension and set the browser emulation of
    # Wine's Internet Explorer 11 for the three programs.
    if built.get("shell", False):
        shell = {(item.get("key", "").lower(), item.get("value")): item.get("data") for item in registry
                 if item.get("owner") == "shell"}
        handler = "hkcr\\*\\shellex\\contextmenuhandlers\\qelvo2_free"
        class_id = shell.get((handler, ""))
        expected_shell = [
            ((handler + "\\resource", "ScanMenuText"), "Scan with Qelvo"),
            (("hkcr\\clsid\\%s\\inprocserver32" % str(class_id).lower(), ""),
             PRODUCT_FOLDER + "\\qvshellext.dll"),
            ((EXTENSION_KEY.lower(), ""), "exefile"),
            ((EXTENSION_KEY.lower() + "\\persistenthandler", ""), "{098f2470-bae0-11cd-b579-08002b30bfeb}"),
        ]
        emulation = "hklm\\software\\microsoft\\internet explorer\\main\\featurecontrol\\feature_browser_emulation"
        expected_shell += [((emulation, program), 11001) for program in ("popup.dat", "QvRScan.exe", "Qelvo.exe")]
        check.expect(class_id is not None, "installed: no context-menu handler key with a class")
        for (key, value), data in expected_shell:
            check.expect(shell.get((key, value)) == data, "installed: shell item %s [%s] is %r, expected %r"
                         % (key, value, shell.get((key, value)), data))

    # "/install" recorded the engine-version module's versions in the product key, and the Security Center
    # status that the console host reported only for the free edition (product type 1).
    if built.get("state", False):
        product_values = {item.get("value"): item.get("data") for item in registry
                          if item.get("key", "").lower().endswith("\\vantorr\\qelvo") and item.get("value")}
        for value in ("sever", "sdver", "vever", "vdver", "pever", "pdver", "Product"):
            check.expect(bool(product_values.get(value)), "installed: the product key has no %s value" % value)
        check.expect(("WscAVStatus" in product_values) == (product_type == 1),
                     "installed: WscAVStatus is %s for product type %d"
                     % ("present" if "WscAVStatus" in product_values else "missing", product_type))

    # The step trace: every line from the uninstaller, in the sequence's order.
    trace_path = os.path.join(sandbox, "trace.txt")
    messages, pids = [], set()
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t", 3)
            if not check.expect(len(fields) == 4, "trace: malformed line %r" % line):
                continue
            pid, category, tag, message = fields
            check.expect(category == STEP_CATEGORY, "trace: category %s in %r" % (category, line))
            check.expect(tag.upper() == STEP_TAG, "trace: tag %s in %r" % (tag, line))
            pids.add(pid)
            messages.append(message)
    expected = expected_trace(product_type, windows)
    if args.interactive:
        # The dialog announces itself after the launch-origin check, before the sequence starts.
        expected = expected[:1] + ["QELVO Unisntall"] + expected[1:]
    if messages != expected:
        check.failures.append("trace differs from the expected sequence")
        width = max(len(line) for line in expected + messages + [""])
        for i in range(max(len(expected), len(messages))):
            want = expected[i] if i < len(expected) else ""
            got = messages[i] if i < len(messages) else ""
            mark = "  " if want == got else "!="
            check.failures.append("  %-*s %s %s" % (width, want, mark, got))
    check.expect(len(pids) == 1, "trace: lines from %d processes (%s), expected the uninstaller alone"
                 % (len(pids), ", ".join(sorted(pids))))

    # The call journal: the uninstaller (the process that wrote the trace) used the product's modules.
    uninstaller = next(iter(pids)) if len(pids) == 1 else None
    journal = restarted.get("journal", [])
    if uninstaller is not None:
        calls = [(item.get("module", ""), item.get("export", ""), item.get("args", []))
                 for item in journal if str(item.get("pid")) == uninstaller]
        modules = {module.lower() for module, _, _ in calls}
        for module in ("ptl.qvm", "qvconfig.qvm", "script.dll", "qvpm.qvm", "qvconn.qvm"):
            check.expect(module in modules, "journal: the uninstaller did not use %s" % module)
        recorded = [args for module, export, args in calls
                    if export == "SetDataTypeStr" and args and args[0] == "uninstallMutexName"]
        check.expect(any(len(a) > 1 and a[1].startswith("QelvoTestUninstallMutex") for a in recorded),
                     "journal: the single-instance guard did not record its run name")
        # The guard's clearing at the end is not asked for: by then the removal has taken the
        # configuration module and its stores away with the rest of the product.
        check.expect(any(export == "GetProcesses" for module, export, _ in calls),
                     "journal: the launch-origin check did not ask for the process list")
        # The report module is started, told of the removal and stopped again, each call as it accepts it.
        reports = [(export, args) for module, export, args in calls if module.lower() == "qvkt.qvm"]
        check.expect([export for export, _ in reports] == ["Initialize", "SendUninstallInfo", "Uninitialize"]
                     and reports[2][1] == ["0"],
                     "journal: the report module's calls were %s" % reports)
        if args.interactive:
            # The confirmation stored a four-digit code and the skin module's popup found that same code.
            codes = [a[1] for module, export, a in calls
                     if export == "SetDataTypeStr" and len(a) > 1 and a[0] == "uninstallCapchaData"]
            popups = [a for module, export, a in calls
                      if module.lower() == "qvskin.qvm" and export == "ShowPopup"]
            check.expect(len(codes) == 1 and len(codes[0]) == 4 and codes[0].isdigit(),
                         "journal: no four-digit confirmation code was stored: %s" % codes)
            check.expect([a[0] for a in popups] == ["popup_uninstall_confirm"],
                         "journal: the popups shown were %s" % [a[:1] for a in popups])
            check.expect(bool(popups) and len(popups[0]) > 3 and popups[0][2] == "1" and codes[:1] == popups[0][3:4],
                         "journal: the confirmation popup did not agree with the stored code: %s / %s"
                         % (popups[:1], codes))

    # The install-time modes read their texts through the string module, from the English skin table.
    skins = [item.get("args", []) for item in journal
             if item.get("module", "").lower() == "qvstring.qvm" and item.get("export") == "Initialize_V2"]
    check.expect(any(len(args) > 1 and args[1].lower() == PRODUCT_FOLDER.lower() + "\\config\\skin_en.dat"
                     for args in skins), "journal: the string module was not started with the English skin: %s"
                 % skins[:3])

    # Security Center, the early-launch driver and the product's own firewall: "/install" withdrew an
    # earlier registration and registered the product through the console host (the free edition without
    # its firewall part), installed the early-launch driver and the helper's protected service with the
    # English skin's texts; the removal withdrew the registration, asked the helper service to let go,
    # and removed the firewall module's firewall and the early-launch driver.
    if built.get("securitycenter", False):
        def entries(items):
            return [(item.get("module", "").lower(), item.get("export", ""), item.get("args", []))
                    for item in items]
        install_calls = entries(installed.get("journal", []))
        removal_calls = entries(restarted.get("journal", []))[len(install_calls):]
        suffix = "NoFW" if product_type == 1 else ""
        commands = [a[0] for m, e, a in install_calls if m == "qvconhost.exe" and e == "Command" and a]
        check.expect([c for c in commands if "WSC" in c] == ["/deleteWSC", "/createWSC" + suffix],
                     "journal: the install's Security Center commands were %s" % commands)
        # The early-launch driver and the helper's protected service are set up only on Windows 10 and
        # later, which the uninstaller learns from the workstation query; the sandbox's Wine answers it
        # with the version it presents to a program that declares no newer Windows (6.2).
        major = workstation_major(installed)
        check.expect(major is not None, "installed: the inventory does not know the workstation's version")
        windows10 = major is not None and major >= 10
        elam_set_up = any(m == "qvelamctl.dll" and e == "Install" and len(a) == 2
                          and a[1].lower() == PRODUCT_FOLDER.lower() + "\\realtimewatch\\qvelam.sys"
                          for m, e, a in install_calls)
        check.expect(elam_set_up == windows10, "journal: the install %s the early-launch driver on %s"
                     % ("set up" if elam_set_up else "did not set up", installed["facts"].get("workstationVersion")))
        protected = any(m == "qvwsc140.qvm" and e == "InstallProtectedService"
                        and a[:2] == ["QvTestWscHelperSrv", "Qelvo Security Center Helper"]
                        and len(a) == 4 and a[3].lower() == PRODUCT_FOLDER.lower() + "\\qvwssvc.exe"
                        for m, e, a in install_calls)
        check.expect(protected == windows10, "journal: the install %s the helper's protected service on %s"
                     % ("registered" if protected else "did not register",
                        installed["facts"].get("workstationVersion")))
        commands = [a[0] for m, e, a in removal_calls if m == "qvconhost.exe" and e == "Command" and a]
        check.expect(commands == ["/deleteWSC" + suffix],
                     "journal: the removal's console host commands were %s" % commands)
        firewall = [e for m, e, a in removal_calls if m == "qvfwctl.qvm"]
        check.expect(firewall == ["UninstInitialize", "UninstallFW", "UninstUninitialize"],
                     "journal: the firewall module was called %s" % firewall)
        elam = [e for m, e, a in removal_calls if m == "qvelamctl.dll"]
        check.expect(elam == ["DrlElamControlGetInstance", "Uninstall"],
                     "journal: the early-launch library was called %s" % elam)
        check.expect(any(m == "qvwsc140.qvm" and e == "IsSupportedOS" for m, e, a in removal_calls),
                     "journal: the removal did not ask the Security Center helper module")
        # The helper service is asked to let go through the connection module where its module supports
        # the system; on Windows XP, whose Security Center has no interface for it, the removal asks
        # nothing and the service removal stops it.
        helper = SERVICES[3]
        requests = [a for m, e, a in removal_calls if m == "qvconn.qvm" and e == "ServiceRequest" and helper in a]
        check.expect(bool(requests) != windows.xp, "journal: the removal %s the helper service on Windows %s"
                     % ("asked" if requests else "did not ask", windows.title))
        stopped = [(e, a) for m, e, a in removal_calls if m == "qvwssvc.exe" and e in ("ConnMessage", "ServiceControl")]
        wanted_stop = "ServiceControl" if windows.xp else "ConnMessage"
        check.expect([e for e, _ in stopped] == [wanted_stop],
                     "journal: the helper service was stopped by %s, expected %s" % (stopped, wanted_stop))

    if built.get("integration", False):
        after_path = os.path.join(sandbox, "firewall-after.txt")
        firewall_after = open(after_path, encoding="utf-8").read() if os.path.exists(after_path) else None
        check_firewall(check, installed, removed, restarted, product_type, args.firewall_state, firewall_after,
                       windows)

    # Everything of a built capability is gone after the restart, apart from what is kept on purpose;
    # what no built capability removes is still there. (The firewall's entries are checked above: a rule
    # made again has a new id.)
    for kind in ("files", "registry", "services", "shortcuts"):
        before = installed.get(kind, [])
        after = {item_text(kind, item) for item in restarted.get(kind, [])}
        for item in before:
            owner = item.get("owner", "")
            identity = item_text(kind, item)
            present = identity in after
            if built.get(owner, False):
                if identity == PRODUCT_FOLDER.lower() and present:
                    # No step removes the product folder itself; it must at least be empty.
                    inside = [i for i in after if i.startswith(identity + "\\")]
                    check.expect(not inside, "files: the product folder still holds %s" % inside[:5])
                elif (kept_on_purpose(kind, item, product_type, windows)
                      or holds_kept(kind, item, before, product_type, windows)):
                    check.expect(present, "%s: %s should be kept for product type %d" % (kind, identity, product_type))
                else:
                    check.expect(not present, "%s: %s survived the removal and the restart (owner %s)"
                                 % (kind, identity, owner))
    # The product's programs and services have ended by the end of the removal.
    if built.get("processes", False):
        running = [item.get("path") for item in removed.get("processes", []) if item.get("owner") == "processes"]
        check.expect(not running, "processes: still running after the removal: %s" % running[:5])
    # A service or driver that outlives the removal is only in the service manager's memory: its registry
    # key is gone, so the restart drops it.
    if built.get("services", False):
        held = [item.get("name") for item in removed.get("services", [])
                if item.get("owner") == "services" and not kept_on_purpose("services", item, product_type, windows)
                and item.get("inRegistry") is not False]
        check.expect(not held, "services: still in the registry after the removal: %s" % held[:5])
    check.expect(not restarted.get("pending"), "pending: operations left after the restart: %s"
                 % [item_text("pending", p) for p in restarted.get("pending", [])][:5])
    if built.get("self", False):
        # Start-up starts the path module more than once; the removal still deletes ptl.qvm itself before
        # it ends, rather than leaving it to the restart.
        path_module = PRODUCT_FOLDER.lower() + "\\ptl.qvm"
        check.expect(path_module not in {item_text("files", item) for item in removed.get("files", [])},
                     "path module: ptl.qvm is still in the product folder after the removal")
        check.expect(not [p for p in removed.get("pending", []) if "ptl.qvm" in item_text("pending", p)],
                     "path module: ptl.qvm was left to the restart")
        remaining = {item_text("files", item) for item in restarted.get("files", [])}
        for name in (UNINSTALLER.lower(), "unins000.bat", "ptl.qvm"):
            check.expect(PRODUCT_FOLDER.lower() + "\\" + name not in remaining,
                         "self-removal: %s is still in the product folder" % name)

    if check.failures:
        print("check_removal: %d problems" % len(check.failures))
        for failure in check.failures:
            print("  " + failure)
        return 1
    print("check_removal: trace (%d lines), journal and inventories as expected for product type %d"
          % (len(messages), product_type))
    return 0


if __name__ == "__main__":
    sys.exit(main())
