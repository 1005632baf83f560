#!/usr/bin/env bash
# The slowest of many `nuvex-updater --check` runs against the loopback FTP
# server, against their median: a check that stalls now and then shows here,
# not in a median. Prints one markdown row in the columns of bench/run.sh's
# table and, to stderr, the slowest five. It reports; no number fails it.
#
#   bash bench/loopback_tail.sh
#
# Environment: NUVEX_TAIL_RUNS (default 500), NUVEX_BENCH_BUILD_DIR (default
# build-bench). Needs cmake, a C++ compiler, python3-pyftpdlib.
source "$(dirname "$0")/lib.sh"
bench_start
runs=${NUVEX_TAIL_RUNS:-500}
((runs >= 10)) || runs=10

say "building $build (Release)"
bench_build "$build" nuvex-updater
program=$(cd "$build" && pwd)/src/nuvex-updater

bench_newer_bot
cd "$work/bot"
say "$runs checks"
for ((i = 0; i < runs + 5; i++)); do
    start=$EPOCHREALTIME
    status=0
    "$program" --check >/dev/null 2>"$work/check.err" || status=$?
    ((status == 100)) || { say "the check failed ($status)"; cat "$work/check.err" >&2; exit 1; }
    ((i < 5)) || ms_since "$start" >>"$work/times"
done
med=$(median <"$work/times")
worst=$(sort -g "$work/times" | tail -n 1)
gap=$(awk -v w="$worst" -v m="$med" 'BEGIN { printf "%.1f", w - m }')
say "median $med ms; slowest five: $(slowest 5 <"$work/times") ms"
echo "| slowest of $runs loopback checks, \`--check\`, above their median | $gap ms" \
    "| median $med ms; slowest five $(slowest 5 <"$work/times") ms | - | <= 50 ms | $(at_most "$gap" 50) |"
