#!/usr/bin/env bash
# Runs each fuzzer for a while on a copy of its seed corpus.
#   run.sh BUILD_DIR [SECONDS]   (SECONDS per fuzzer, 60 unless given)
# Exits non-zero when any fuzzer finds something; the input that did it is
# kept under BUILD_DIR/fuzz-findings/.
set -uo pipefail
if (($# < 1)); then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-60}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# UBSan must stop on its first report, or libFuzzer never hears of it.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
run() {
    local name=$1 maxLen=$2
    shift 2
    local binary=$build/fuzz/$name
    if [[ ! -x $binary ]]; then
        echo "$name: not built ($binary)" >&2
        failed=1
        return
    fi
    # The fuzzer adds what it finds to its corpus; the repository's stays as it is.
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp -R "$here/corpus/${name#fuzz_}/." "$work/$name/corpus/"
    local log=$work/$name/log status=0
    (cd "$work/$name" &&
        "$binary" -max_total_time="$seconds" -max_len="$maxLen" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" "$@" \
            corpus) >"$log" 2>&1 || status=$?

    local runs perSecond
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    perSecond=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    if ((status == 0)); then
        echo "$name: ok, ${runs:-?} executions in ${seconds} s (${perSecond:-?}/s)"
        return
    fi
    failed=1
    local findings=$build/fuzz-findings/$name
    mkdir -p "$findings"
    cp "$work/$name/artifacts/"* "$findings/" 2>/dev/null
    cp "$log" "$findings/log"
    echo "$name: FINDING (exit $status) after ${runs:-?} executions; input and log in $findings"
    grep -m 3 -E 'ERROR|property violated|runtime error|Test unit written' "$log" | sed 's/^/    /'
}

run fuzz_first_field 4096
run fuzz_operation 1024
run fuzz_settings 4096 -dict="$here/settings.dict"
exit "$failed"
