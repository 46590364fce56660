#!/usr/bin/env bash
# Runs the installed emulator against a throwaway nats-server and checks that
# the lines it really writes (banner, start, record, stop, fatal and option
# error lines) are the ones its installed man page quotes, byte for byte.
# Usage: manpage_log_lines_test.sh BUILD_DIR NATS_SERVER
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$1
nats_server=$2
prefix=$(install_into_scratch "$build")
bin=$prefix/bin/emulator
[ -x "$bin" ] || fail "no executable $bin"

page_lines=$scratch/page-lines.txt
render_man_page "$prefix/share/man/man1/emulator.1.gz" "$scratch/page.txt"
sed 's/^ *//' "$scratch/page.txt" >"$page_lines"

expect_quoted() {
  [ -n "$1" ] || fail "no line to look for in the man page"
  grep -qxF -- "$1" "$page_lines" || fail "the man page does not quote the line: $1"
}

# Starts a server on a free loopback port and sets server_pid and server_url;
# it runs in this shell, so that it can be waited for.
start_server() {
  local ports=$scratch/ports.$1
  mkdir "$ports"
  "$nats_server" -a 127.0.0.1 -p -1 --ports_file_dir "$ports" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    if compgen -G "$ports/*.ports" >/dev/null; then
      server_url=$(sed 's/.*"\(nats:[^"]*\)".*/\1/' "$ports"/*.ports)
      return
    fi
    sleep 0.05
  done
  fail "nats-server did not start"
}

# Drops the "YYYY/MM/DD HH:MM:SS " that starts every log line, failing on a
# line without it.
strip_time() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]] ||
      fail "log line without date and time: $line"
    echo "${BASH_REMATCH[1]}"
  done
}

# Runs one scenario until its first pass is logged, stops it with SIGTERM and
# puts its log lines, without the time stamps, into the array "lines". The
# log is all it writes.
run_first_pass() {
  local scenario=$1 log=$scratch/$1.log
  "$bin" -scenario "$scenario" -nats "$url" >"$scratch/$1.out" 2>"$log" &
  local pid=$!
  for _ in $(seq 100); do
    [ "$(grep -c '→' "$log")" -ge 3 ] && break
    sleep 0.05
  done
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$scenario run ended with status $status"
  [ ! -s "$scratch/$1.out" ] || fail "$scenario run wrote to standard output"
  strip_time <"$log" >"$log.bare"
  mapfile -t lines <"$log.bare"
  # Banner, start line, the three records of the first pass, stop line.
  [ "${#lines[@]}" -eq 6 ] || fail "$scenario run logged ${#lines[@]} lines: ${lines[*]}"
}

start_server live
live_pid=$server_pid url=$server_url
trap 'kill "$live_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# The banner, with this server's URL put back to the default that the page
# shows, and the normal start and stop lines.
run_first_pass normal
expect_quoted "${lines[0]//NATS=$url,/NATS=nats://127.0.0.1:4222,}"
expect_quoted "${lines[1]}"
expect_quoted "${lines[5]}"

# Record lines: the page's example has the shape of every real one.
example=$(grep -F '[emulator] → ' "$page_lines") || fail "the man page quotes no record line"
shape() { sed 's/[0-9]\+/N/g'; }
for record in "${lines[@]:2:3}"; do
  [ "$(shape <<<"$record")" = "$(shape <<<"$example")" ] ||
    fail "record line '$record' is not shaped like the page's '$example'"
done

for scenario in stale chaos; do
  run_first_pass "$scenario"
  expect_quoted "${lines[1]}"
done

status=0
"$bin" -scenario Bogus -nats "$url" 2>"$scratch/bogus.log" || status=$?
[ "$status" -eq 1 ] || fail "an unknown scenario ended with status $status"
strip_time <"$scratch/bogus.log" >"$scratch/bogus.bare"
expect_quoted "$(sed 's/Bogus$/name/' "$scratch/bogus.bare")"

# A port where a server listened a moment ago and nothing listens now.
start_server gone
kill "$server_pid"
wait "$server_pid" || true
status=0
"$bin" -nats "$server_url" 2>"$scratch/refused.log" || status=$?
[ "$status" -eq 1 ] || fail "a refused connection ended with status $status"
strip_time <"$scratch/refused.log" >"$scratch/refused.bare"
expect_quoted "$(cat "$scratch/refused.bare")"

# Option errors: the first line written, before the usage text, status 2.
while read -r -a args; do
  status=0
  "$bin" "${args[@]}" 2>"$scratch/option.err" || status=$?
  [ "$status" -eq 2 ] || fail "'${args[*]}' ended with status $status"
  expect_quoted "$(head -n 1 "$scratch/option.err")"
done <<'CASES'
-x
-nats
-interval 5
-interval 0s
---x
CASES
echo "the man page quotes the program's own lines"
