#!/usr/bin/env bash
# Writes the module definition of the sandbox's combase.dll: every export of Wine's own combase.dll
# forwarded to the copy of it that the sandbox keeps as qvcombase.dll, except CoInitializeSecurity, which
# combase_security.cpp answers (QvCoInitializeSecurity).
#
#   combase_def.sh OBJDUMP WINE_COMBASE_DLL OUTPUT_DEF
set -euo pipefail
objdump=$1
builtin=$2
output=$3
names=$("$objdump" -p "$builtin" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p')
[ -n "$names" ] || { echo "combase_def.sh: no exports found in $builtin" >&2; exit 1; }
{
    echo "LIBRARY combase.dll"
    echo "EXPORTS"
    for name in $names; do
        if [ "$name" = CoInitializeSecurity ]; then
            echo "    CoInitializeSecurity = QvCoInitializeSecurity"
        else
            echo "    $name = qvcombase.$name"
        fi
    done
} >"$output.tmp"
grep -qx '    CoInitializeSecurity = QvCoInitializeSecurity' "$output.tmp" || { echo "combase_def.sh: $builtin has no CoInitializeSecurity" >&2; exit 1; }
mv "$output.tmp" "$output"
