#!/usr/bin/env bash
# What one `nuvex-updater --check` costs against the least a libcurl program
# does for the same answer (bench/curl_reference.cpp, the same FTP options):
# wall time and peak resident memory of the whole process, on the loopback FTP
# server serving a version file of a few bytes. The two run in pairs, in an
# order that alternates from pair to pair, so that both see the same machine.
# Then the same check against a server that never answers QUIT: how long after
# the server sent its 226 the verdict line came, and the process ended.
# Prints markdown rows in the columns of bench/run.sh's table; it reports, no
# number fails it.
#
#   bash bench/check_cost.sh
#
# Environment: NUVEX_COST_RUNS (pairs, default 100, after 5 warm-up pairs;
# a fifth of that, at least 10, for the silent QUIT),
# NUVEX_BENCH_BUILD_DIR (default build-bench). Needs cmake, a C++ compiler,
# python3-pyftpdlib and GNU time (Debian: time).
source "$(dirname "$0")/lib.sh"
bench_start
runs=${NUVEX_COST_RUNS:-100}
((runs >= 10)) || runs=10
[[ -x /usr/bin/time ]] || { say "missing: GNU time (Debian: apt-get install time)"; exit 1; }

say "building $build (Release)"
bench_build "$build" nuvex-updater curl_reference transfer_once
bin=$(cd "$build" && pwd)
read -r remote_path local_file < <("$bin/bench/transfer_once" --paths)

bench_newer_bot
url="ftp://127.0.0.1:$server_port/$remote_path"
ours=("$bin/src/nuvex-updater" --check)
theirs=("$bin/bench/curl_reference" "$url" bench bench "$local_file" 6.7)

# One run: "<wall ms> <peak KiB>"; both answer "newer" with 100.
measure() {
    local start status=0
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/run.err" || status=$?
    local wall
    wall=$(ms_since "$start")
    ((status == 100)) || { say "$1 failed ($status)"; cat "$work/run.err" >&2; exit 1; }
    echo "$wall $(tail -n 1 "$work/rss")"
}

say "$runs pairs, interleaved"
cd "$work/bot"
for ((i = 0; i < runs + 5; i++)); do
    if ((i % 2)); then
        b=$(measure "${theirs[@]}")
        a=$(measure "${ours[@]}")
    else
        a=$(measure "${ours[@]}")
        b=$(measure "${theirs[@]}")
    fi
    rm -f "$local_file"
    ((i < 5)) || echo "$a $b"
done >"$work/pairs"

column() { awk -v c="$1" '{ print $c }' "$work/pairs"; }
pair_ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/pairs"; }
# The median of the pairs' ratios, each pair measured side by side.
median_ratio() { pair_ratio "$1" "$2" | median 2; }
wall_ratio=$(median_ratio 1 3)
rss_ratio=$(median_ratio 2 4)
echo "| one \`--check\` on loopback, wall time (median of $runs interleaved pairs)" \
    "| $(column 1 | median) ms, spread $(column 1 | spread) | $(column 3 | median) ms, spread" \
    "$(column 3 | spread) (libcurl reference) | $wall_ratio | ratio <= 1.20 | $(at_most "$wall_ratio" 1.20) |"
in_mib() { awk '{ print $1 / 1024 }'; }
echo "| one \`--check\` on loopback, peak resident memory (median of $runs interleaved pairs)" \
    "| $(mib "$(column 2 | median)"), spread $(column 2 | in_mib | spread) MiB" \
    "| $(mib "$(column 4 | median)"), spread $(column 4 | in_mib | spread) MiB (libcurl reference)" \
    "| $rss_ratio | ratio <= 1.20 | $(at_most "$rss_ratio" 1.20) |"

# --- a server that never answers QUIT -------------------------------------------
silent_runs=$((runs / 5))
((silent_runs >= 10)) || silent_runs=10
bench_account "$work/silent" quitlate600 6.8
bench_server silent --root "$work/silent" --password bench --log-replies --log-times
bench_bot "$work/silent-bot" 127.0.0.1 "$server_port" quitlate600 bench
cd "$work/silent-bot"
say "$silent_runs checks against a server that never answers QUIT"
for ((i = 1; i <= silent_runs; i++)); do
    verdict=
    while IFS= read -r line; do
        [[ "$line" == "[Newer Version!]"* ]] && verdict=$EPOCHREALTIME
    done < <("${ours[@]}" 2>/dev/null)
    ended=$EPOCHREALTIME
    sent=$(awk -v s="$i" '$1 == s && $2 == "REPLY" && $3 == "226" { sub("@", "", $4); print $4 }' \
        "$work/silent.log")
    [[ -n "$verdict" && -n "$sent" ]] || { say "no verdict or no 226 in run $i"; exit 1; }
    echo "$(ms_since "$sent" "$verdict") $(ms_since "$sent" "$ended")"
done >"$work/silent-times"
silent_column() { awk -v c="$1" '{ print $c }' "$work/silent-times"; }
worst_exit=$(silent_column 2 | sort -g | tail -n 1)
echo "| a server that never answers QUIT: the 226 to the verdict line, and to the exit" \
    "(median of $silent_runs) | verdict $(silent_column 1 | median) ms, spread" \
    "$(silent_column 1 | spread); exit $(silent_column 2 | median) ms, spread $(silent_column 2 | spread)" \
    "| - | - | exit <= 300 ms | $(at_most "$worst_exit" 300) |"
