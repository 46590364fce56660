#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary directory and checks
# its control fields (Depends covering every shared library the binary links),
# its file list, the gzipped man page and the binary inside it.
# Usage: deb_test.sh BUILD_DIR MAN_PAGE_SOURCE
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
man_source=$2

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

dpkg-deb --info "$deb" >"$scratch/info.txt" || fail "dpkg-deb --info failed on $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = emulator ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[[ $(field Maintainer) == *"<"*@*">" ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Section)" ] && [ -n "$(field Priority)" ] || fail "Section or Priority missing"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 2 ] ||
  fail "Description has no long text: $description"

# Every shared library the binary needs must be covered by Depends, through
# the Debian package that ships it here.
depends=$(field Depends)
grep -q ' Depends: ' "$scratch/info.txt" || fail "dpkg-deb --info shows no Depends line"
dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin/emulator
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libnats' <<<"$needed" || fail "the binary does not link libnats: $needed"
grep -q '^libc\.so' <<<"$needed" || fail "the binary does not link libc: $needed"
watch_needed=$(readelf -d "$scratch/root/usr/bin/emulator-watch" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libsimdjson' <<<"$watch_needed" || fail "emulator-watch does not link simdjson: $watch_needed"
grep -q '^libncursesw' <<<"$watch_needed" || fail "emulator-watch does not link ncursesw: $watch_needed"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for lib in $needed $watch_needed; do
  owner=$(dpkg -S "*/$multiarch/$lib" | head -n 1 | cut -d: -f1) || fail "no package ships $lib"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "Depends '$depends' does not name $owner, which ships $lib"
done

dpkg-deb --contents "$deb" >"$scratch/contents.txt"
files=$(awk '$1 !~ /^d/ { print $6 }' "$scratch/contents.txt" | sort)
expected=$(printf '%s\n' ./usr/bin/emulator ./usr/bin/emulator-watch \
  ./usr/share/man/man1/emulator-watch.1.gz ./usr/share/man/man1/emulator.1.gz | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected: $files"
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/emulator$' "$scratch/contents.txt" ||
  fail "usr/bin/emulator is not an executable owned by root: $(grep emulator$ "$scratch/contents.txt")"

page=$scratch/root/usr/share/man/man1/emulator.1.gz
gzip -t "$page" || fail "the packaged man page is not gzip data"
zcat "$page" | cmp -s - "$man_source" || fail "the packaged man page differs from $man_source"

[[ $(file -b "$bin") == *", stripped"* ]] || fail "the packaged binary is not stripped"
"$bin" -h 2>/dev/null || fail "the packaged binary does not run: status $?"
echo "$(basename "$deb"): Depends: $depends"
