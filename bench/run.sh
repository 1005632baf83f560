#!/usr/bin/env bash
# Builds a Release tree and measures nuvex-updater against plain references,
# all in this one run: start-up to first paint and peak memory (vs a bare Qt
# window and three floors that add, step by step, the updater's labels and
# font, libcurl linked, libcurl initialised), one `nuvex-updater --check` (vs a
# bare libcurl program and the curl tool with the same FTP options, run in
# interleaved turns), the FTP commands each sends, and the longest event-loop
# stall while Close waits. Prints one markdown table and
# writes it to <build dir>/bench-results.md. It reports; no number fails it.
#
# Environment: NUVEX_BENCH_BUILD_DIR (default build-bench), NUVEX_BENCH_RUNS
# (start-up runs per program, default 15), NUVEX_BENCH_TRANSFER_RUNS (turns of
# the three checks, default 30), NUVEX_BENCH_STALL_RUNS (5 s transfers for the stall, default 10); each
# at least 10.
source "$(dirname "$0")/lib.sh"
bench_start
runs=${NUVEX_BENCH_RUNS:-15}
transfer_runs=${NUVEX_BENCH_TRANSFER_RUNS:-30}
stall_runs=${NUVEX_BENCH_STALL_RUNS:-10}
((runs >= 10)) || runs=10
((transfer_runs >= 10)) || transfer_runs=10
((stall_runs >= 10)) || stall_runs=10

missing=()
for tool in cmake Xvfb curl; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || missing+=("python3-pyftpdlib")
pkg-config --exists xcb-damage 2>/dev/null || missing+=("libxcb-damage0-dev")
if ((${#missing[@]})); then
    say "missing: ${missing[*]} (Debian: apt-get install cmake xvfb curl" \
        "python3-pyftpdlib libxcb-damage0-dev)"
    exit 1
fi

xvfb_pid=
server_pid=
child_pid=
cleanup() {
    for pid in "$child_pid" "$server_pid" "$xvfb_pid"; do
        if [[ -n "$pid" ]]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    bench_cleanup
}
trap cleanup EXIT

# Runs a command in a folder, in the background so that a signal reaches the
# trap at once rather than after the command.
run_in() {
    local folder=$1
    shift
    (cd "$folder" && exec "$@") &
    child_pid=$!
    local status=0
    wait "$child_pid" || status=$?
    child_pid=
    return "$status"
}

say "building $build (Release)"
bench_build "$build" nuvex-updater baseline_window text_window text_window_curl_linked \
    text_window_curl_init first_paint transfer_once curl_reference stall_probe
bin=$(cd "$build" && pwd)

# A bot folder for the window, a client folder for the downloads.
mkdir "$work/bot" "$work/client"
printf '6.7\r\n' >"$work/bot/version.ver"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fixed() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }

# --- 1, 2: start-up to first paint, peak memory -------------------------------
say "start-up and memory: $runs runs each under Xvfb"
mkfifo "$work/display"
# -terminate: the server also ends by itself once the driver disconnects.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -terminate 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 10 display <"$work/display" || true
if [[ -z "$display" ]]; then
    say "Xvfb did not start"
    cat "$work/xvfb.log" >&2
    exit 1
fi
run_in "$work/bot" env DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$bin/bench/first_paint" "$runs" 2 250 \
    "nuvex=$bin/src/nuvex-updater" "baseline=$bin/bench/baseline_window" \
    "text=$bin/bench/text_window" "curl_linked=$bin/bench/text_window_curl_linked" \
    "curl_init=$bin/bench/text_window_curl_init" \
    >"$work/paint.txt" 2>"$work/paint.log" || { cat "$work/paint.log" >&2; exit 1; }
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

column_of() { awk -v who="$1" -v col="$2" '$1 == who { print $col }' "$work/paint.txt"; }
floors=(baseline text curl_linked curl_init)
declare -A floor_name=(
    [baseline]="bare QWidget"
    [text]="labels and font"
    [curl_linked]="labels, font, libcurl linked"
    [curl_init]="labels, font, libcurl initialised"
)
declare -A paint memory
for who in nuvex "${floors[@]}"; do
    paint[$who]=$(column_of "$who" 2 | median 3)
    memory[$who]=$(column_of "$who" 3 | median 3)
done

# --- the loopback FTP server for 3, 4, 5 ---------------------------------------
# The file the updater's GET names, so the references fetch the very same one:
# a few bytes, as a real version file.
paths=$("$bin/bench/transfer_once" --paths)
read -r remote_path local_file <<<"$paths"
password=bench
for account in bench slow5; do
    mkdir -p "$work/ftp/$account/$(dirname "$remote_path")"
    printf '6.8\r\n' >"$work/ftp/$account/$remote_path"
done
# It prints its port once listening and ends when its input closes.
coproc SERVER { exec /usr/bin/python3 "$root/tests/ftp/ftp_server.py" --root "$work/ftp" \
    --password "$password" --log "$work/ftp-commands.log" 2>"$work/ftp.log"; }
server_pid=$SERVER_PID
word= port=
read -r -t 20 word port <&"${SERVER[0]}" || true
if [[ "$word" != PORT ]]; then
    say "the FTP server did not start"
    cat "$work/ftp.log" >&2
    exit 1
fi
url="ftp://127.0.0.1:$port/$remote_path"
# The check as a user runs it, in a bot folder at 6.7; the references with the
# check's libcurl options: RETR by the whole path, EPSV, binary, no SIZE, the
# 10 ms happy-eyeballs timer and the time limits (bench/curl_reference.cpp).
bench_bot "$work/client" 127.0.0.1 "$port" bench "$password"
ours=("$bin/src/nuvex-updater" --check)
reference=("$bin/bench/curl_reference" "$url" bench "$password" reference.ver 6.7)
theirs=(curl -q -s --proto =ftp --proxytunnel --ftp-method nocwd --ftp-pasv --ignore-content-length
    --happy-eyeballs-timeout-ms 10 --max-time 60 --connect-timeout 20 --speed-limit 1
    --speed-time 30 -o curl.ver "$url" --user "bench:$password")

# --- 4: control commands of one good check (and a check that all three work) --
# Prints the commands of the session that starts after log line $1.
session_after() {
    local log="$work/ftp-commands.log" tries=0
    # The server logs QUIT as it reads it; give a late line a moment.
    while ((tries++ < 40)) && ! tail -n +"$(($1 + 1))" "$log" | grep -q ' QUIT$'; do
        sleep 0.05
    done
    tail -n +"$(($1 + 1))" "$log" | awk '$2 != "CONNECT" { print $2 }'
}
log_lines() { wc -l 2>/dev/null <"$work/ftp-commands.log" || echo 0; }
# Runs one of the three in the client folder; "newer" is their answer.
run_check() {
    local status=0
    (cd "$work/client" && exec "$@") >/dev/null 2>"$work/check.err" || status=$?
    if ((status != 100)) && [[ "$1" != curl || $status -ne 0 ]]; then
        say "$1 failed ($status)"
        cat "$work/check.err" >&2
        exit 1
    fi
}
say "commands of one check"
before=$(log_lines)
run_check "${ours[@]}"
commands_ours=$(session_after "$before")
before=$(log_lines)
run_check "${reference[@]}"
commands_reference=$(session_after "$before")
before=$(log_lines)
run_check "${theirs[@]}"
commands_theirs=$(session_after "$before")
for copy in reference.ver curl.ver; do
    cmp -s "$work/client/$copy" "$work/ftp/bench/$remote_path" ||
        { say "$copy is not the server's file"; exit 1; }
done
count_ours=$(wc -l <<<"$commands_ours")
count_reference=$(wc -l <<<"$commands_reference")
count_theirs=$(wc -l <<<"$commands_theirs")

# --- 3: one check, process start to exit, the three in turns -------------------
say "one check: $transfer_runs turns of the three, after 3 warm-up turns"
elapsed_ms() {
    local start=$EPOCHREALTIME
    run_check "$@"
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", (b - a) * 1000 }'
}
# Each turn starts with another of the three, so that none always runs on the
# heels of the same one; a turn's times are one line: ours, reference, curl.
for ((i = 0; i < transfer_runs + 3; i++)); do
    declare -A took=()
    for ((k = 0; k < 3; k++)); do
        case $(((i + k) % 3)) in
        0) took[ours]=$(elapsed_ms "${ours[@]}") ;;
        1) took[reference]=$(elapsed_ms "${reference[@]}") ;;
        2) took[curl]=$(elapsed_ms "${theirs[@]}") ;;
        esac
    done
    ((i < 3)) || echo "${took[ours]} ${took[reference]} ${took[curl]}"
done >"$work/turns"
turn_column() { awk -v c="$1" '{ print $c }' "$work/turns"; }
turn_ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/turns" | median 2; }
transfer_ours=$(turn_column 1 | median)
transfer_reference=$(turn_column 2 | median)
transfer_curl=$(turn_column 3 | median)
ratio_reference=$(turn_ratio 1 2)
ratio_curl=$(turn_ratio 1 3)

# --- 5: longest event-loop stall while Close waits -------------------------
say "event-loop stall: $stall_runs transfers of 5 s (about $((stall_runs * 6)) s)"
run_in "$work/client" env QT_QPA_PLATFORM=offscreen \
    "$bin/bench/stall_probe" "$port" slow5 "$password" "$stall_runs" 500 \
    >"$work/stall.txt" 2>"$work/stall.log" || { cat "$work/stall.log" >&2; exit 1; }
stall_ours=$(awk '$1 == "transfer" { print $2 }' "$work/stall.txt" | median)
stall_worst=$(awk '$1 == "transfer" { print $2 }' "$work/stall.txt" | sort -g | tail -n 1)
stall_idle=$(awk '$1 == "idle" { print $2 }' "$work/stall.txt" | median)

# --- the table ---------------------------------------------------------------
fixed_range() { awk -v hi="$1" '{ printf "%.1f-%.1f", $1, hi }'; }
one_line() { tr '\n' ' ' <<<"$1" | sed 's/ $//'; }
{
    echo "| measure | nuvex-updater | baseline | ratio | target | met |"
    echo "|---|---|---|---|---|---|"
    for floor in "${floors[@]}"; do
        r=$(ratio "${paint[nuvex]}" "${paint[$floor]}")
        echo "| start-up to first paint (median of $runs) | $(fixed "${paint[nuvex]}" 1) ms" \
            "| $(fixed "${paint[$floor]}" 1) ms (${floor_name[$floor]}) | $r | ratio <= 1.10" \
            "| $(at_most "$r" 1.10) |"
    done
    for floor in "${floors[@]}"; do
        r=$(ratio "${memory[nuvex]}" "${memory[$floor]}")
        echo "| peak resident memory, VmHWM (median of $runs) | $(mib "${memory[nuvex]}")" \
            "| $(mib "${memory[$floor]}") (${floor_name[$floor]}) | $r | ratio <= 1.10" \
            "| $(at_most "$r" 1.10) |"
    done
    echo "| one check, \`--check\` on loopback, process run (median of $transfer_runs turns;" \
        "middle half, whole range) | $(fixed "$transfer_ours" 1) ms; $(turn_column 1 | spread)" \
        "| $(fixed "$transfer_reference" 1) ms; $(turn_column 2 | spread) (libcurl reference," \
        "same options) | $ratio_reference | ratio <= 1.20 | $(at_most "$ratio_reference" 1.20) |"
    echo "| one check, \`--check\` on loopback, process run (median of $transfer_runs turns;" \
        "middle half, whole range) | $(fixed "$transfer_ours" 1) ms; $(turn_column 1 | spread)" \
        "| $(fixed "$transfer_curl" 1) ms; $(turn_column 3 | spread) (curl CLI, same options)" \
        "| $ratio_curl | ratio <= 1.20 | $(at_most "$ratio_curl" 1.20) |"
    echo "| FTP control commands of one good check | $count_ours" \
        "| $count_reference (libcurl reference), $count_theirs (curl CLI), same options" \
        "| $(ratio "$count_ours" "$count_reference") | <= 7 ours | $(at_most "$count_ours" 7) |"
    echo "| longest event-loop stall while Close waits on a 5 s transfer (median of $stall_runs)" \
        "| $(fixed "$stall_ours" 1) ms | $(fixed "$stall_idle" 1) ms (idle loop) | - | <= 50 ms" \
        "| $(at_most "$stall_ours" 50) |"
    echo
    echo "- first paint: process start to the first DAMAGE report on its mapped 520x245 window," \
        "Xvfb, no window manager; ranges: nuvex-updater $(column_of nuvex 2 | range) ms$(
            for floor in "${floors[@]}"; do
                printf '; %s %s ms' "${floor_name[$floor]}" "$(column_of "$floor" 2 | range)"
            done
        )"
    echo "- check: the ratio is the median of each turn's ratio; 3 warm-up turns; ours sends:" \
        "$(one_line "$commands_ours"); the reference: $(one_line "$commands_reference");" \
        "curl: $(one_line "$commands_theirs")"
    echo "- stall: 1 ms timer, worst of $stall_runs runs $(fixed "$stall_worst" 1) ms;" \
        "idle loop measured for 0.5 s after each transfer"
    echo "- $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
} | tee "$bin/bench-results.md"
