#!/usr/bin/env python3
"""Checks the uninstaller's manifest as the program is built with it.

    check_manifest.py RC_FILE

RC_FILE is the resource script; the manifest it embeds as resource 1 of type RT_MANIFEST is read and must
ask for the administrator's rights and declare no compatibility with a Windows newer than Vista. A
program that declares Windows 7 or later is told the newer version by GetVersionExW (major version 10 on
Windows 10), and the rules that depend on "major version 6" (the low-integrity label of the shared
blocks) would no longer hold on the systems the uninstaller runs on.
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

VISTA = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SECURITY = "{urn:schemas-microsoft-com:asm.v3}"


def embedded_manifest(rc_path):
    with open(rc_path, encoding="utf-8") as rc:
        for line in rc:
            found = re.match(r'\s*1\s+RT_MANIFEST\s+"([^"]+)"', line)
            if found:
                return os.path.join(os.path.dirname(rc_path), found.group(1))
    return None


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    manifest = embedded_manifest(argv[1])
    if manifest is None:
        print("%s: embeds no manifest as resource 1" % argv[1])
        return 1
    root = ElementTree.parse(manifest).getroot()
    problems = []
    newer = [os_id.get("Id", "") for os_id in root.iter(COMPATIBILITY + "supportedOS")
             if os_id.get("Id", "").lower() != VISTA]
    if newer:
        problems.append("declares compatibility with Windows versions after Vista: %s" % ", ".join(newer))
    levels = [level.get("level") for level in root.iter(SECURITY + "requestedExecutionLevel")]
    if levels != ["requireAdministrator"]:
        problems.append("asks for %s instead of requireAdministrator" % (levels or "no execution level"))
    for problem in problems:
        print("%s: %s" % (manifest, problem))
    if not problems:
        print("%s: administrator's rights, no Windows newer than Vista declared" % manifest)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
