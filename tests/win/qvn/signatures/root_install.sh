#!/usr/bin/env bash
# The test root installer: in a prefix of its own (the Root store of the run's shared prefix stays as it
# is), testkit/signing/install-root adds the kit's root, which must then be in the local machine's Root
# store under its SHA-1 thumbprint; a second run keeps it and succeeds.
#
#   root_install.sh SOURCE_DIR BUILD_DIR KIT_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
kit=$3
state=$build_dir/tests/win/qvn/signatures/root_install_state
prefix_tool=$source_dir/scripts/wine-prefix

cleanup() {
    "$prefix_tool" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT
fail() {
    echo "root_install: $*" >&2
    exit 1
}

rm -rf "$state"
"$prefix_tool" create "$state" --drive-b "$build_dir"
"$prefix_tool" start "$state"

thumbprint=$(openssl x509 -in "$kit/root.crt" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)
key='HKLM\Software\Microsoft\SystemCertificates\ROOT\Certificates'
# The whole listing is read before it is searched: grep -q ending the pipe early would fail it.
installed() {
    local listing
    listing=$("$source_dir/scripts/wine-run" --state "$state" reg query "$key" 2>/dev/null || true)
    [[ ${listing^^} == *"$thumbprint"* ]]
}

installed && fail "the root is in the store before it was installed"
QV_SIGNING_DIR=$kit "$source_dir/testkit/signing/install-root" "$state" "$build_dir" || fail "install-root failed"
installed || fail "the root $thumbprint is not in the Root store"
QV_SIGNING_DIR=$kit "$source_dir/testkit/signing/install-root" "$state" "$build_dir" || fail "a second install failed"
echo "root $thumbprint installed"
