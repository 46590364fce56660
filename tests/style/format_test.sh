#!/usr/bin/env bash
# Checks scripts/format on a small git checkout of its own, made in a
# scratch directory with the tree's script and .clang-format: --check fails
# naming each tracked file clang-format would change, and the line, and
# nothing else; it leaves alone files git does not track, a build directory
# among them; scripts/format formats the tracked files so that the check
# then passes; and outside a git checkout the check reports a skip.
# Usage: format_test.sh SOURCE_DIR
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/lib" "$tree/build"
cp "$source_dir/scripts/format" "$tree/scripts/"
cp "$source_dir/.clang-format" "$tree/"
# The same text formatted and not: on line 3, a statement split where it
# fits on one line.
printf 'int twice(int x) {\n  int y = x;\n  return y\n      * 2;\n}\n' >"$scratch/unformatted.cpp"
printf 'int twice(int x) {\n  int y = x;\n  return y * 2;\n}\n' >"$scratch/formatted.cpp"
cp "$scratch/formatted.cpp" "$tree/lib/formatted.cpp"
cp "$scratch/unformatted.cpp" "$tree/lib/unformatted.cpp"
cp "$scratch/unformatted.cpp" "$tree/lib/unformatted.h"
cp "$scratch/unformatted.cpp" "$tree/lib/deleted.cpp"
cp "$scratch/unformatted.cpp" "$tree/lib/untracked.cpp"
cp "$scratch/unformatted.cpp" "$tree/build/generated.cpp"
echo '/build*/' >"$tree/.gitignore"
(
  cd "$tree"
  git init -q
  git add .gitignore .clang-format scripts/format lib/formatted.cpp lib/unformatted.cpp \
    lib/unformatted.h lib/deleted.cpp
  rm lib/deleted.cpp
)

status=0
"$tree/scripts/format" --check 2>"$scratch/check.txt" || status=$?
said=$(cat "$scratch/check.txt")
[ "$status" -eq 1 ] || fail "--check on unformatted files exited with $status: $said"
for named in "lib/unformatted.cpp: lines 3" "lib/unformatted.h: lines 3"; do
  grep -qxF "$named" <<<"$said" || fail "--check did not say '$named': $said"
done
for unnamed in lib/formatted.cpp lib/deleted.cpp lib/untracked.cpp build/generated.cpp; do
  ! grep -qF "$unnamed" <<<"$said" || fail "--check named $unnamed: $said"
done

"$tree/scripts/format" || fail "scripts/format exited with $?"
for file in lib/formatted.cpp lib/unformatted.cpp lib/unformatted.h; do
  cmp -s "$tree/$file" "$scratch/formatted.cpp" ||
    fail "$file is not formatted: $(cat "$tree/$file")"
done
for file in lib/untracked.cpp build/generated.cpp; do
  cmp -s "$tree/$file" "$scratch/unformatted.cpp" ||
    fail "scripts/format changed $file, which git does not track"
done
[ ! -e "$tree/lib/deleted.cpp" ] || fail "scripts/format made the deleted file again"

"$tree/scripts/format" --check 2>"$scratch/check.txt" ||
  fail "--check on a formatted tree exited with $?: $(cat "$scratch/check.txt")"

rm -rf "$tree/.git"
status=0
"$tree/scripts/format" --check 2>"$scratch/check.txt" || status=$?
[ "$status" -eq 77 ] || fail "--check outside a git checkout exited with $status, not 77 (skipped)"
echo "scripts/format: names the unformatted tracked files, formats them, skips the rest"
