# Helpers shared by the packaging tests; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A scratch directory for the test, removed however the test ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Installs the build tree into a new prefix under the scratch directory and
# prints that prefix.
install_into_scratch() {
  local build=$1 prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$scratch/install.log")"
  echo "$prefix"
}

# Renders a man page to plain text as man(1) shows it, one filled paragraph
# per line (a very wide page never breaks a line), into $2; anything man or
# groff says on standard error is a failure.
render_man_page() {
  local page=$1 out=$2
  LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$page" >"$out" 2>"$scratch/man.err" ||
    fail "man -l $page failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man -l $page warned: $(cat "$scratch/man.err")"
}

# Builds the Debian package of the build tree $1 with CPack into the scratch
# directory and sets deb to its path.
build_deb() {
  local build=$1
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"
  local debs=("$scratch"/out/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
  deb=${debs[0]}
}

# The lines of section $1 of the rendered page $2, headings excluded, into
# the file $3: a file, not a pipe, for grep -q to read, since grep ends at
# its first match and a writer still feeding it would fail the pipeline.
section_into() {
  awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$2" >"$3"
}

# The man page rendered in $1 has every section named after it.
expect_sections() {
  local text=$1 section
  shift
  for section in "$@"; do
    grep -qx "$section" "$text" || fail "the man page has no $section section"
  done
}

# The usage text $1 names each option as "  -name type" and its default as
# "(default X)"; each must be an entry of the OPTIONS section in file $2,
# with that default.
expect_options_documented() {
  local usage=$1 options=$2 option default
  while read -r option _; do
    grep -qE "^       $option( |$)" "$options" || fail "OPTIONS has no entry $option"
  done < <(grep '^  -' "$usage")
  while read -r default; do
    grep -qF "Default: $default." "$options" || fail "OPTIONS does not give the default $default"
  done < <(sed -n 's/.*(default \(.*\))$/\1/p' "$usage")
}
