#!/usr/bin/env bash
# The package's systemd unit for emulator-watch, checked inside the unpacked
# package as systemd itself reads it: `systemd-analyze verify` has nothing to
# say, `systemd-analyze security` rates its exposure 2.0 or lower, its
# options come from /etc/default/emulator-watch, a conffile, which serves
# /metrics on loopback and writes lines to the journal, and those options
# are ones the packaged watcher takes. Then the packaged watcher runs with
# those options against a throwaway nats-server, under the /proc the unit
# gives it and as a user of no privilege: its /metrics page has the six
# process_* series, and its stop ends with a status the unit counts a
# success. That run takes root, for a mount namespace of its own; without
# root the test says so and is skipped, once the checks before it passed.
# Usage: service_test.sh BUILD_DIR SYSTEMD_ANALYZE NATS_SERVER
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
analyze=$2
nats_server=$3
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

for line in EnvironmentFile=/etc/default/emulator-watch Restart=on-failure DynamicUser=yes \
  ProtectProc=invisible ProcSubset=pid; do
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

if [ "$(id -u)" -ne 0 ]; then
  echo "emulator-watch.service: verify silent, exposure $level;" \
    "the run under its /proc view needs root: skipped"
  exit 77
fi

ports=$scratch/ports
mkdir "$ports"
"$nats_server" -a 127.0.0.1 -p -1 --ports_file_dir "$ports" >/dev/null 2>&1 &
server_pid=$!
watch_pid=
trap 'kill $watch_pid "$server_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
  compgen -G "$ports/*.ports" >/dev/null && break
  sleep 0.05
done
compgen -G "$ports/*.ports" >/dev/null || fail "nats-server did not start"
server_url=$(sed 's/.*"\(nats:[^"]*\)".*/\1/' "$ports"/*.ports)

# The unit's /proc: its own process's files and none of the system's
# (ProtectProc=invisible, ProcSubset=pid), in a mount namespace of the run's
# own; and a user of no privilege, as DynamicUser=yes makes, who must reach
# the unpacked binary. The options are the shipped ones, with this server
# and a free port put after them.
chmod go+x "$scratch"
(
  set -a
  # shellcheck source=/dev/null
  source "$defaults"
  set +a
  # shellcheck disable=SC2016,SC2086  # $0.. are the inner shell's; split as systemd's $VAR
  exec unshare --mount sh -c \
    'mount -t proc -o subset=pid,hidepid=invisible proc /proc &&
      exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' \
    sh "$root/usr/bin/emulator-watch" $EMULATOR_WATCH_OPTS -nats "$server_url" \
    -listen 127.0.0.1:0
) >"$scratch/watch.out" 2>"$scratch/watch.err" &
watch_pid=$!
started=$(date +%s)

# The banner, the line that means ready, names the page.
url=
for _ in $(seq 200); do
  url=$(sed -n 's/.*метрики=\(http:[^ ,]*\).*/\1/p' "$scratch/watch.err")
  [ -n "$url" ] && break
  kill -0 "$watch_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$url" ] || fail "no banner under the unit's /proc: $(cat "$scratch/watch.err")"
curl -sf --max-time 5 "$url" >"$scratch/metrics.txt" ||
  fail "$url did not answer: $(cat "$scratch/watch.err")"
for series in process_start_time_seconds process_cpu_seconds_total \
  process_resident_memory_bytes process_virtual_memory_bytes process_open_fds process_max_fds; do
  grep -qE "^$series [0-9]" "$scratch/metrics.txt" ||
    fail "no $series under the unit's /proc: $(grep '^process_' "$scratch/metrics.txt")"
done
# Its start, the boot time in whole seconds and the clock ticks since boot,
# is this run's.
start=$(sed -n 's/^process_start_time_seconds //p' "$scratch/metrics.txt")
read_at=$(date +%s)
awk -v s="$start" -v from="$started" -v to="$read_at" \
  'BEGIN { exit !(s >= from - 2 && s <= to + 1) }' ||
  fail "process_start_time_seconds $start is not the run's start, $started"

# A stop with no record heard ends 3, the stream's verdict, which the unit
# must not count a failure.
kill -TERM "$watch_pid"
status=0
wait "$watch_pid" || status=$?
watch_pid=
[ "$status" -eq 3 ] || fail "the stop ended with $status, not 3: $(cat "$scratch/watch.err")"
success=$(sed -n 's/^SuccessExitStatus=//p' "$unit")
[[ " $success " == *" $status "* ]] || fail "the unit counts the stop's status $status a failure"
echo "emulator-watch.service: verify silent, exposure $level; under its /proc view the" \
  "six process_* series, and a stop's status $status a success"
