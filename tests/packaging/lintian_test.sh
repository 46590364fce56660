#!/usr/bin/env bash
# Builds the Debian package with CPack and runs lintian on it with every check
# it has, pedantic and experimental ones included; fails on any error or
# warning, and on the hardening tags, which lintian counts as info. Other
# info and pedantic tags are printed, not judged; the tags the package
# overrides, each with its reason, are in packaging/lintian-overrides.
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
build_deb "$build"

# lintian warns on standard error when it runs as root, as CI does.
status=0
lintian --fail-on error,warning --display-info --display-experimental --pedantic "$deb" \
  >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || status=$?
cat "$scratch/lintian.txt"
# Status 2 is an error or warning found, 1 lintian itself failing.
[ "$status" -eq 0 ] ||
  fail "lintian ended with status $status: $(cat "$scratch/lintian.err")"
! grep -qE '^[EW]: ' "$scratch/lintian.txt" || fail "lintian printed errors or warnings"
! grep -qE '^I: [^ ]+ hardening-' "$scratch/lintian.txt" || fail "lintian found a binary not hardened"
echo "$(basename "$deb"): lintian reports no error, warning or hardening tag"
