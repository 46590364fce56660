# The README's Layout names every unit of lib/ and cmd/ and every folder
# that holds one, so that a unit added or moved is told there too:
#
#   readme_layout_test.sh SOURCE_DIR
#
# A unit is named as `name`, `name.*`, `name.h` or `name.cpp`, a folder by
# its path from its parent's (`cmd/watch/`, then `core/`). Every unit or
# folder not named is one line on standard error, and the status is 1.

set -euo pipefail

source_dir=${1:?usage: readme_layout_test.sh SOURCE_DIR}
layout=$(sed -n '/^## Layout$/,/^## /p' "$source_dir/README.md")
[ -n "$layout" ] || { echo "README.md has no Layout section" >&2; exit 1; }

missing=0
named() {
  local form
  for form in "$@"; do
    if grep -qF -- "\`$form\`" <<<"$layout"; then return 0; fi
  done
  return 1
}

# Each unit once, by its path without the extension.
while IFS= read -r unit; do
  name=$(basename "$unit")
  if ! named "$name" "$name.*" "$name.h" "$name.cpp"; then
    echo "README.md's Layout does not name ${unit#"$source_dir"/}" >&2
    missing=$((missing + 1))
  fi
done < <(find "$source_dir/lib" "$source_dir/cmd" \( -name '*.h' -o -name '*.cpp' \) \
           ! -name '*_test.cpp' | sed 's/\.[^./]*$//' | sort -u)

while IFS= read -r dir; do
  relative=${dir#"$source_dir"/}
  if ! named "$relative/" "$(basename "$dir")/"; then
    echo "README.md's Layout does not name the folder $relative/" >&2
    missing=$((missing + 1))
  fi
done < <(find "$source_dir/lib" "$source_dir/cmd" -mindepth 1 -type d | sort)

if [ "$missing" -gt 0 ]; then
  echo "$missing unit(s) or folder(s) missing from README.md's Layout" >&2
  exit 1
fi
