#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks that
# emulator-watch runs from there and that its man page is in share/man/man1,
# renders without a warning and documents every option the binary lists,
# in its SYNOPSIS and its OPTIONS.
# Usage: watch_install_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
prefix=$(install_into_scratch "$build")

bin=$prefix/bin/emulator-watch
[ -x "$bin" ] || fail "no executable $bin"
"$bin" -h 2>"$scratch/usage.txt" || fail "$bin -h exited with status $?"
[ "$(head -n 1 "$scratch/usage.txt")" = "Usage of $bin:" ] ||
  fail "$bin -h did not print its usage: $(head -n 1 "$scratch/usage.txt")"

page=$prefix/share/man/man1/emulator-watch.1.gz
[ -f "$page" ] || fail "no man page $page"
zcat "$page" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>"$scratch/groff.err" ||
  fail "groff failed on $page"
[ ! -s "$scratch/groff.err" ] || fail "groff warned: $(cat "$scratch/groff.err")"

text=$scratch/page.txt
render_man_page "$page" "$text"
expect_sections "$text" NAME SYNOPSIS DESCRIPTION OPTIONS CONTRACT CONDITIONS VIEWS SUMMARY \
  EXPECTATIONS SIGNALS "EXIT STATUS" SERVICE EXAMPLES

options=$scratch/options.txt conditions=$scratch/conditions.txt synopsis=$scratch/synopsis.txt
section_into OPTIONS "$text" "$options"
section_into CONDITIONS "$text" "$conditions"
section_into SYNOPSIS "$text" "$synopsis"
expect_options_documented "$scratch/usage.txt" "$options"
while read -r option _; do
  grep -qE "(\[| )$option( |\]|$)" "$synopsis" || fail "SYNOPSIS leaves out $option"
done < <(grep '^  -' "$scratch/usage.txt")
for condition in DOWN OVERLOAD CPU-LOW FAIL-HIGH STALE; do
  grep -qE "^       $condition( |$)" "$conditions" || fail "CONDITIONS has no entry $condition"
done
echo "installed and documented: $bin, $page"
