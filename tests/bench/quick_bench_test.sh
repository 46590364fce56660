#!/usr/bin/env bash
# Runs the README's benchmark command in its short form to its end, so that
# it cannot stop working unnoticed, and checks that it printed every table.
# It judges no figure: the figures are for people to read.
#
# usage: quick_bench_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

fail() {
  echo "FAIL: $*" >&2
  cat "$out" >&2
  exit 1
}

BENCH_QUICK=1 BENCH_BUILD_DIR="$build_dir" "$source_dir/scripts/bench" >"$out" ||
  fail "scripts/bench ended with status $?"

tables=(
  "publish path, counted at the server"
  "tick precision, 10ms"
  "footprint, default period"
  "watcher: check and classify on one thread"
  "watcher on a flood of valid records"
  "watcher with /metrics scraped every second"
  "a scrape of /metrics"
  "watcher, 10,000 nodes, 10 s windows"
  "watcher memory after"
  "watcher -view lines on random bytes, 10,000 subjects"
  "watcher -stream, 10,000 node ids: a restart"
  "watcher, 10,000 node ids: a stored backlog beside live"
  "shortest float text against std::to_chars"
  "load average"
)
for table in "${tables[@]}"; do
  grep -qF -- "$table" "$out" || fail "no table '$table'"
done
cat "$out"
