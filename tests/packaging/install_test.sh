#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks that the binary
# runs from there and that its man page is in share/man/man1, renders without
# a warning and documents every option and scenario the binary itself lists.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
prefix=$(install_into_scratch "$build")

bin=$prefix/bin/emulator
[ -x "$bin" ] || fail "no executable $bin"
"$bin" -h 2>"$scratch/usage.txt" || fail "$bin -h exited with status $?"
[ "$(head -n 1 "$scratch/usage.txt")" = "Usage of $bin:" ] ||
  fail "$bin -h did not print its usage: $(head -n 1 "$scratch/usage.txt")"

page=$prefix/share/man/man1/emulator.1.gz
[ -f "$page" ] || fail "no man page $page"
gzip -t "$page" || fail "$page is not gzip data"

zcat "$page" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>"$scratch/groff.err" ||
  fail "groff failed on $page"
[ ! -s "$scratch/groff.err" ] || fail "groff warned: $(cat "$scratch/groff.err")"

text=$scratch/page.txt
render_man_page "$page" "$text"
expect_sections "$text" NAME SYNOPSIS DESCRIPTION OPTIONS DURATIONS SCENARIOS \
  "SUBJECTS AND PAYLOAD" LOG SIGNALS "EXIT STATUS" EXAMPLES

options=$scratch/options.txt scenario_entries=$scratch/scenarios.txt
section_into OPTIONS "$text" "$options"
section_into SCENARIOS "$text" "$scenario_entries"
expect_options_documented "$scratch/usage.txt" "$options"

# The -scenario usage lists the scenario names; each must have its entry.
scenarios=$(sed -n 's/.*Сценарий: \(.*\) (default.*/\1/p' "$scratch/usage.txt" | tr -d '|')
[ -n "$scenarios" ] || fail "no scenario list in the usage text"
for name in $scenarios; do
  grep -qE "^       $name( |$)" "$scenario_entries" || fail "SCENARIOS has no entry $name"
done
echo "installed and documented: $bin, $page"
