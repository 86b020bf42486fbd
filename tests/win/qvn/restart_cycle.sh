#!/usr/bin/env bash
# A restart carries out the deletions that file removal scheduled: in a prefix of its own (a restart
# ends the server that the run's other tests share), a program schedules two files and their folders,
# the server session ends, a new one starts, and the files, the folders and the pending-rename value
# must be gone.
#
#   restart_cycle.sh SOURCE_DIR BUILD_DIR TEST_PROGRAM
set -euo pipefail
source_dir=$1
build_dir=$2
program=$3
state=$build_dir/tests/win/qvn/restart_cycle_state
prefix_tool=$source_dir/scripts/wine-prefix
run=$source_dir/scripts/wine-run

cleanup() {
    "$prefix_tool" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT
fail() {
    echo "restart_cycle: $*" >&2
    exit 1
}

rm -rf "$state"
"$prefix_tool" create "$state" --drive-b "$build_dir"
"$prefix_tool" start "$state"
drive_c=$state/prefix/drive_c
folder=$drive_c/qvrestart

"$run" --state "$state" "$program" '--qv-schedule-restart=C:\qvrestart' || fail "scheduling failed"
[ -f "$folder/a.dll" ] && [ -f "$folder/inner/b.sys" ] || fail "the files are not there before the restart"

# Ending the session writes the registry to system.reg; the scheduled entries must be in it.
"$prefix_tool" stop "$state"
grep -q '"PendingFileRenameOperations"' "$state/prefix/system.reg" || fail "nothing was scheduled"
[ -f "$folder/a.dll" ] || fail "the file went before the restart"

# The restart: any program in a new server session.
"$prefix_tool" start "$state"
"$run" --state "$state" cmd /c exit 0 || true
"$prefix_tool" stop "$state"

status=0
[ ! -e "$folder/a.dll" ] || { echo "restart_cycle: a.dll survived the restart" >&2; status=1; }
[ ! -e "$folder/inner/b.sys" ] || { echo "restart_cycle: b.sys survived the restart" >&2; status=1; }
[ ! -e "$folder" ] || { echo "restart_cycle: the folder survived the restart" >&2; status=1; }
if grep -q '"PendingFileRenameOperations"' "$state/prefix/system.reg"; then
    echo "restart_cycle: PendingFileRenameOperations is still in system.reg" >&2
    status=1
fi
[ $status -eq 0 ] && echo "restart_cycle: the scheduled deletions were carried out at the restart"
exit $status
