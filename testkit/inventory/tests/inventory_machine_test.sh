#!/usr/bin/env bash
# qv_inventory.exe on a machine of its own (the product's folder, key and the restart list have fixed
# names, so the run's shared prefix is left alone): an empty machine gives empty lists and no error; then
# a piece of the product of every kind, put there by hand, shows up with the capability that removes it,
# while things beside the product with similar names do not.
#
#   inventory_machine_test.sh SOURCE_DIR BUILD_DIR QV_INVENTORY_EXE HELPER_EXE
set -euo pipefail
source_dir=$1 build_dir=$2 inventory=$3 helper=$4
state=$build_dir/testkit/inventory/machine_state
prefix_tool=$source_dir/scripts/wine-prefix
run=$source_dir/scripts/wine-run
report=$source_dir/testkit/inventory/report.py
work=$(mktemp -d)
waiter=

cleanup() {
    if [ -n "$waiter" ]; then
        "$run" --state "$state" "$helper" signal 'Local\QvInventoryTestStop' >/dev/null 2>&1 || true
        wait "$waiter" 2>/dev/null || true
    fi
    "$prefix_tool" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state" "$work"
}
trap cleanup EXIT
status=0
fail() {
    echo "inventory_machine: $*" >&2
    status=1
}
inventory_to() {
    "$run" --state "$state" "$inventory" >"$1" || fail "qv_inventory.exe ended with $?"
}
# has FILE KIND TEXT OWNER: an item of KIND mentions TEXT and belongs to OWNER.
has() {
    python3 "$report" has "$1" "$2" "$3" --owner "$4" || fail "no $2 item '$3' owned by $4"
}
lacks() {
    if python3 "$report" has "$1" "$2" "$3"; then fail "a $2 item mentions '$3'"; fi
}

rm -rf "$state"
"$prefix_tool" create "$state" --drive-b "$build_dir" >/dev/null
"$prefix_tool" start "$state" >/dev/null
c=$state/prefix/drive_c
install=$c/ProgramData/QelvoTestkit/install
mkdir -p "$install"
cp "$source_dir/testkit/modules/script/script.scd" "$source_dir/testkit/modules/ptl/ptl.dat" "$install/"

# An empty machine: every list empty, nothing it could not read.
inventory_to "$work/empty.json"
for kind in files registry services shortcuts firewall pending processes journal; do
    count=$(python3 "$report" count "$work/empty.json" "$kind") || fail "the empty inventory does not read"
    [ "$count" = 0 ] || fail "the empty machine has $count $kind items"
done
python3 "$report" errors "$work/empty.json" >&2 || fail "the empty machine gave error items"

# The product, a piece of each kind.
printf '[Install]\r\nProductFolder=C:\\Program Files\\Qelvo\r\nProductType=4\r\nProductName=Qelvo\r\nTrapName=$QelvoTrap\r\nDrives=C:\r\n' \
    >"$install/install.ini"
product=$c/Program\ Files/Qelvo
mkdir -p "$product/Util" "$c/ProgramData/Qelvo/Config" "$c/\$QelvoTrap" "$c/Program Files/Qelvo Canary"
echo uninstaller >"$product/QvUninst.exe"
echo "the installer's own uninstaller" >"$product/unins000.exe"
echo module >"$product/Util/qvconfig.qvm"
echo kept >"$c/ProgramData/Qelvo/Config/config.dat"
echo canary >"$c/Program Files/Qelvo Canary/readme.txt"
cp "$helper" "$product/QvTray.exe"
printf '4242\tptl.qvm\tInitialize\tC:\\Program Files\\Qelvo\ta%%09b\r\n' >"$c/ProgramData/QelvoTestkit/journal.log"

# The restart list holds one deletion of a product file, as MoveFileExW writes it.
pending_hex=$(printf '\\??\\C:\\Program Files\\Qelvo\\Util\\qvconfig.qvm\0\0\0' | iconv -f utf-8 -t utf-16le |
    od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
cat >"$work/product.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorr\\Qelvo]
"FullVersion"="7.2.0.1"
"WscAVStatus"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorr\\QelvoCanary]
"FullVersion"="1"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelvo_is1]
"DisplayName"="Qelvo"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]
"Qelvo"="\\"C:\\\\Program Files\\\\Qelvo\\\\QvTray.exe\\""
"CanaryRun"="C:\\\\Program Files\\\\Qelvo Canary\\\\x.exe"

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\QvTestUpdateSrv]
@="Service"

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]
"PendingFileRenameOperations"=hex(7):$pending_hex

[HKEY_CLASSES_ROOT\\.qvtest]
@="exefile"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION]
"Qelvo.exe"=dword:00002af9

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules]
"{qv-in}"="v2.10|Action=Allow|Dir=In|App=C:\\\\Program Files\\\\Qelvo\\\\QvUpdSvc.exe|Name=Qelvo Anti-Malware Test|"
"{qv-name}"="v2.10|Action=Allow|Dir=Out|App=C:\\\\tools\\\\helper.exe|Name=Qelvo Anti-Malware Test|"
"{canary}"="v2.10|Action=Allow|Dir=In|App=C:\\\\Program Files\\\\Qelvo Canary\\\\x.exe|Name=Canary|"
"{canary-name}"="v2.10|Action=Allow|Dir=In|App=C:\\\\tools\\\\other.exe|Name=Qelvo Anti-Malware Test 2|"

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\AuthorizedApplications\\List]
"C:\\\\Program Files\\\\Qelvo QSM\\\\QsmAgent.exe"="C:\\\\Program Files\\\\Qelvo QSM\\\\QsmAgent.exe:*:Enabled:Qelvo Anti-Malware Test"
"C:\\\\tools\\\\viewer.exe"="C:\\\\tools\\\\viewer.exe:*:Enabled:Viewer"
REG
# A Unicode file, so that regedit takes the multi-string's bytes as UTF-16 as they are.
{ printf '\xff\xfe'; iconv -f utf-8 -t utf-16le "$work/product.reg"; } >"$c/qv_inventory_test.reg"
"$run" --state "$state" regedit /S 'C:\qv_inventory_test.reg' || fail "regedit failed"
"$run" --state "$state" sc create QvTestUpdateSrv binPath= 'C:\Program Files\Qelvo\QvUpdSvc.exe' >/dev/null ||
    fail "sc create failed"
"$run" --state "$state" "$helper" shortcut 'C:\users\Public\Desktop\Qelvo Test.lnk' 'C:\Program Files\Qelvo\QvLaunch.exe' ||
    fail "the product's shortcut was not made"
"$run" --state "$state" "$helper" shortcut 'C:\users\Public\Desktop\Notes.lnk' 'C:\windows\notepad.exe' ||
    fail "the user's shortcut was not made"
menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
mkdir -p "$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Qelvo Test/Tools"
"$run" --state "$state" "$helper" shortcut "$menu\Qelvo Test\Tools\Uninstall.lnk" 'C:\Program Files\Qelvo\QvUninst.exe' ||
    fail "the program-menu shortcut was not made"
# A product program that runs while the inventory looks; its output goes to a file, not a pipe.
"$run" --state "$state" 'C:\Program Files\Qelvo\QvTray.exe' wait 'Local\QvInventoryTestStop' >"$work/tray.log" 2>&1 &
waiter=$!
for _ in $(seq 50); do
    inventory_to "$work/full.json"
    python3 "$report" has "$work/full.json" processes QvTray.exe && break
done

f=$work/full.json
# The uninstaller is the path table's UNINSTALL_FILE; a file of another name is one of the product's files.
has "$f" files 'Qelvo\QvUninst.exe (file)' self
has "$f" files 'Qelvo\unins000.exe (file)' files
has "$f" files 'Qelvo\Util\qvconfig.qvm (file)' files
has "$f" files 'C:\$QelvoTrap (folder)' files
grep -qF '"path":"C:\\ProgramData\\Qelvo\\Config\\config.dat","kind":"file","owner":"files","managed":true' "$f" ||
    fail "the configuration file is not marked as kept by managed installations"
lacks "$f" files 'Qelvo Canary'
has "$f" registry 'HKLM\SOFTWARE\Vantorr\Qelvo : FullVersion = "7.2.0.1"' registry
has "$f" registry 'HKLM\SOFTWARE\Vantorr\Qelvo : WscAVStatus = 1' state
has "$f" registry 'Uninstall\Qelvo_is1 (key)' registry
has "$f" registry 'CurrentVersion\Run : Qelvo' registry
has "$f" registry 'SafeBoot\Minimal\QvTestUpdateSrv (key)' services
has "$f" registry 'HKCR\.qvtest (key)' shell
has "$f" registry 'FEATURE_BROWSER_EMULATION : Qelvo.exe = 11001' shell
lacks "$f" registry 'QelvoCanary'
lacks "$f" registry 'CanaryRun'
has "$f" services 'QvTestUpdateSrv (service, demand, stopped)' services
has "$f" shortcuts 'Qelvo Test.lnk -> C:\Program Files\Qelvo\QvLaunch.exe' shortcuts
lacks "$f" shortcuts 'Notes.lnk'
# A nested program-menu folder comes with its parents, never with the programs folder itself.
has "$f" shortcuts "$menu\Qelvo Test (menu folder)" shortcuts
has "$f" shortcuts "$menu\Qelvo Test\Tools (menu folder)" shortcuts
has "$f" shortcuts "$menu\Qelvo Test\Tools\Uninstall.lnk -> C:\Program Files\Qelvo\QvUninst.exe" shortcuts
lacks "$f" shortcuts "$menu (menu folder)"
# Firewall entries are the product's by their program's folder or by the product's name, whole fields
# only; the agent's entry is one a managed installation keeps.
has "$f" firewall '{qv-in}' integration
has "$f" firewall '{qv-name}' integration
grep -qF '"name":"C:\\Program Files\\Qelvo QSM\\QsmAgent.exe","place":"HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\AuthorizedApplications\\List"' "$f" ||
    fail "the agent's authorised application is missing"
grep -qF 'Enabled:Qelvo Anti-Malware Test","owner":"integration","managed":true}' "$f" ||
    fail "the agent's authorised application is not marked as kept by managed installations"
lacks "$f" firewall '{canary'
lacks "$f" firewall 'viewer.exe'
has "$f" pending 'delete C:\Program Files\Qelvo\Util\qvconfig.qvm' files
has "$f" processes 'QvTray.exe' processes
# A journal field keeps its escaped tab as a tab.
grep -qF '{"pid":4242,"module":"ptl.qvm","export":"Initialize","args":["C:\\Program Files\\Qelvo","a\tb"]}' "$f" ||
    fail "the journal line did not read back"
python3 "$report" errors "$f" >&2 || fail "the inventory gave error items"

[ $status -eq 0 ] && echo "inventory_machine: every kind found with its owner" || cat "$f" >&2
exit $status
