#!/usr/bin/env bash
# A netapi32.dll planted in the uninstaller's folder is never loaded into it. The program is copied with
# the planted library into a folder of its own and started there (outside the product folder it ends at
# once, after start-up). Wine resolves an import of netapi32 to the program's folder as Windows does, but
# then runs its own built-in code there; a native-first load order for netapi32 makes it load the planted
# file, as Windows would. A program that imports netapi32 the ordinary way is started from the same folder
# first: where Wine does not load the planted library for it either, the loader hides the difference and
# the test is skipped (status 77); the import-table test then covers the uninstaller.
#   planted_library.sh SOURCE_DIR STATE_DIR BUILD_DIR UNINS000_EXE PLANTED_DLL IMPORTER_EXE
set -euo pipefail
source_dir=$1 state=$2 build=$3 program=$4 planted=$5 importer=$6
scratch=$build/tests/win/app/planted_library
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$program" "$scratch/unins000.exe"
cp "$importer" "$scratch/importer.exe"
cp "$planted" "$scratch/netapi32.dll"
relative=${scratch#"$build"/}
journal=$scratch/journal.log
export QV_JOURNAL="B:\\${relative//\//\\}\\journal.log"
export QV_EXTRA_DLLOVERRIDES="netapi32=n,b"

loads() {
    if [ -f "$journal" ]; then grep -c $'\tnetapi32.dll\tDllMain\tplanted' "$journal" || true; else echo 0; fi
}

"$source_dir/scripts/wine-run" --state "$state" "$scratch/importer.exe" || true
if [ "$(loads)" = 0 ]; then
    echo "Wine did not load the planted netapi32.dll for an importing program either: nothing to see here"
    exit 77
fi
rm -f "$journal"
"$source_dir/scripts/wine-run" --state "$state" "$scratch/unins000.exe" /createdesktop || true
count=$(loads)
if [ "$count" != 0 ]; then
    echo "unins000.exe loaded the netapi32.dll planted in its folder:" >&2
    cat "$journal" >&2
    exit 1
fi
echo "the planted netapi32.dll was loaded by the importing program, not by unins000.exe"
