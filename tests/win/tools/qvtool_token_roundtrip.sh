#!/usr/bin/env bash
# qvtool.exe makes a silent-removal token for this machine and reads it back, under Wine: the machine
# identifier it keys the token with is the one it reads it with, and a token for another machine reads
# as nothing.
#   qvtool_token_roundtrip.sh SOURCE_DIR STATE_DIR QVTOOL_EXE
set -euo pipefail
source_dir=$1 state=$2 qvtool=$3
run() { "$source_dir/scripts/wine-run" --state "$state" "$qvtool" "$@" | tr -d '\r'; }

identity=$(run machine-id)
identifier=$(head -n 1 <<<"$identity")
[[ $identifier =~ ^[0-9A-F]{36}$ ]] || { echo "machine-id printed: $identity" >&2; exit 1; }
grep -qE '^from disk: (yes|no)$' <<<"$identity" || { echo "machine-id printed: $identity" >&2; exit 1; }

token=$(run token make --date 20261231)
[[ $token =~ ^/[0-9A-F]{32}$ ]] || { echo "token make printed: $token" >&2; exit 1; }
date=$(run token read "$token")
[ "$date" = 20261231 ] || { echo "token read printed: $date" >&2; exit 1; }

# The same token made for the identifier given explicitly is the same token.
again=$(run token make --date 20261231 --machine-id "$identifier")
[ "$again" = "$token" ] || { echo "explicit identifier gave $again, not $token" >&2; exit 1; }

# Another machine's token does not read here.
foreign=$(run token make --date 20261231 --machine-id 00000000000000000000000000000000000A)
if run token read "$foreign" >/dev/null 2>&1; then
    echo "a token for another machine was read" >&2
    exit 1
fi
echo "token round trip: $token -> $date"
