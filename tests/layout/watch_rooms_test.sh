# The rule of the watcher's rooms (cmd/watch/CMakeLists.txt): core judges
# without I/O, text turns core's figures into text, and only io meets the
# world. Neither core nor text reaches an io unit or a library of I/O (the
# NATS client, libmicrohttpd, zlib, ncurses); core reaches no text unit
# either, but that its tests may read a result through a view.
#
#   watch_rooms_test.sh includes SOURCE_DIR
#     the include lines of every file of core/ and text/, and of every
#     header of the tree they reach;
#   watch_rooms_test.sh links LINKS_FILE
#     the libraries each room's target links, as the build wrote them
#     ("TARGET: ITEM;ITEM..." lines);
#   watch_rooms_test.sh symbols NM ARCHIVE... -- LIBRARY...
#     the symbols the rooms' archives need that those libraries define.
#
# Every violation is one line on standard error; the status is 1 when there
# is any.

set -euo pipefail

violations=0

violation() {
  echo "$*" >&2
  violations=$((violations + 1))
}

# The headers of the libraries of I/O, as an include line names them.
io_header='^(nats/|microhttpd\.h$|zlib\.h$|n?curses|curses\.h$|term\.h$)'

# The names a file includes, one a line.
includes_of() {
  sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' "$1"
}

# The include path from the top of the tree of a header of I/O that `file`
# reaches, through the tree's own headers, as "a.h -> b.h -> <zlib.h>";
# nothing when it reaches none.
declare -A seen
reached_io_header() {
  local source_dir=$1 file=$2 trail=$3 name found
  while IFS= read -r name; do
    if [[ $name =~ $io_header ]]; then
      echo "$trail<$name>"
      return
    fi
    [ -f "$source_dir/$name" ] || continue
    [ -z "${seen[$name]:-}" ] || continue
    seen[$name]=1
    found=$(reached_io_header "$source_dir" "$source_dir/$name" "$trail$name -> ")
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done < <(includes_of "$file")
}

# `room`'s files: none includes a unit of the rooms in `banned` (folder
# names), nor reaches a header of I/O.
check_room() {
  local source_dir=$1 room=$2 banned=$3 file relative name other found
  for file in "$source_dir"/cmd/watch/"$room"/*.h "$source_dir"/cmd/watch/"$room"/*.cpp; do
    [ -e "$file" ] || continue
    relative=${file#"$source_dir"/}
    local rooms=$banned
    # A test may show a core result through a view; never through io.
    if [ "$room" = core ] && [[ $file == *_test.cpp ]]; then rooms=io; fi
    while IFS= read -r name; do
      for other in $rooms; do
        if [[ $name == cmd/watch/$other/* ]]; then
          violation "$relative: includes $name, a unit of $other/"
        fi
      done
    done < <(includes_of "$file")
    seen=()
    found=$(reached_io_header "$source_dir" "$file" "")
    [ -z "$found" ] || violation "$relative: reaches a library of I/O: $found"
  done
}

check_includes() {
  local source_dir=$1
  [ -d "$source_dir/cmd/watch/core" ] && [ -d "$source_dir/cmd/watch/text" ] ||
    { echo "no cmd/watch/core or cmd/watch/text under $source_dir" >&2; exit 1; }
  check_room "$source_dir" core "text io"
  check_room "$source_dir" text "io"
}

# What each room may link; anything else, the libraries of I/O among them,
# is a violation.
declare -A allowed_links=(
  [watch_core]="emu_lib simdjson::simdjson"
  [watch_text]="watch_core emu_lib"
)

check_links() {
  local links_file=$1 target items item room
  local -A checked=()
  while IFS= read -r line; do
    target=${line%%:*}
    items=${line#*:}
    [ -n "${allowed_links[$target]:-}" ] || continue
    checked[$target]=1
    local -A told=()
    IFS=';' read -ra parts <<<"$items"
    for item in "${parts[@]}"; do
      item=$(echo "$item" | sed -E 's/^[[:space:]]+|[[:space:]]+$//g; s/^\$<LINK_ONLY:(.*)>$/\1/')
      [ -n "$item" ] && [ -z "${told[$item]:-}" ] || continue
      told[$item]=1
      if ! [[ " ${allowed_links[$target]} " == *" $item "* ]]; then
        violation "$target links $item; it may link only: ${allowed_links[$target]}"
      fi
    done
  done <"$links_file"
  for room in "${!allowed_links[@]}"; do
    [ -n "${checked[$room]:-}" ] || violation "$links_file says nothing of $room"
  done
}

# The files a shared library's name stands for: itself, or for a linker
# script such as "INPUT(libncursesw.so.6 -ltinfo)" the files it names.
library_files() {
  local library=$1 dir word
  dir=$(dirname "$library")
  if ! grep -qE '^(INPUT|GROUP)[[:space:]]*\(' "$library" 2>/dev/null; then
    echo "$library"
    return
  fi
  for word in $(sed -E 's/(INPUT|GROUP|AS_NEEDED)[[:space:]]*\(|\)/ /g' "$library"); do
    case $word in
      -l*) library_files "$dir/lib${word#-l}.so" ;;
      /*) library_files "$word" ;;
      *) library_files "$dir/$word" ;;
    esac
  done
}

check_symbols() {
  local nm=$1 archive library file
  shift
  local archives=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    archives+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  [ ${#archives[@]} -gt 0 ] && [ $# -gt 0 ] || { echo "no archives or no libraries given" >&2; exit 1; }
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for library in "$@"; do
    local defined=$scratch/$(basename "$library").defined
    : >"$defined"
    for file in $(library_files "$library"); do
      "$nm" -D --defined-only --format=just-symbols "$file" >>"$defined" ||
        { echo "$nm cannot read $file" >&2; exit 1; }
    done
    sed -i 's/@.*//' "$defined"
    sort -u -o "$defined" "$defined"
    [ -s "$defined" ] || { echo "$library defines no symbol" >&2; exit 1; }
  done
  for archive in "${archives[@]}"; do
    local needed=$scratch/needed
    "$nm" -u --format=just-symbols "$archive" | sort -u >"$needed" ||
      { echo "$nm cannot read $archive" >&2; exit 1; }
    for library in "$@"; do
      local symbol
      while IFS= read -r symbol; do
        violation "$(basename "$archive") needs $symbol of $library"
      done < <(comm -12 "$needed" "$scratch/$(basename "$library").defined")
    done
  done
}

mode=${1:-}
[ $# -gt 0 ] && shift
case $mode in
  includes) check_includes "$@" ;;
  links) check_links "$@" ;;
  symbols) check_symbols "$@" ;;
  *) echo "usage: $0 includes SOURCE_DIR | links LINKS_FILE | symbols NM ARCHIVE... -- LIBRARY..." >&2
     exit 2 ;;
esac
if [ "$violations" -gt 0 ]; then
  echo "$violations violation(s) of the watcher's rooms" >&2
  exit 1
fi
