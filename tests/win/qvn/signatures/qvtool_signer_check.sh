#!/usr/bin/env bash
# qvtool_signer_check.sh WINE_RUN STATE BUILD_DIR QVTOOL FILE STATUS [PATTERN]: runs `qvtool signer` on
# FILE (a host path below BUILD_DIR, which the prefix sees as drive B:) and checks its exit status and,
# when given, that its output matches PATTERN (an extended regular expression).
set -uo pipefail
wine_run=$1 state=$2 build=$3 qvtool=$4 file=$5 expected=$6 pattern=${7:-}
relative=${file#"$build"/}
output=$("$wine_run" --state "$state" "$qvtool" signer "B:\\${relative//\//\\}" | tr -d '\r')
status=${PIPESTATUS[0]}
echo "$output"
if [[ $status -ne $expected ]]; then
    echo "exit status $status, expected $expected" >&2
    exit 1
fi
if [[ -n $pattern ]] && ! grep -Eq -- "$pattern" <<<"$output"; then
    echo "output does not match: $pattern" >&2
    exit 1
fi
