#!/usr/bin/env bash
# The sandbox machine end to end: make one with an extra fixed and removable drive, install the stand-in
# product, look from Linux at what the installation left, remove the product with the real uninstaller,
# restart the machine and destroy it. What the removal takes away is asserted by the end-to-end tests;
# here only that the uninstaller ran and traced.
#
#   sandbox_smoke.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
sandbox=$source_dir/scripts/sandbox
dir=$build_dir/sandbox-smoke
drive_c=$dir/prefix/drive_c
product=$drive_c/Program\ Files/Qelvo
journal=$drive_c/ProgramData/QelvoTestkit/journal.log
trap_name='$QelvoTrap'

fail() {
    echo "sandbox.smoke: $*" >&2
    exit 1
}
cleanup() {
    "$sandbox" destroy "$dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A folder that is not a sandbox is never taken over.
mkdir -p "$dir"
echo keep >"$dir/not-a-sandbox.txt"
if "$sandbox" make "$dir" >/dev/null 2>&1; then fail "make took over a folder that is not a sandbox"; fi
if "$sandbox" destroy "$dir" >/dev/null 2>&1; then fail "destroy removed a folder that is not a sandbox"; fi
[ -f "$dir/not-a-sandbox.txt" ] || fail "the foreign folder's file is gone"
rm -rf "$dir"

QV_SANDBOX_BUILD=$build_dir "$sandbox" make "$dir" --drive D:fixed --drive E:removable
QV_SANDBOX_BUILD=$build_dir "$sandbox" install "$dir"

# The product folder, its install record and its data. The uninstaller has the name the path table gives
# it; "/install" deleted what the product's installer leaves behind.
for file in QvUninst.exe ptl.qvm ptl.dat script.dll script.scd QvTray.exe Util/qvconfig.qvm \
    Config/qvconfig_config.dat Config/qvconfig_data.dat SEDB/version.dat Icon/Qelvo.ico; do
    [ -f "$product/$file" ] || fail "$file is missing from the product folder"
done
for file in unins000.exe QVUpdater.exe; do
    [ ! -e "$product/$file" ] || fail "the installer's leftover $file is still in the product folder"
done
record=$(tr -d '\r' <"$product/unins000.dat")
for line in '[Folder]' Util Config Log '[File]' ptl.qvm script.dll QvTray.exe; do
    grep -qxF "$line" <<<"$record" || fail "unins000.dat has no line $line"
done
grep -qx 'productPath=C:\\Program Files\\Qelvo' <(tr -d '\r' <"$product/Config/qvconfig_data.dat") ||
    fail "the data store does not hold the product path"
[ -f "$drive_c/ProgramData/QelvoTestkit/install/install.ini" ] || fail "install.ini is missing"

# The machine's view: the registry value, a registered service, the programs that started.
rootdir=$("$sandbox" run "$dir" reg query 'HKLM\SOFTWARE\Vantorr\Qelvo' /v RootDir | tr -d '\r')
grep -q 'RootDir.*REG_SZ.*C:\\Program Files\\Qelvo$' <<<"$rootdir" || fail "RootDir is not recorded: $rootdir"
"$sandbox" run "$dir" reg query 'HKLM\System\CurrentControlSet\Services\QvTestUpdateSrv' /v ImagePath \
    >/dev/null || fail "the update service is not registered"
grep -qP '\tQvUpdSvc\.exe\tServiceStart\tQvTestUpdateSrv\r?$' "$journal" || fail "the update service did not start"
grep -qP '\tQvTray\.exe\tStart\r?$' "$journal" || fail "the tray program did not start"

# The decoy folders on the fixed drives C: and D: and on the removable drive E:.
for folder in "$drive_c/$trap_name" "$dir/drives/d/$trap_name" "$dir/drives/e/$trap_name"; do
    [ -d "$folder" ] || fail "no trap folder $folder"
done

# The removal: the uninstaller ran (its path module calls are journalled) and the trace file was written.
before=$(grep -c '' "$journal")
QV_SANDBOX_BUILD=$build_dir "$sandbox" remove "$dir" || echo "sandbox.smoke: the removal's exit status was $?"
[ -f "$dir/trace.txt" ] || fail "no trace file"
# (grep reads from a process substitution: in a pipe, its early exit on a match would end tail with
# SIGPIPE, which pipefail reports as a failure.)
if ! grep -qP '\tptl\.qvm\tInitialize\t' < <(tail -n +"$((before + 1))" "$journal"); then
    echo "sandbox.smoke: the journal had $before lines before the removal; its lines since then:" >&2
    tail -n +"$((before + 1))" "$journal" | head -n 40 >&2 || true
    echo "sandbox.smoke: its ptl.qvm lines:" >&2
    grep -nP '\tptl\.qvm\t' "$journal" | tail -n 10 >&2
    fail "the uninstaller did not run"
fi

QV_SANDBOX_BUILD=$build_dir "$sandbox" restart "$dir" | tee "$build_dir/sandbox-smoke.restart.log"
grep -q '^pending restart operations after the restart: 0$' "$build_dir/sandbox-smoke.restart.log" ||
    fail "the restart left pending operations"
rm -f "$build_dir/sandbox-smoke.restart.log"

"$sandbox" destroy "$dir"
[ ! -e "$dir" ] || fail "destroy left $dir"
echo "sandbox.smoke: passed"
