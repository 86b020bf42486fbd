"""The fault matrix's rows, as data: what is planted on a sandbox machine, what the removal should do about
it, and what may stay behind. faults.py runs them; nothing here runs anything.

A machine is one sandbox with the stand-in product installed (product type 1, or the machine's
"product_type") and the canaries planted. Its rows run in order on it. A row whose removal is refused must
leave the product as it was installed, so several of them share a machine; their planted faults are put
back after each. The last row of a machine is the one that lets the removal run to its end, followed by
the restart.

Plant actions (paths below the product folder unless they start with a drive):
    ("missing", PATH)                  the file is moved out of the machine
    ("tampered", PATH)                 one byte of its DOS stub changed after signing (the signature breaks,
                                       the file still loads)
    ("variant", PATH, BUILD_PATH)      replaced by a test variant of the build tree (an unsigned module)
    ("content", PATH, BYTES, WORDS)    the file written anew with BYTES (WORDS say what they are)
    ("foreign", PATH)                  its signature replaced by one of a company the product does not know
    ("record-lines", SECTION, LINES)   lines appended to a section of the install record unins000.dat
    ("record-bytes", SIZE)             the install record replaced by SIZE bytes that are no text
    ("record-huge", SIZE)              the install record's sections followed by SIZE bytes of comment lines
    ("decoy", WINDOWS_PATH)            a file of the user's that the row's lines point at: it must survive
    ("read-only", PATH)                the file gets the read-only attribute
    ("key-denied", KEY)                the machine key KEY denies every right to the administrators and
                                       everyone (testkit's protect_key.exe); only on a removal's last row
    ("refused-init", MODULE)           the stand-in module file MODULE (e.g. "qvconn.qvm") answers its
                                       initialisation with 0
    ("stubborn-service", NAME)         the stand-in service NAME ignores its stop control and stop messages
    ("held", PATH)                     a program of the user's holds the file open without sharing until
                                       the restart (testkit's hold_file.exe)
    ("running", PATH)                  a resident program of the product is started and runs until ended

Tokens: None is the proper token (the day after the engine database's date); ("text", T) passes T as it
is; ("date", YYYYMMDD) and ("machine", ID) make a token with qvtool for that date, or for another
machine's identifier with the proper date.

"launcher": "cmd" starts the uninstaller from a batch file through cmd.exe instead of the removal tool (no
trace viewer then); the batch prints the status as the removal tool does.

"dialog": True runs the removal through the dialog path (scripts/sandbox remove --interactive): the user
starts the uninstaller without a token and agrees in the confirmation popup; no token may be given.

"second": a second uninstaller started while this row's removal runs, once a step trace line matches the
pattern; it must end with the status given and change nothing.

"kept": (KIND, REGEX, WORDS) for items that must still be there after the restart (an inventory item of
that kind whose identity matches); "present" the same right after the removal.

"unused": (MODULE, WORDS) for modules the uninstaller must not have called (the call journal).

"calls": (MODULE, EXPORTS, WORDS): the exports of MODULE that the uninstaller called, exactly and in order
(the call journal; a stand-in's refusal is journalled as "Refused").

"gone": (REGEX, WORDS) for items that must be gone right after the removal (matched as pins are).

"waits": (START, END, SECONDS, WORDS): the time from the first step trace line matching START to the next
matching END must stay within SECONDS.

Pins: (REGEX, WHY) for items of the product that may stay after the restart, matched against the item's
identity in lower case (a file's path, a key with "\\\\" and its value name, a service's name). Every row
may leave the empty product folder (BASELINE_PINS); a machine's "pins" hold for each of its rows (a
managed installation keeps its management agent: MANAGED_KEPT_PINS). A reason that starts with "GAP:"
names a leftover that the removal could avoid and does not: the summary lists those apart.
"""

PRODUCT = "c:\\program files\\qelvo"

# What every sandbox removal leaves: Wine reports the drive's root as owned by a user, so the uninstaller
# does not leave the empty product folder to the restart (on Windows it goes with the restart).
BASELINE_PINS = [
    (r"c:\\program files\\qelvo", "the product folder itself, empty: on Windows it goes at the restart; Wine "
     "reports the drive root as owned by a user, so the uninstaller leaves nothing to the restart there"),
]

REFUSED_STATUS = (1603,)
REMOVED_STATUS = (0, 3010)
# The whole run of a removal that meets no wait (a few seconds here), with room for a slow machine.
PLAIN_BOUND_S = 60
# A program that does not end when asked is waited for ten pauses of a second before it is ended.
FORCED_END_BOUND_S = PLAIN_BOUND_S + 25
# The forced end's wait itself: ten pauses of a second and the walks between them.
FORCED_END_WAIT_S = 13

# A line of more than 32,767 characters: longer than any path Windows accepts.
LONG_LINE = "Long" + "\\x" * 16500

# The configuration stores corrupted three ways (on product types 1 and 4).
CORRUPTED_CONFIG_STORES = [
    ("content", "Config\\qvconfig_config.dat", bytes(range(256)) * 3, "768 bytes of noise"),
    ("content", "Config\\qvconfig_agentinfo.dat", b"\x00" * 100, "100 NUL bytes"),
    ("content", "Config\\qvconfig_userinfo.dat", b"[UserInfo]\r\nname=", "a store cut short"),
]

# What a removal of a managed installation (product types 4 and 5) keeps on purpose: the management
# agent (its service and service key, program, data folder and firewall entries) and the product's
# configuration files in the application-data folder, with the folders that hold them.
MANAGED_KEPT_PINS = [
    (r"c:\\program files\\qelvo qsm(\\.*)?", "the management agent's program, kept on a managed installation"),
    (r"c:\\programdata\\qelvo qsm(\\.*)?", "the management agent's data, kept on a managed installation"),
    (r"(hklm\\system\\currentcontrolset\\services\\)?qvtestagentsrv(\\.*)?",
     "the management agent's service, kept on a managed installation"),
    (r".*\|app=c:\\program files\\qelvo qsm\\qsmagent\.exe\|.*",
     "the management agent's firewall entries, given back on a managed installation"),
    (r"c:\\programdata\\qelvo(\\config(\\(user)?config\.dat)?)?",
     "the configuration files a managed installation keeps, with their folders"),
]
# What must still be there after the restart of a managed installation's removal.
MANAGED_KEPT = [
    ("services", r"qvtestagentsrv", "the management agent's service"),
    ("files", r"c:\\program files\\qelvo qsm\\qsmagent\.exe", "the management agent's program"),
    ("firewall", r".*\|dir=in\|.*\|app=c:\\program files\\qelvo qsm\\qsmagent\.exe\|.*",
     "the agent's inbound firewall entry"),
    ("firewall", r".*\|dir=out\|.*\|app=c:\\program files\\qelvo qsm\\qsmagent\.exe\|.*",
     "the agent's outbound firewall entry"),
    ("files", r"c:\\programdata\\qelvo\\config\\config\.dat", "the kept configuration file config.dat"),
]

# The report module Util\qvkt.qvm is optional: the removal tells it of the removal only when it is trusted
# and starts, and otherwise goes on unchanged. Each fault runs the removal to its end, so each has a machine
# of its own; the faults that the signature check turns away alike share one outcome.
REPORT_MODULE = "Util\\qvkt.qvm"
REPORT_MODULE_FAULTS = [
    # (row id, group, the fault, its plant, what the journal shows, why)
    ("report-module-missing", "all", "The report module Util\\qvkt.qvm is missing.",
     [("missing", REPORT_MODULE)], None, "it is missing"),
    ("report-module-unsigned", "all", "The report module Util\\qvkt.qvm carries no signature.",
     [("variant", REPORT_MODULE, "testkit/modules/kt/unsigned/qvkt.qvm")], None, "it carries no signature"),
    ("report-module-foreign", "all",
     "The report module Util\\qvkt.qvm is signed by a company the product does not know.",
     [("foreign", REPORT_MODULE)], None, "it is signed by another company"),
    ("report-module-tampered", "ci", "The report module Util\\qvkt.qvm was changed after signing.",
     [("tampered", REPORT_MODULE)], None, "its signature is broken"),
    ("report-module-no-initialisation", "ci",
     "The report module Util\\qvkt.qvm loads but refuses its initialisation.",
     [("refused-init", "qvkt.qvm")], ["Initialize", "Refused"],
     "its initialisation was refused, so nothing was sent and it was freed at once"),
]


def report_module_machine(row_id, group, fault, plant, journal, why):
    untrusted = journal is None
    row = {
        "id": row_id,
        "fault": fault,
        "expect": ("The report module is optional. " +
                   ("An untrustworthy module is never loaded: " if untrusted else
                    "It is given back at once when it does not start: ") +
                   "no \"SendUninstallInfo\" is sent, and the removal runs as always and removes everything, "
                   "the module's file with the rest."),
        "plant": plant,
        "status": REMOVED_STATUS,
        "outcome": "removed",
        "bound_s": PLAIN_BOUND_S,
        "trace": [r"^UnInstall\(\)$"],
        "gone": [(r"c:\\program files\\qelvo\\util\\qvkt\.qvm", "the report module's file")],
    }
    if untrusted:
        row["unused"] = [("qvkt.qvm", why)]
    else:
        row["calls"] = [("qvkt.qvm", journal, why)]
    return {"id": row_id, "group": group, "title": "The report module: " + fault[len("The report module "):],
            "rows": [row]}


MACHINES = [
    {
        "id": "refusals",
        "group": "ci",
        "title": "Faults that must keep the removal from starting, one after the other on one machine",
        "rows": [
            {
                "id": "path-module-missing",
                "fault": "The path module ptl.qvm is missing from the product folder.",
                "expect": "Without the path module the uninstaller cannot find the configuration module, so it "
                          "cannot tell that it runs from the product's folder: it refuses to run, removes "
                          "nothing and ends with 1603.",
                "plant": [("missing", "ptl.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "path-module-tampered",
                "fault": "The path module ptl.qvm was changed after it was signed.",
                "expect": "A module whose signature does not verify is never loaded: as without the module, "
                          "the run is refused with 1603 and nothing is removed.",
                "plant": [("tampered", "ptl.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"signature|signed"],
            },
            {
                "id": "path-module-foreign",
                "fault": "The path module ptl.qvm is signed, but by a company other than the product's maker.",
                "expect": "A valid signature of another name is not the product's: the module is not loaded "
                          "and the run is refused with 1603, nothing removed.",
                "plant": [("variant", "ptl.qvm", "testkit/modules/ptl/foreign/ptl.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"signature|signed"],
            },
            {
                "id": "path-module-no-initialisation",
                "fault": "The path module ptl.qvm is signed but lacks its \"Initialize\" export.",
                "expect": "A path module that cannot be started resolves no path: the run is refused with 1603, "
                          "nothing removed.",
                "plant": [("variant", "ptl.qvm", "testkit/modules/ptl/noinit/ptl.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "config-module-missing",
                "fault": "The configuration module Util\\qvconfig.qvm is missing.",
                "expect": "Without the configuration module the recorded product folder cannot be read, so the "
                          "uninstaller cannot tell that it runs from there: 1603, nothing removed.",
                "plant": [("missing", "Util\\qvconfig.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"product folder"],
            },
            {
                "id": "config-module-foreign",
                "fault": "The configuration module Util\\qvconfig.qvm is signed by a company other than the "
                         "product's maker.",
                "expect": "Not the product's module: not loaded, and the run is refused with 1603.",
                "plant": [("variant", "Util\\qvconfig.qvm", "testkit/modules/config/foreign/qvconfig.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"signature|product folder"],
            },
            {
                "id": "script-module-missing",
                "fault": "The script module script.dll is missing.",
                "expect": "No script data: no name for the one-removal-at-a-time lock, so no removal may run: "
                          "1603, nothing removed.",
                "plant": [("missing", "script.dll")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "script-module-unsigned",
                "fault": "The script module script.dll carries no signature.",
                "expect": "The unsigned module is not loaded, so no script data is known: no service names, "
                          "no registry key, no name for the one-removal-at-a-time lock. Without that name "
                          "no removal may run: refused with 1603, nothing removed.",
                "plant": [("variant", "script.dll", "testkit/modules/script/unsigned/script.dll")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"script|SingleInstance|signature"],
            },
            {
                "id": "script-module-tampered",
                "fault": "The script module script.dll was changed after it was signed.",
                "expect": "As unsigned: not loaded, no script data, the removal refused with 1603.",
                "plant": [("tampered", "script.dll")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"script|SingleInstance|signature"],
            },
            {
                "id": "script-data-corrupted",
                "fault": "The script data script.scd holds a line that is neither a section nor a pair.",
                "expect": "The script module refuses the whole file, so no script data is known and, as "
                          "without the module, no removal may run: 1603, nothing removed.",
                "plant": [("content", "script.scd", b"[CommonData]\r\nPRODUCT_NAME = Qelvo\r\n\x00\xff garbage\r\n",
                           "a section, a pair, then a line of garbage")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "script-data-empty",
                "fault": "The script data script.scd is empty.",
                "expect": "No section, so no script data and no lock name: 1603, nothing removed.",
                "plant": [("content", "script.scd", b"", "empty")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "version-file-without-date",
                "fault": "The engine database's version file SEDB\\version.dat holds no \"db=\" line with a date.",
                "expect": "The token's date is compared with the database's; without a database date no token "
                          "passes: 1603, nothing removed.",
                "plant": [("content", "SEDB\\version.dat", b"engine=3.1\r\ndb=no date here;\r\n",
                           "lines without a usable date")],
                "token": ("date", "20261202"),
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "unknown-parent",
                "fault": "The uninstaller is started, with a valid token, by the command processor, a program "
                         "that may not start it.",
                "expect": "Only the system's launchers and programs signed by the product's maker may start a "
                          "removal: refused with 1603, nothing removed.",
                "launcher": "cmd",
                "log": [r"cmd\.exe|[Ll]aunch|parent"],
                "token": ("date", "20261202"),
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "config-module-tampered",
                "fault": "The configuration module Util\\qvconfig.qvm was changed after it was signed.",
                "expect": "The configuration module records the product folder; without it the uninstaller "
                          "cannot tell that it runs from there and refuses with 1603.",
                "plant": [("tampered", "Util\\qvconfig.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"product folder|signature"],
            },
            {
                "id": "process-monitor-missing",
                "fault": "The process-monitor module RealtimeWatch\\qvpm.qvm is missing.",
                "expect": "Without the process list the uninstaller cannot see which program started it, so "
                          "even the removal tool is not recognised: refused with 1603, nothing removed.",
                "plant": [("missing", "RealtimeWatch\\qvpm.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
                "log": [r"[Ll]aunch|parent|process"],
            },
            {
                "id": "process-monitor-no-initialisation",
                "fault": "The process monitor RealtimeWatch\\qvpm.qvm loads but refuses its initialisation.",
                "expect": "As without the module: the uninstaller cannot see which program started it, so the "
                          "removal is refused (1603), nothing removed.",
                "plant": [("refused-init", "qvpm.qvm")],
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "token-garbage",
                "fault": "The silent-removal token is garbage: \"/ZZ%not-hex\".",
                "expect": "A token that does not decipher to a date is refused: 1603, nothing removed.",
                "token": ("text", "/ZZ%not-hex"),
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "token-expired",
                "fault": "The silent-removal token carries the engine database's own date, not a later one.",
                "expect": "Only a token dated after the installed database removes the product: 1603, "
                          "nothing removed.",
                "token": ("date", "20261201"),
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "token-other-machine",
                "fault": "The silent-removal token was made for another machine's identifier.",
                "expect": "The token is enciphered under the machine's identifier, so on this machine it "
                          "deciphers to no date: 1603, nothing removed.",
                "token": ("machine", "0123456789ABCDEF0123456789ABCDEF0123"),
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "string-module-unsigned",
                "fault": "The string module Util\\qvstring.qvm carries no signature.",
                "expect": "The unsigned module is not loaded and every text lookup fails. The silent removal "
                          "shows no text and removes everything it finds by keys and paths. The shortcuts "
                          "are named by texts of the string module; without them the shortcut steps find "
                          "the shortcuts that lead into the product folder in the same folders, delete "
                          "them, and remove the program-menu folders that this leaves empty.",
                "plant": [("variant", "Util\\qvstring.qvm", "testkit/modules/string/unsigned/qvstring.qvm")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "gone": [(r".*\\.lnk", "every shortcut into the product folder, found by its target"),
                         (r"c:\\programdata\\microsoft\\windows\\start menu\\programs\\vantorr",
                          "the program-menu folders that the shortcuts' deletion left empty")],
            },
        ],
    },
    {
        "id": "dialog-path",
        "group": "ci",
        "title": "The dialog path: a user starts the uninstaller and answers its popups",
        "rows": [
            {
                "id": "dialog-skin-module-foreign",
                "fault": "The skin module Util\\qvskin.qvm is signed by a company the product does not know.",
                "expect": "The confirmation popup needs the skin module, which is not loaded: the removal does "
                          "not start and the program ends quietly without showing its dialog (1603), "
                          "nothing changed.",
                "plant": [("foreign", "Util\\qvskin.qvm")],
                "dialog": True,
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "dialog-skin-file-missing",
                "fault": "The skin files Config\\skin.skn, skin_en.skn and their data forms skin.dat and "
                         "skin_en.dat are missing.",
                "expect": "Without a skin file there is no confirmation popup (and no texts): the removal does "
                          "not start and the program ends quietly (1603), nothing changed.",
                "plant": [("missing", "Config\\skin.skn"), ("missing", "Config\\skin_en.skn"),
                          ("missing", "Config\\skin.dat"), ("missing", "Config\\skin_en.dat")],
                "dialog": True,
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "dialog-string-module-unsigned",
                "fault": "The string module Util\\qvstring.qvm carries no signature.",
                "expect": "The dialog's title is a text of the string module; without it the confirmation "
                          "ends before any popup: the removal does not start (1603), nothing changed. (The "
                          "silent removal goes on without texts: the row string-module-unsigned.)",
                "plant": [("variant", "Util\\qvstring.qvm", "testkit/modules/string/unsigned/qvstring.qvm")],
                "dialog": True,
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "dialog-skin-module-no-initialisation",
                "fault": "The skin module Util\\qvskin.qvm loads but refuses its initialisation.",
                "expect": "The skin module is given back at once and there is no confirmation popup: the "
                          "removal does not start and the program ends quietly (1603), nothing changed.",
                "plant": [("refused-init", "qvskin.qvm")],
                "dialog": True,
                "status": REFUSED_STATUS,
                "outcome": "refused",
            },
            {
                "id": "dialog-modules-foreign",
                "fault": "The engine-version module Util\\qvversion.qvm and the Security Center helper "
                         "Util\\qvwsc140.qvm are signed by a company the product does not know.",
                "expect": "The user confirms and the removal runs to its end. The removal does not need the "
                          "engine-version module, and the Security Center step skips a helper it cannot "
                          "trust (the helper's service is stopped and deleted by the service removal). "
                          "Neither module is called, and everything of the product goes.",
                "plant": [("foreign", "Util\\qvversion.qvm"), ("foreign", "Util\\qvwsc140.qvm")],
                "dialog": True,
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"SecurityCenter|ServiceRemove"],
                "unused": [
                    ("qvversion.qvm", "it is signed by another company"),
                    ("qvwsc140.qvm", "it is signed by another company"),
                ],
            },
        ],
    },
    {
        "id": "stop-messages",
        "group": "ci",
        "title": "The services get no stop message, and a second uninstaller comes while the first waits",
        "rows": [
            {
                "id": "connection-module-missing",
                "fault": "The connection module Util\\qvconn.qvm is missing, so no service gets its stop "
                         "message and the real-time service's program does not end when asked.",
                "expect": "Every stop message fails (traced \"Fail\"), the removal waits its bound (ten pauses "
                          "of a second) for the real-time program and then ends it, stops and deletes the "
                          "services itself, and removes everything else.",
                "plant": [("missing", "Util\\qvconn.qvm")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": FORCED_END_BOUND_S,
                "trace": [r"^Stop ", r"^Fore Kill", r"^ServiceRemove"],
                "waits": [(r"^Stop RealTimeSrv : Fail$", r"^Fore Kill RealTimeSrv", FORCED_END_WAIT_S,
                           "the wait for the real-time program before its forced end")],
                "require": [r"^Stop RealTimeSrv : Fail$", r"(?i)^Fore Kill RealTimeSrv : .*\\qvrtsvc\.exe, \[Success\]$"],
                "second": {
                    "id": "second-uninstaller",
                    "fault": "A second uninstaller is started by the removal tool while the first waits for "
                             "the real-time program.",
                    "expect": "Only one removal runs at a time: the second one finds the first one's lock, "
                              "does nothing and ends with 1618; the first goes on undisturbed.",
                    "after": r"^Stop RealTimeSrv : Fail$",
                    "status": (1618,),
                },
            },
        ],
    },
    {
        "id": "config-stores-corrupted",
        "group": "ci",
        "title": "The product's configuration stores are corrupted",
        "rows": [
            {
                "id": "config-stores-corrupted",
                "fault": "The configuration stores are corrupted: qvconfig_config.dat is noise, "
                         "qvconfig_agentinfo.dat holds only NUL bytes and qvconfig_userinfo.dat is cut short.",
                "expect": "The configuration module loads but reads no settings, so the removal knows neither "
                          "the product name nor the agent's data and runs with what the path module and the "
                          "script data give: everything goes. The uninstall entry is named after the product "
                          "name; without it the entry is found by its install location (the product folder) "
                          "and its uninstall program (inside that folder) and deleted.",
                "plant": CORRUPTED_CONFIG_STORES,
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"Ransomeware|Registry"],
                "gone": [(r"hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\qelvo_is1(\\.*)?",
                          "the uninstall entry, found by its install location")],
            },
        ],
    },
    {
        "id": "managed-stores-corrupted",
        "group": "ci",
        "product_type": 4,
        "pins": MANAGED_KEPT_PINS,
        "title": "A managed installation whose configuration stores are corrupted",
        "rows": [
            {
                "id": "managed-stores-corrupted",
                "fault": "On a managed installation (product type 4) the configuration stores are corrupted: "
                         "qvconfig_config.dat, which records the product type, is noise, "
                         "qvconfig_agentinfo.dat holds only NUL bytes and qvconfig_userinfo.dat is cut short.",
                "expect": "The product type cannot be read. A type that cannot be read would count as 0, an "
                          "installation without management, and the removal would delete the management "
                          "agent with everything else. But only managed installations have the agent: its "
                          "program is present, so the removal takes the managed path (logged). Everything of "
                          "the product goes, and the management agent is kept as on every managed removal: "
                          "its service, program, data and firewall entries and the kept configuration files "
                          "stay.",
                "plant": CORRUPTED_CONFIG_STORES,
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"AgentSrv|^ServiceRemove|unInstallWinFirewall"],
                "kept": MANAGED_KEPT,
            },
        ],
    },
    {
        "id": "managed-stubborn-agent",
        "group": "ci",
        "product_type": 4,
        "pins": MANAGED_KEPT_PINS,
        "title": "A managed installation whose management agent's service never stops",
        "rows": [
            {
                "id": "managed-agent-does-not-stop",
                "fault": "On a managed installation (product type 4) the management agent's service "
                         "QvTestAgentSrv ignores every stop message and stop control, and runs on.",
                "expect": "The agent's stop message is delivered (traced) and ignored; the connection module "
                          "waits 5 s for its answer and the removal goes on. The agent is not on the service "
                          "removal's list and its program is not among the product's programs to end, so "
                          "nothing waits for it to stop, ends it or deletes it: it runs on through the "
                          "removal. Everything else of the product goes; the agent's service, program, data "
                          "and firewall entries and the kept configuration files stay.",
                "plant": [("stubborn-service", "QvTestAgentSrv")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"AgentSrv|^ServiceRemove|unInstallWinFirewall"],
                "waits": [(r"^Stop AgentSrv : QvTestAgentSrv$", r"^Stop AgentSrv Result : ", 7,
                           "the connection module's wait for the agent's answer")],
                "present": [("processes", r"c:\\program files\\qelvo qsm\\qsmagent\.exe",
                             "the agent's program, still running: the removal does not end it")],
                "kept": MANAGED_KEPT,
            },
        ],
    },
    {
        "id": "managed-stubborn-program",
        "group": "ci",
        "product_type": 4,
        "pins": MANAGED_KEPT_PINS,
        "title": "A managed installation with a product program that does not end when the removal waits "
                 "for it",
        "rows": [
            {
                "id": "managed-program-does-not-end",
                "fault": "On a managed installation (product type 4) the product's local-host program "
                         "QvLocalHost.exe runs and does not end by itself.",
                "expect": "As on an unmanaged installation: after the real-time service's stop the removal "
                          "waits for the local-host program, ten pauses of a second at most, then ends it "
                          "(traced), and removes everything of the product. The management agent is kept as "
                          "on every managed removal: its service, program, data and firewall entries and the "
                          "kept configuration files stay.",
                "plant": [("running", "QvLocalHost.exe")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": FORCED_END_BOUND_S,
                "trace": [r"^KillProcess|^Stop RealTimeSrv|^Fore Kill|AgentSrv"],
                "waits": [(r"^Stop RealTimeSrv : Success$", r"^Fore Kill LOCALHOST_EXE", FORCED_END_WAIT_S,
                           "the wait for the local-host program before its forced end")],
                "require": [r"(?i)^Fore Kill LOCALHOST_EXE : .*\\qvlocalhost\.exe, \[Success\]$"],
                "kept": MANAGED_KEPT,
            },
        ],
    },
    {
        "id": "config-data-empty",
        "group": "all",
        "title": "The product's data configuration store is empty",
        "rows": [
            {
                "id": "config-data-empty",
                "fault": "The data configuration store Config\\qvconfig_data.dat is empty: it no longer "
                         "records the product folder nor the name of the decoy folders.",
                "expect": "The product folder is then taken from the product's registry key (and recorded "
                          "again), so the removal runs and removes everything; the decoy folders at the drive "
                          "roots are named only in that store, so they stay, named.",
                "plant": [("content", "Config\\qvconfig_data.dat", b"", "empty")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"Ransomeware"],
                "pins": [
                    (r"[cde]:\\\$qelvotrap(\\.*)?", "a decoy folder at a drive root: its name is recorded "
                     "only in the data configuration, which was empty"),
                ],
            },
        ],
    },
    {
        "id": "stubborn-program",
        "group": "ci",
        "title": "A product program that does not end when the removal waits for it",
        "rows": [
            {
                "id": "program-does-not-end",
                "fault": "The product's local-host program QvLocalHost.exe runs and does not end by itself.",
                "expect": "The first pass over the product's programs leaves the local-host program alone; "
                          "after the real-time service's stop the removal waits for it, ten pauses of a "
                          "second at most, then ends it (traced), and removes everything.",
                "plant": [("running", "QvLocalHost.exe")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": FORCED_END_BOUND_S,
                "trace": [r"^KillProcess", r"^Stop RealTimeSrv", r"^Fore Kill"],
                "waits": [(r"^Stop RealTimeSrv : Success$", r"^Fore Kill LOCALHOST_EXE", FORCED_END_WAIT_S,
                           "the wait for the local-host program before its forced end")],
                "require": [r"^Stop RealTimeSrv : Success$",
                            r"(?i)^Fore Kill LOCALHOST_EXE : .*\\qvlocalhost\.exe, \[Success\]$"],
            },
        ],
    },
    {
        "id": "modules-no-initialisation",
        "group": "ci",
        "title": "Product modules that load but fail their initialisation",
        "rows": [
            {
                "id": "modules-refuse-initialisation",
                "fault": "The configuration, connection and string modules load but refuse their "
                         "initialisation.",
                "expect": "The configuration module's stores are still read when asked, so the removal knows "
                          "the product. No stop message has a connection (each traced \"Fail\"): the removal "
                          "waits its bound for the real-time program and ends it. The Security Center step "
                          "gets no request channel, and the connection module it loaded is given back at "
                          "once, so its file can go with the rest. Without texts the shortcuts are found by "
                          "their target. Everything of the product goes.",
                "plant": [("refused-init", "qvconfig.qvm"), ("refused-init", "qvconn.qvm"),
                          ("refused-init", "qvstring.qvm")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": FORCED_END_BOUND_S,
                "trace": [r"^Stop |^Fore Kill|unInstallSecurityCenter"],
                "require": [r"^Stop RealTimeSrv : Fail$"],
                "gone": [(r"c:\\program files\\qelvo\\util\\qvconn\.qvm",
                          "the connection module, which no connector keeps after its refused initialisation"),
                         (r".*\\.lnk", "the shortcuts, found by their target")],
            },
        ],
    },
    {
        "id": "stubborn-service",
        "group": "ci",
        "title": "A service of the product that never stops",
        "rows": [
            {
                "id": "service-does-not-stop",
                "fault": "The update service QvTestUpdateSrv and the Security Center helper service "
                         "QvTestWscHelperSrv ignore every stop message and stop control, and run on.",
                "expect": "Every wait on the services keeps its bound. The update service's stop message is "
                          "delivered (traced Success) and ignored; the connection module waits 5 s for its "
                          "answer; the update service's program is among the product programs that are "
                          "ended, so its service goes at once. The helper ignores the Security Center step's "
                          "request (10 s) and the stop control: the service removal waits 30 s for the stop, "
                          "then deletes the service all the same. Its program runs on until the restart.",
                "plant": [("stubborn-service", "QvTestUpdateSrv"), ("stubborn-service", "QvTestWscHelperSrv")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S + 60,
                "trace": [r"^Stop UpdateSrv|^unInstallSecurityCenter|^KillAllProcess\(ALL\)|qvupdsvc|ServiceRemove"],
                "waits": [(r"^Stop UpdateSrv : QvTestUpdateSrv$", r"^Stop UpdateSrv : ", 7,
                           "the connection module's wait for the update service's answer"),
                          (r"^unInstallSecurityCenter$", r"^KillAllProcess\(ALL\)$", 12,
                           "the Security Center step's request to the helper"),
                          (r"^ServiceRemove : QvTestRealTimeSrv", r"^ServiceRemove : QvTestWscHelperSrv", 35,
                           "the service removal's wait for the helper's stop (30 s)")],
                "require": [r"(?i)^KillProcess : .*\\qvupdsvc\.exe \[Success\]$",
                            r"^ServiceRemove : QvTestWscHelperSrv \[Success\]$"],
                "pins": [
                    (r"c:\\program files\\qelvo\\qvwssvc\.exe",
                     "the program of the helper service that never stops, running through the removal: on "
                     "Windows it is left to the restart (status 3010); Wine reports the drive root as a "
                     "user's, so nothing is left to the restart there"),
                    (r"(hklm\\system\\currentcontrolset\\services\\)?qvtestwschelpersrv(\\.*)?",
                     "the helper service, disabled and marked for deletion while it still ran: Windows deletes "
                     "such a service at the restart; Wine's service manager keeps no mark past the restart"),
                ],
            },
        ],
    },
    {
        "id": "protected-keys",
        "group": "ci",
        "title": "Keys of the product whose access lists shut the administrators out",
        "rows": [
            {
                "id": "keys-deny-administrators",
                "fault": "The product key SOFTWARE\\Vantorr\\Qelvo, its uninstall entry, the real-time "
                         "driver's service key and the update service's safe-boot key each deny every right to "
                         "the administrators and to everyone.",
                "expect": "The removal takes each key over (as its owner it may always change the access "
                          "list), opens it up and deletes it with everything in it; nothing of the product "
                          "is left, and no key stays that the inventory cannot read.",
                "plant": [
                    ("key-denied", "SOFTWARE\\Vantorr\\Qelvo"),
                    ("key-denied", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelvo_is1"),
                    ("key-denied", "SYSTEM\\CurrentControlSet\\Services\\QvTestRealTimeDrv"),
                    ("key-denied", "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\QvTestUpdateSrv"),
                ],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"Registry|UninstallDriver : .*RealTimeDrv|ControlPanel"],
                "gone": [(r"hklm\\software\\vantorr\\qelvo(\\.*)?", "the product key"),
                         (r".*\\uninstall\\qelvo_is1(\\.*)?", "the uninstall entry"),
                         (r".*\\services\\qvtestrealtimedrv(\\.*)?", "the driver's service key"),
                         (r".*\\safeboot\\minimal\\qvtestupdatesrv(\\.*)?", "the safe-boot key")],
            },
        ],
    },
    {
        "id": "optional-modules",
        "group": "ci",
        "title": "Modules that only some steps need, missing or untrustworthy, all at once",
        "rows": [
            {
                "id": "optional-modules",
                "fault": "The Security Center helper Util\\qvwsc140.qvm and the early-launch control library "
                         "RealtimeWatch\\qvelamctl.dll are missing, the firewall control module "
                         "RealtimeWatch\\qvfwctl.qvm was changed after signing, and the context-menu module "
                         "qvshellext.dll carries no signature.",
                "expect": "Each step whose module is missing or untrustworthy does nothing with it (the helper "
                          "service is not asked and is stopped by the service removal, the firewall and "
                          "early-launch parts are skipped, the context-menu module is not run to unregister "
                          "itself, but Explorer's handler key is deleted); every other step removes "
                          "everything. An untrustworthy module is never loaded, let alone run.",
                "plant": [
                    ("missing", "Util\\qvwsc140.qvm"),
                    ("missing", "RealtimeWatch\\qvelamctl.dll"),
                    ("tampered", "RealtimeWatch\\qvfwctl.qvm"),
                    ("variant", "qvshellext.dll", "testkit/modules/shellext/unsigned/qvshellext.dll"),
                ],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "trace": [r"context menu|SecurityCenter|UninstallFW|ServiceRemove"],
                "log": [r"signature|qvshellext|qvwsc|qvfwctl|qvelam"],
                # The unsigned context-menu module is never run, so it cannot unregister its COM class: the
                # removal deletes the class itself, as the machine's handler key names it with the module as
                # its server. Nothing is pinned.
                "pins": [],
                "unused": [
                    ("qvwsc140.qvm", "it is missing"),
                    ("qvelamctl.dll", "it is missing"),
                    ("qvfwctl.qvm", "its signature is broken"),
                    ("qvshellext.dll", "it carries no signature"),
                ],
                "calls": [("qvkt.qvm", ["Initialize", "SendUninstallInfo", "Uninitialize"],
                           "the report module, trusted and started, is told of the removal")],
            },
        ],
    },
    *[report_module_machine(*fault) for fault in REPORT_MODULE_FAULTS],
    {
        "id": "record-paths",
        "group": "ci",
        "title": "An install record whose lines point outside the product's folders",
        "rows": [
            {
                "id": "record-lines-outside",
                "fault": "The install record lists, before the product's own lines, folders and files that "
                         "lie elsewhere: absolute paths on C: and D:, a device path, and paths climbing out "
                         "with \"..\" to the user's folders beside the product.",
                "expect": "A line names a path below the product folder or the product's data folder, or "
                          "nothing: every other line is passed over, the user's files they point at stay, and "
                          "the product's own lines are removed as usual.",
                "plant": [
                    ("decoy", "C:\\FaultDecoy\\absolute.txt"),
                    ("decoy", "D:\\FaultDecoy\\other-drive.txt"),
                    ("decoy", "C:\\Program Files\\Qelvo Decoy\\climbed.txt"),
                    ("decoy", "C:\\ProgramData\\FaultDecoy\\climbed-data.txt"),
                    ("record-lines", "Folder", [
                        "C:\\FaultDecoy",
                        "D:\\FaultDecoy",
                        "\\\\.\\C:\\FaultDecoy",
                        "..\\Qelvo Decoy",
                        "Config\\..\\..\\Qelvo Decoy",
                        "..\\FaultDecoy",
                        "..",
                    ]),
                    ("record-lines", "File", [
                        "C:\\FaultDecoy\\absolute.txt",
                        "D:\\FaultDecoy\\other-drive.txt",
                        "..\\Qelvo Decoy\\climbed.txt",
                        "..\\FaultDecoy\\climbed-data.txt",
                        "..\\Qelvo2\\notes.txt",
                    ]),
                ],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
            },
        ],
    },
    {
        "id": "record-long-line",
        "group": "all",
        "title": "An install record with a line longer than any path",
        "rows": [
            {
                "id": "record-long-line",
                "fault": "The install record's [Folder] section holds, before the product's own lines, one "
                         "line of 33,000 characters.",
                "expect": "The section is read through a buffer of 32,000 characters; a section that does not "
                          "fit is not read at all, so none of the folders it lists is removed. The [File] "
                          "section is read as usual and every other step runs. The folders stay, named.",
                "plant": [("record-lines", "Folder", [LONG_LINE])],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "pins": [
                    (r"c:\\program files\\qelvo\\(util|realtimewatch|config|sedb|icon)(\\.*)?",
                     "listed in the [Folder] section, which was too long to read"),
                    (r"c:\\programdata\\qelvo(\\.*)?", "the product's data folders, listed in the [Folder] "
                     "section, which was too long to read"),
                ],
            },
        ],
    },
    {
        "id": "record-binary",
        "group": "ci",
        "title": "An install record that is no text at all",
        "rows": [
            {
                "id": "record-binary",
                "fault": "The install record unins000.dat holds 64 KiB of bytes that are no text and no "
                         "sections.",
                "expect": "No section can be read, so the file step removes nothing it would have found "
                          "there; every other step runs, and the uninstaller still removes itself. What "
                          "only the record names stays, and is named.",
                "plant": [("record-bytes", 65536)],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "pins": [
                    (r"c:\\program files\\qelvo\\.+", "listed only in the unreadable install record"),
                    (r"c:\\programdata\\qelvo(\\.*)?", "the product's data folders, listed only in the "
                     "unreadable install record"),
                ],
            },
        ],
    },
    {
        "id": "record-huge",
        "group": "all",
        "title": "An install record of 100 MB",
        "rows": [
            {
                "id": "record-huge",
                "fault": "The install record holds its sections followed by 100 MB of comment lines.",
                "expect": "The sections come first and are read as usual; the comment lines after them are "
                          "passed over however many there are. Nothing hangs, and everything goes.",
                "plant": [("record-huge", 100 * 1024 * 1024)],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": 300,
            },
        ],
    },
    {
        "id": "held-files",
        "group": "ci",
        "title": "Files the removal cannot simply delete",
        "rows": [
            {
                "id": "held-and-read-only",
                "fault": "A program of the user's holds Icon\\Qelvo.ico in the product folder open without "
                         "sharing, and Config\\skin_en.skn is read-only.",
                "expect": "The read-only file is deleted all the same. The held file cannot be deleted while "
                          "it is open: on Windows it is left to the restart (status 3010); Wine reports the "
                          "drive as a user's, where nothing may be left to the restart, so it stays, with "
                          "its folder, and the rest goes.",
                "plant": [("read-only", "Config\\skin_en.skn"), ("held", "Icon\\Qelvo.ico")],
                "status": REMOVED_STATUS,
                "outcome": "removed",
                "bound_s": PLAIN_BOUND_S,
                "log": [r"Icon"],
                "gone": [(r"c:\\program files\\qelvo\\config\\skin_en\.skn", "the read-only Config\\skin_en.skn")],
                "pins": [
                    (r"c:\\program files\\qelvo\\icon(\\qelvo\.ico)?",
                     "held open without sharing by a running program during the removal"),
                ],
            },
        ],
    },
]

# Faults that Wine cannot show on a sandbox machine (it enforces no file, service or process security and
# reports every file as owned by its own user): each is covered by unit tests through a seam.
SEAM_ROWS = [
    {
        "fault": "A file whose security denies the administrators",
        "expect": "The removal takes ownership, grants itself access, deletes it and puts back what it "
                  "changed where the file stays",
        "tests": ["FileSecuritySeamTest.UnlockTakesOwnershipWhenGrantIsRefusedAndRestorePutsEverythingBack",
                  "FileSecuritySeamTest.UnlockFailsWhenOwnershipIsRefused",
                  "ProductFilesTest.DataFoldersOwnedBySomeoneElseGetTheirOwnerAndAccessListReplaced"],
    },
    {
        "fault": "A key of the product's registry data that denies the administrators and is owned by someone "
                 "else, or that is only read or written (the row keys-deny-administrators deletes such keys "
                 "on a machine)",
        "expect": "The key is opened up for the operation, used or deleted, and its security put back",
        "tests": ["RegistryToolTest.ProtectedKeyIsUsedAndItsSecurityPutBack",
                  "RegistryToolTest.ProtectedKeyOwnedBySomeoneElseGetsItsOwnerBack",
                  "RegistryToolTest.FailedNonRecursiveDeletionPutsTheTreeSecurityBack"],
    },
    {
        "fault": "A driver key that denies the administrators, of the product's drivers and of another's",
        "expect": "The product's own driver keys go through the same take-over as any protected key; "
                  "another's driver is never touched",
        "tests": ["ServiceStepsTest.DriverKeysGoOnlyForTheProductsOwnDrivers",
                  "RegistryToolTest.ProtectedKeyIsUsedAndItsSecurityPutBack"],
    },
    {
        "fault": "A service that the product protects from being stopped (its access list denies the stop; "
                 "the row service-does-not-stop shows one that ignores the stop)",
        "expect": "The stop is waited for within its bound; the service is disabled and deleted all the same",
        "tests": ["ServiceControlTest.RemoveStopsAServiceThatTheProductProtects",
                  "ServiceWaitTest.FollowsTheServiceReadings"],
    },
    {
        "fault": "A product program that the system will not let the removal end",
        "expect": "The forced end waits its ten pauses, tries the kill and traces \"Fail\"; the sequence goes on",
        "tests": ["ProcessStepsTest.ForcedEndOpensTheProgramForWaitingOnlyAndKillsWhatRefusesIt",
                  "ProcessStepsTest.ForcedEndWaitsTenPausesBeforeItKills"],
    },
    {
        "fault": "A file held open without sharing, where the administrators control the path (Windows)",
        "expect": "The file is left to the restart and the removal ends with 3010",
        "tests": ["FileRemovalTest.FileHeldOpenWithoutShareDeleteIsScheduledForTheRestart"],
    },
]
