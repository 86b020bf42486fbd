#!/usr/bin/env bash
# report.py diff on two small inventories (a managed installation, type 4, before and after a removal)
# says what went, what remains and why, with a capability table of its own.
#   report_diff_test.sh REPORT_PY
set -euo pipefail
report=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=$(python3 "$report" --capabilities "$here/capabilities.tsv" diff "$here/before.json" "$here/after.json")
status=0

expect() {
    grep -qFx -- "$1" <<<"$output" || { echo "missing line: $1" >&2; status=1; }
}
refuse() {
    if grep -qF -- "$1" <<<"$output"; then echo "unexpected text: $1" >&2; status=1; fi
}

expect '== files: 6 before, 5 after: 2 removed, 4 remain, 1 new =='
expect '  removed: C:\Program Files\Qelvo\A.dll (file)'
expect '  removed: C:\Program Files\Qelvo\unins000.exe (file)'
# A file the removal could not delete waits for the restart, and so does the folder holding it.
expect '  remains: C:\Program Files\Qelvo\B.dll (file) -- remains: pending restart deletion'
expect '  remains: C:\Program Files\Qelvo (folder) -- remains: holds files pending restart deletion'
# A managed installation keeps its configuration file and the folder that holds it; letter case does not
# make the file a different one.
expect '  remains: C:\ProgramData\Qelvo\CONFIG\config.dat (file) -- kept for the managed product types (4 and 5): product type 4'
expect '  remains: C:\ProgramData\Qelvo\Config (folder) -- kept for the managed product types (4 and 5): product type 4'
expect '  new:     C:\Program Files\Qelvo\unins000.bat (file) -- remains'
expect '== registry: 3 before, 1 after: 2 removed, 1 remain, 0 new =='
expect '  remains: HKLM\SOFTWARE\Vantorr\Qelvo : RootDir = "C:\Program Files\Qelvo" -- remains'
# A service still registered is not explained away; a driver whose key is deleted is.
expect '  remains: QvTestUpdateSrv (service, auto, running) -- remains'
expect "  remains: QvTestDrv (driver, system, running) -- remains: its registry key is deleted; the service manager lists it until the restart"
# What a capability that the capabilities file marks as not built would remove is named in words.
expect "  remains: C:\\users\\Public\\Desktop\\Qelvo.lnk -> C:\\Program Files\\Qelvo\\QvLaunch.exe -- not yet removed: removing the product's shortcuts"
expect '  ERROR: cannot open HKLM\x: error 5'
expect "  new:     delete C:\\Program Files\\Qelvo\\B.dll  [removing the product's files and folders]"
expect "  new:     rename C:\\Windows\\temp\\setup.tmp -> C:\\Windows\\setup.exe (replacing it)  [not the product's]"
expect '== journal: 2 new lines =='
expect 'Total: 4 removed, 8 remain, 3 new'
refuse 'remains: C:\Program Files\Qelvo\A.dll'

# The helpers the end-to-end tests use.
python3 "$report" has "$here/after.json" files 'b.dll' --owner files || { echo "has: b.dll not found" >&2; status=1; }
if python3 "$report" has "$here/after.json" files 'A.dll'; then echo "has: A.dll found after removal" >&2; status=1; fi
[ "$(python3 "$report" count "$here/after.json" pending)" = 2 ] || { echo "count pending is not 2" >&2; status=1; }
if python3 "$report" errors "$here/after.json" >/dev/null; then echo "errors: the error item went unseen" >&2; status=1; fi

[ $status -eq 0 ] || { echo "--- report.py printed:" >&2; echo "$output" >&2; }
exit $status
