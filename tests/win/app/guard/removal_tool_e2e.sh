#!/usr/bin/env bash
# The real uninstaller in a stand-in product folder of a prefix of its own, started with a valid silent
# token: by a program that is no allowed launcher it does nothing; by the removal tool it passes the
# launch-origin check and the single-instance guard and runs the uninstall sequence. The call journal
# tells which process did what. On the way, one table of refusals and outcomes checks the exit status
# each gives (the launchers print the uninstaller's whole status; Wine's own is cut to 8 bits).
#
#   removal_tool_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
state=$build_dir/tests/win/app/guard/e2e_state
prefix_tool=$source_dir/scripts/wine-prefix
run=$source_dir/scripts/wine-run

cleanup() {
    "$prefix_tool" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT
fail() {
    echo "removal_tool_e2e: $*" >&2
    exit 1
}

rm -rf "$state"
"$prefix_tool" create "$state" --drive-b "$build_dir" >/dev/null
"$prefix_tool" start "$state" >/dev/null
drive_c=$state/prefix/drive_c
product="$drive_c/Program Files/Qelvo"
tools=$drive_c/ProgramData/QelvoTestkit/tools
journal=$drive_c/ProgramData/QelvoTestkit/journal.log
modules=$build_dir/testkit/modules

mkdir -p "$product/Util" "$product/RealtimeWatch" "$product/Config" "$product/Skin" "$product/SEDB" "$tools"
# The uninstaller goes under the name that the path table gives it, as the product's installer puts it.
uninstaller_name=$(sed -n 's/^UNINSTALL_FILE=//p' "$modules/ptl/full/ptl.dat" | tr -d '\r')
[ -n "$uninstaller_name" ] || fail "the path table names no UNINSTALL_FILE"
cp "$build_dir/app/unins000.exe" "$product/$uninstaller_name"
cp "$modules/ptl/full/ptl.qvm" "$modules/ptl/full/ptl.dat" \
    "$modules/script/shared/script.dll" "$modules/script/shared/script.scd" "$product/"
cp "$modules/config/full/qvconfig.qvm" "$modules/string/qvstring.qvm" "$modules/skin/qvskin.qvm" "$product/Util/"
cp "$modules/string/skin.dat" "$modules/string/skin_en.dat" "$modules/skin/skin.skn" "$modules/skin/skin_en.skn" \
    "$product/Config/"
cp "$modules/pm/qvpm.qvm" "$product/RealtimeWatch/"
printf 'productPath=C:\\Program Files\\Qelvo\r\n' >"$product/Config/qvconfig_data.dat"
printf 'qelvoProductType=1\r\n' >"$product/Config/qvconfig_config.dat"
printf 'db=3.20261201.1;\r\n' >"$product/SEDB/version.dat"
cp "$build_dir/testkit/removal_tool/RmQelvo_x64.exe" "$tools/"
cp "$build_dir/tests/win/app/guard/guard_launcher_unsigned.exe" "$drive_c/launcher.exe"
cp "$build_dir/tests/win/app/guard/guard_holder.exe" "$drive_c/guard_holder.exe"

token=$("$run" --state "$state" "$build_dir/tools/qvtool/qvtool.exe" token make --date 20261202 </dev/null |
    tr -d '\r')
case $token in
    /[0-9A-Fa-f]*) ;;
    *) fail "no token: $token" ;;
esac
uninstaller="C:\\Program Files\\Qelvo\\$uninstaller_name"

# Lines of the journal as PID MODULE EXPORT ARGS..., from line $1 on.
journal_from() {
    tail -n "+$1" "$journal" 2>/dev/null | tr -d '\r' || true
}
guard_lines() {
    awk -F'\t' '$2 == "qvconfig.qvm" && $3 == "SetDataTypeStr" && $4 == "uninstallMutexName" && $5 != ""'
}

# expect_status NAME EXPECTED LAUNCHER ARGS...: the uninstaller's exit status as the launcher reports it.
statuses=
expect_status() {
    local name=$1 expected=$2
    shift 2
    local output got
    output=$("$run" --state "$state" "$@" </dev/null 2>/dev/null | tr -d '\r' || true)
    got=$(echo "$output" | sed -n 's/.*exit status \([0-9]*\)$/\1/p' | tail -n 1)
    [ "$got" = "$expected" ] || fail "$name: exit status ${got:-(none)}, expected $expected: $output"
    statuses+="$name=$got "
}
tool='C:\ProgramData\QelvoTestkit\tools\RmQelvo_x64.exe'
data_config="$product/Config/qvconfig_data.dat"
answers=$drive_c/ProgramData/QelvoTestkit/popup_answers.ini

# Refusals: nothing is removed by any of them.
mkdir -p "$drive_c/Elsewhere"
cp "$product/$uninstaller_name" "$drive_c/Elsewhere/"
expect_status "outside the product folder" 1603 "$tool" "C:\\Elsewhere\\$uninstaller_name" "$token"
expect_status "a launcher that may not start it" 1603 'C:\launcher.exe' "$uninstaller" "$token"
expect_status "a token that does not decipher" 1603 "$tool" "$uninstaller" /00112233
printf 'popup_uninstall_confirm=0\r\n' >"$answers"
expect_status "the confirmation declined" 1602 "$tool" "$uninstaller"
printf 'qelvoProductType=4\r\n' >"$product/Config/qvconfig_config.dat"
printf 'lockAdminOptionUse=1\r\nlockAdminItems=2\r\n' >"$product/Config/qvconfig_agentinfo.dat"
printf 'popup_lock_admin=1\r\npopup_uninstall_confirm=1\r\n' >"$answers"
expect_status "the administrator lock" 1603 "$tool" "$uninstaller"
printf 'qelvoProductType=1\r\n' >"$product/Config/qvconfig_config.dat"
rm -f "$product/Config/qvconfig_agentinfo.dat" "$answers"

# Another run holds the guard: the removal and the install preparation both refuse, and say why.
stop_file=$drive_c/guard_holder.stop
rm -f "$stop_file"
printf 'productPath=C:\\Program Files\\Qelvo\r\nuninstallMutexName=QelvoTestHeldRun\r\n' >"$data_config"
holder_output=$state/guard_holder.out
"$run" --state "$state" 'C:\guard_holder.exe' QelvoTestHeldRun 'C:\guard_holder.stop' 120 </dev/null \
    >"$holder_output" 2>/dev/null &
holder=$!
for _ in $(seq 100); do grep -q held "$holder_output" 2>/dev/null && break; sleep 0.1; done
grep -q held "$holder_output" || fail "the guard holder did not start"
expect_status "another removal running" 1618 "$tool" "$uninstaller" "$token"
expect_status "another run during the install preparation" 1618 "$tool" "$uninstaller" /install
touch "$stop_file"
wait "$holder" || fail "the guard holder failed"
printf 'productPath=C:\\Program Files\\Qelvo\r\n' >"$data_config"
[ -f "$product/$uninstaller_name" ] && [ -f "$product/ptl.qvm" ] || fail "a refused uninstaller removed files"
rm -f "$journal"

# A test program that is no allowed launcher: the uninstaller checks its parent and ends.
"$run" --state "$state" 'C:\launcher.exe' "$uninstaller" "$token" </dev/null >/dev/null 2>&1 || true
refused=$(journal_from 1)
echo "$refused" | awk -F'\t' '$2 == "qvpm.qvm" && $3 == "GetProcesses"' | grep -q . ||
    fail "the uninstaller started by the test program did not check its parent"
! echo "$refused" | guard_lines | grep -q . || fail "the refused uninstaller took the single-instance guard"
! echo "$refused" | awk -F'\t' '$2 == "qvconfig.qvm" && $3 == "LoadConfig"' | grep -q . ||
    fail "the refused uninstaller started the uninstall sequence"
[ -f "$product/$uninstaller_name" ] && [ -f "$product/ptl.qvm" ] || fail "the refused uninstaller removed files"
mark=$(($(wc -l <"$journal") + 1))

# The removal tool: the check passes, the guard is taken, the uninstall sequence runs. Wine leaves nothing to
# the restart (it reports every file as owned by its own user), so the finished removal gives 0.
expect_status "the finished removal" 0 "$tool" "$uninstaller" "$token"
accepted=$(journal_from "$mark")
echo "$accepted" | awk -F'\t' '$2 == "RmQelvo_x64.exe" && $3 == "Start"' | grep -q . ||
    fail "the removal tool did not start"
guard=$(echo "$accepted" | guard_lines | head -n 1)
[ -n "$guard" ] || fail "the uninstaller started by the removal tool did not take the guard"
pid=$(echo "$guard" | cut -f1)
echo "$guard" | cut -f5 | grep -Eq '^QelvoTestUninstallMutex[0-9A-F]{32}$' || fail "unexpected run name: $guard"
# The parent check came before the guard, the uninstall sequence after it, all in the uninstaller.
echo "$accepted" | awk -F'\t' -v pid="$pid" '
    $1 == pid && $2 == "qvpm.qvm" && $3 == "GetProcesses" && !guarded { checked = 1 }
    $1 == pid && $2 == "qvconfig.qvm" && $3 == "SetDataTypeStr" && $4 == "uninstallMutexName" && $5 != "" { guarded = 1 }
    $1 == pid && $2 == "qvconfig.qvm" && $3 == "LoadConfig" && guarded { sequence = 1 }
    END { exit !(checked && guarded && sequence) }' ||
    fail "the journal of process $pid does not show check, guard and uninstall sequence in order"
echo "removal_tool_e2e: exit statuses: $statuses"
echo "removal_tool_e2e: refused without the removal tool; with it, process $pid passed the check and the guard and ran the uninstall sequence"
