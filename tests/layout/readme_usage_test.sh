#!/usr/bin/env bash
# The README's usage blocks are the programs' own -h: each block that starts
# with "Usage of PROGRAM:" must be, line for line, what PROGRAM -h prints.
# usage: readme_usage_test.sh SOURCE_DIR EMULATOR WATCHER
set -euo pipefail
readme=$1/README.md
status=0
for program in "$2" "$3"; do
  name=$(basename "$program")
  expected=$("$program" -h 2>&1 | sed "1s|^Usage of .*:|Usage of $name:|" || true)
  # The lines from "Usage of NAME:" up to the block's closing fence.
  shown=$(awk -v head="Usage of $name:" '
    $0 == head { inside = 1 }
    inside && /^```/ { exit }
    inside { print }' "$readme")
  if [ -z "$shown" ]; then
    echo "README.md has no usage block of $name" >&2
    status=1
  elif [ "$shown" != "$expected" ]; then
    echo "README.md's usage block of $name is not its -h:" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$shown") >&2 || true
    status=1
  fi
done
exit "$status"
