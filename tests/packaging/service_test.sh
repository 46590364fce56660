#!/usr/bin/env bash
# The package's systemd unit for emulator-watch, checked inside the unpacked
# package as systemd itself reads it: `systemd-analyze verify` has nothing to
# say, `systemd-analyze security` rates its exposure 2.0 or lower, its
# options come from /etc/default/emulator-watch, a conffile, which serves
# /metrics on loopback and writes lines to the journal, and those options
# are ones the packaged watcher takes.
# Usage: service_test.sh BUILD_DIR SYSTEMD_ANALYZE
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
analyze=$2
build_deb "$build"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
unit=$root/lib/systemd/system/emulator-watch.service
defaults=$root/etc/default/emulator-watch
[ -f "$unit" ] || fail "the package has no lib/systemd/system/emulator-watch.service"
[ -f "$defaults" ] || fail "the package has no etc/default/emulator-watch"
grep -qxF /etc/default/emulator-watch "$scratch/control/conffiles" ||
  fail "/etc/default/emulator-watch is not a conffile: $(cat "$scratch/control/conffiles" 2>&1)"

for line in EnvironmentFile=/etc/default/emulator-watch Restart=on-failure DynamicUser=yes; do
  grep -qxF "$line" "$unit" || fail "the unit has no $line"
done

# Its Documentation= page is looked up among the package's own.
MANPATH=$root/usr/share/man "$analyze" verify --recursive-errors=no --root="$root" emulator-watch.service \
  >"$scratch/verify.txt" 2>&1 || fail "systemd-analyze verify failed: $(cat "$scratch/verify.txt")"
[ ! -s "$scratch/verify.txt" ] || fail "systemd-analyze verify said: $(cat "$scratch/verify.txt")"

"$analyze" security --offline=yes --root="$root" emulator-watch.service \
  >"$scratch/security.txt" 2>&1 || true
level=$(sed -n 's/.*Overall exposure level for emulator-watch.service: \([0-9.]*\).*/\1/p' \
  "$scratch/security.txt")
[ -n "$level" ] || fail "systemd-analyze security rated nothing: $(cat "$scratch/security.txt")"
awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }' ||
  fail "exposure $level is above 2.0: $(grep -E '^✗' "$scratch/security.txt")"

# The options as systemd hands them over: the packaged watcher reads them
# without an option error, and they listen on loopback and write lines.
(
  set -a
  # shellcheck source=/dev/null
  source "$defaults"
  set +a
  [[ " $EMULATOR_WATCH_OPTS " == *" -listen 127.0.0.1:"* ]] || fail "-listen is not on loopback"
  [[ " $EMULATOR_WATCH_OPTS " == *" -view lines "* ]] || fail "-view is not lines"
  status=0
  # shellcheck disable=SC2086  # split into words as systemd's $VAR does
  timeout 10 "$root/usr/bin/emulator-watch" $EMULATOR_WATCH_OPTS -for 1ms -nats nats://127.0.0.1:1 \
    >/dev/null 2>"$scratch/watch.err" || status=$?
  [ "$status" -ne 2 ] || fail "the default options are refused: $(cat "$scratch/watch.err")"
)
echo "emulator-watch.service: verify silent, exposure $level"
