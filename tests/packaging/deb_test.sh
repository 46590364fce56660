#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary directory and checks
# its control fields (the version from the Debian changelog, Depends covering
# every shared library the binaries link), its file list, the programs in it
# (stripped, hardened, runnable), the gzipped man pages, and the copyright
# file and changelog that Debian asks of every package.
# Usage: deb_test.sh BUILD_DIR PACKAGING_DIR
#          (--program NAME | --man-page SOURCE | --data SOURCE:PATH_UNDER_USR)...
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
packaging=$2
shift 2
programs=()
man_pages=()
data_files=()
while [ $# -gt 0 ]; do
  case $1 in
    --program) programs+=("$2") ;;
    --man-page) man_pages+=("$2") ;;
    --data) data_files+=("$2") ;;
    *) fail "unknown argument $1" ;;
  esac
  shift 2
done
[ ${#programs[@]} -gt 0 ] && [ ${#man_pages[@]} -gt 0 ] || fail "no program or no man page given"

build_deb "$build"

dpkg-deb --info "$deb" >"$scratch/info.txt" || fail "dpkg-deb --info failed on $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = emulator ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ "$(field Version)" = "$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)" ] ||
  fail "Version '$(field Version)' is not the changelog's latest"
[[ $(field Maintainer) == *"<"*@*">" ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Section)" ] && [ -n "$(field Priority)" ] || fail "Section or Priority missing"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 2 ] ||
  fail "Description has no long text: $description"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
depends=$(field Depends)
grep -q ' Depends: ' "$scratch/info.txt" || fail "dpkg-deb --info shows no Depends line"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Every shared library the binary needs must be covered by Depends, through
# the Debian package that ships it here.
check_depends() {
  local bin=$1 needed lib owner
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  grep -q '^libc\.so' <<<"$needed" || fail "$bin does not link libc: $needed"
  for lib in $needed; do
    owner=$(dpkg -S "*/$multiarch/$lib" | head -n 1 | cut -d: -f1) || fail "no package ships $lib"
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      fail "Depends '$depends' does not name $owner, which ships $lib"
  done
}

# Stripped as Debian strips, and built with its usual hardening: a
# position-independent executable, relocations read-only after start-up and
# the stack protector (the fortified calls are lintian's to judge).
check_binary() {
  local bin=$1 sections header dynamic segments symbols
  [[ $(file -b "$bin") == *", stripped"* ]] || fail "$bin is not stripped"
  # Read into variables first: grep -q ending a pipe early would fail it.
  sections=$(readelf -SW "$bin") header=$(readelf -hW "$bin") dynamic=$(readelf -dW "$bin")
  segments=$(readelf -lW "$bin") symbols=$(readelf --dyn-syms -W "$bin")
  ! grep -qE ' \.comment | \.note ' <<<"$sections" || fail "$bin keeps .comment or .note"
  grep -qE 'Type: +DYN' <<<"$header" || fail "$bin is not position-independent"
  grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" || fail "$bin is not a PIE executable"
  grep -qw GNU_RELRO <<<"$segments" || fail "$bin has no read-only relocations"
  grep -qE '\(FLAGS\) +BIND_NOW' <<<"$dynamic" || fail "$bin does not bind now"
  grep -qw __stack_chk_fail <<<"$symbols" || fail "$bin has no stack protector"
}

expected=(./usr/share/doc/emulator/changelog.Debian.gz ./usr/share/doc/emulator/copyright
          ./usr/share/lintian/overrides/emulator ./lib/systemd/system/emulator-watch.service
          ./etc/default/emulator-watch)
for program in "${programs[@]}"; do
  bin=$root/usr/bin/$program
  expected+=("./usr/bin/$program")
  check_depends "$bin"
  check_binary "$bin"
  "$bin" -h 2>/dev/null || fail "the packaged $program does not run: status $?"
done
grep -qF 'Shared library: [libnats' <<<"$(readelf -d "$root/usr/bin/emulator")" ||
  fail "the emulator does not link libnats"
watch_needed=$(readelf -d "$root/usr/bin/emulator-watch")
grep -qF 'Shared library: [libsimdjson' <<<"$watch_needed" || fail "emulator-watch does not link simdjson"
grep -qF 'Shared library: [libncursesw' <<<"$watch_needed" || fail "emulator-watch does not link ncursesw"
grep -qF 'Shared library: [libmicrohttpd' <<<"$watch_needed" ||
  fail "emulator-watch does not link libmicrohttpd"

for source in "${man_pages[@]}"; do
  name=$(basename "$source")
  page=$root/usr/share/man/man${name##*.}/$name.gz
  expected+=("./usr/share/man/man${name##*.}/$name.gz")
  gzip -t "$page" || fail "the packaged $name is not gzip data"
  zcat "$page" | cmp -s - "$source" || fail "the packaged $name differs from $source"
done

# Data files as they stand in the source tree.
for data in "${data_files[@]}"; do
  source=${data%%:*} path=${data#*:}
  expected+=("./usr/$path")
  cmp -s "$root/usr/$path" "$source" || fail "the packaged /usr/$path differs from $source"
done

dpkg-deb --contents "$deb" >"$scratch/contents.txt"
files=$(awk '$1 !~ /^d/ { print $6 }' "$scratch/contents.txt" | sort)
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "the package holds other files than expected: $files"
for program in "${programs[@]}"; do
  grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" "$scratch/contents.txt" ||
    fail "usr/bin/$program is not an executable owned by root"
done

doc=$root/usr/share/doc/emulator
cmp -s "$doc/copyright" "$packaging/copyright" || fail "the packaged copyright differs"
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip data"
zcat "$doc/changelog.Debian.gz" | cmp -s - "$packaging/changelog" ||
  fail "the packaged changelog differs from $packaging/changelog"
echo "$(basename "$deb"): Depends: $depends"
