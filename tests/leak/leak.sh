#!/usr/bin/env bash
# The removal sequence run again and again in one process on a sandbox machine (tests/leak): make the
# machine, install the stand-in product once, and run the leak test program from the product folder, as
# the uninstaller runs (the product's modules are loaded from the program's own folder only). The program
# installs the product again before each further run; a removal that deletes the running program's file
# does not end the process.
#
#   leak.sh SOURCE_DIR BUILD_DIR [RUNS]
#   leak.sh --probe SOURCE_DIR BUILD_DIR [REPEATS [CASE...]]
#
# With --probe the machine runs qv_leak_probe.exe instead: each piece of a module's use (the signer check,
# the load, the module's start, a whole connector use) repeated in one process, with the growth per
# repetition.
set -euo pipefail
probe=0
if [ "${1:-}" = --probe ]; then
    probe=1
    shift
fi
source_dir=$1
build_dir=$2
runs=${3:-6}
shift $(($# < 3 ? $# : 3))
sandbox=$build_dir/leak/sandbox
tool=$source_dir/scripts/sandbox

cleanup() { "$tool" destroy "$sandbox" >/dev/null 2>&1 || true; }
trap cleanup EXIT
[ ! -e "$sandbox" ] || "$tool" destroy "$sandbox" >/dev/null
mkdir -p "$(dirname "$sandbox")"

"$tool" make "$sandbox" >"$build_dir/leak/make.log" 2>&1 || { cat "$build_dir/leak/make.log"; exit 1; }
"$tool" install "$sandbox" --product-type 1 >"$build_dir/leak/install.log" 2>&1 ||
    { cat "$build_dir/leak/install.log"; exit 1; }
if [ "$probe" = 1 ]; then
    cp "$build_dir/tests/leak/qv_leak_probe.exe" "$sandbox/prefix/drive_c/Program Files/Qelvo/"
    echo "product installed; each case $runs times in one process"
    QV_PROBE_BLOCKS=${QV_PROBE_BLOCKS:-} "$tool" run "$sandbox" 'C:\Program Files\Qelvo\qv_leak_probe.exe' "$runs" "$@" \
        </dev/null
    exit
fi
cp "$build_dir/tests/leak/qv_leak_removal_tests.exe" "$sandbox/prefix/drive_c/Program Files/Qelvo/"
echo "product installed; $runs removals in one process"
QV_LEAK_RUNS=$runs QV_LEAK_STEPS=${QV_LEAK_STEPS:-} "$tool" run "$sandbox" 'C:\Program Files\Qelvo\qv_leak_removal_tests.exe' --gtest_color=no \
    </dev/null
