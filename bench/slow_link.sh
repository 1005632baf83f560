#!/usr/bin/env bash
# One `nuvex-updater --check` against a bare libcurl program with the same FTP
# options (bench/curl_reference.cpp) and the curl tool with them, over a link
# of 100 ms round trip: two network namespaces whose tap devices are joined by
# a wirefilter adding 50 ms each way. The three take turns, each turn in
# another order. Times and round trips (a time over the link's round trip,
# rounded) from the start to the verdict: ours prints it before it ends the
# session, the others only after. Prints a markdown row in the columns of
# bench/run.sh's table; notes go to stderr. It reports; no number fails it.
#
#   bash bench/slow_link.sh        (as root; from anywhere in the checkout)
#
# Environment: NUVEX_SLOW_LINK_RUNS (measured turns, default 10, after 2
# warm-up turns), NUVEX_SLOW_LINK_BUILD_DIR (default build-slow-link).
# Needs: root, /dev/net/tun, iproute2, vde2, curl, python3-pyftpdlib, cmake
# and a C++ compiler.
source "$(dirname "$0")/lib.sh"
bench_start
runs=${NUVEX_SLOW_LINK_RUNS:-10}
((runs >= 3)) || runs=3
build=${NUVEX_SLOW_LINK_BUILD_DIR:-build-slow-link}
export PATH="$PATH:/usr/sbin:/sbin"

((EUID == 0)) || { say "needs root (network namespaces)"; exit 1; }
[[ -c /dev/net/tun ]] || { say "needs /dev/net/tun"; exit 1; }
missing=()
for tool in ip vde_switch wirefilter curl cmake c++; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || missing+=("python3-pyftpdlib")
if ((${#missing[@]})); then
    say "missing: ${missing[*]} (Debian: apt-get install iproute2 vde2 curl cmake g++ python3-pyftpdlib)"
    exit 1
fi

server_ns=nuvexbench-$$-s
client_ns=nuvexbench-$$-c
helper_inputs=()
helper_pids=()
cleanup() {
    # Every helper ends at EOF on its standard input.
    for fd in "${helper_inputs[@]}"; do
        exec {fd}>&-
    done
    for pid in "${helper_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ip netns delete "$client_ns" 2>/dev/null || true
    ip netns delete "$server_ns" 2>/dev/null || true
    bench_cleanup
}
trap cleanup EXIT

# A helper whose standard input this script holds: start_helper OUTPUT COMMAND...
start_helper() {
    local output=$1 fd
    shift
    exec {fd}> >(exec "$@" >"$output" 2>>"$work/helpers.log")
    helper_pids+=($!)
    helper_inputs+=("$fd")
}

wait_until() {
    local tries=$1
    shift
    until "$@"; do
        ((--tries > 0)) || return 1
        sleep 0.05
    done
}

# --- the programs ---------------------------------------------------------------
say "building the programs ($build, Release)"
bench_build "$build" nuvex-updater curl_reference transfer_once
bin=$(cd "$build" && pwd)
read -r remote_path local_file < <("$bin/bench/transfer_once" --paths)

# --- the link ------------------------------------------------------------------
say "link: $server_ns (10.77.0.1) <-> $client_ns (10.77.0.2), 50 ms each way"
ip netns add "$server_ns"
ip netns add "$client_ns"
for side in server client; do
    ns_var=${side}_ns
    start_helper /dev/null ip netns exec "${!ns_var}" vde_switch -sock "$work/$side.switch" -tap nuvex0
    wait_until 200 test -S "$work/$side.switch/ctl" || { say "vde_switch did not start"; exit 1; }
done
start_helper /dev/null wirefilter -v "$work/server.switch:$work/client.switch" -d 50
ip -n "$server_ns" address add 10.77.0.1/24 dev nuvex0
ip -n "$client_ns" address add 10.77.0.2/24 dev nuvex0
for ns in "$server_ns" "$client_ns"; do
    ip -n "$ns" link set nuvex0 up
    ip -n "$ns" link set lo up
done

# --- the server ------------------------------------------------------------------
password=bench
mkdir -p "$work/ftp/good/$(dirname "$remote_path")"
# A few bytes, as a real version file.
printf '6.8\r\n' >"$work/ftp/good/$remote_path"
start_helper "$work/server.out" ip netns exec "$server_ns" /usr/bin/python3 tests/network/serve_on_address.py \
    tests/ftp/ftp_server.py 10.77.0.1 --root "$work/ftp" --password "$password" \
    --log "$work/ftp-commands.log"
wait_until 400 grep -q '^PORT ' "$work/server.out" ||
    { say "the FTP server did not start"; cat "$work/helpers.log" >&2; exit 1; }
port=$(sed -n 's/^PORT //p' "$work/server.out")
bench_bot "$work/bot" 10.77.0.1 "$port" good "$password"

# --- the runs: the three in turns, timed from inside the client namespace --------
say "$runs turns after 2 warm-ups"
url="ftp://10.77.0.1:$port/$remote_path"
ip netns exec "$client_ns" bash -s "$bin" "$work/bot" "$password" "$url" "$runs" "$local_file" \
    >"$work/times" <<'EOF'
set -euo pipefail
bin=$1 bot=$2 password=$3 url=$4 runs=$5 local_file=$6
cd "$bot"
export no_proxy='*' NO_PROXY='*' LC_ALL=C.UTF-8
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
# "<to the verdict> <to the exit>" of one check; its verdict line is the box
# that says a newer version is out.
ours() {
    local start=$EPOCHREALTIME verdict= line
    while IFS= read -r line; do
        [[ "$line" == "[Newer Version!]"* ]] && verdict=$EPOCHREALTIME
    done < <("$bin/src/nuvex-updater" --check 2>/dev/null)
    local ended=$EPOCHREALTIME
    [[ -n "$verdict" ]] || { echo "no verdict from nuvex-updater" >&2; exit 1; }
    rm -f "$local_file"
    echo "$(since "$start" "$verdict") $(since "$start" "$ended")"
}
# The others tell only once they have ended.
whole() {
    local start=$EPOCHREALTIME status=0
    "$@" >/dev/null 2>&1 || status=$?
    ((status == 0 || status == 100)) || { echo "failed ($status): $1" >&2; exit 1; }
    since "$start" "$EPOCHREALTIME"
}
# TCP to a port nobody listens on: the refusal comes back after one round trip.
probe() { ! (exec 3<>/dev/tcp/10.77.0.1/9) 2>/dev/null; }
for ((i = 0; i < runs + 2; i++)); do
    declare -A took=()
    for ((k = 0; k < 3; k++)); do
        case $(((i + k) % 3)) in
        0) took[ours]=$(ours) ;;
        1) took[reference]=$(whole "$bin/bench/curl_reference" "$url" good "$password" reference.ver 6.7) ;;
        2) took[curl]=$(whole curl -q -s --proto =ftp --proxytunnel --ftp-method nocwd --ftp-pasv \
               --ignore-content-length --happy-eyeballs-timeout-ms 10 --max-time 60 \
               --connect-timeout 20 --speed-limit 1 --speed-time 30 \
               -o curl.ver --user "good:$password" "$url") ;;
        esac
    done
    rtt=$(whole probe)
    ((i < 2)) || echo "${took[ours]} ${took[reference]} ${took[curl]} $rtt"
done
EOF

column() { awk -v c="$1" '{ print $c }' "$work/times"; }
# Columns: ours to the verdict, ours to the exit, the reference, curl, the probe.
rtt=$(column 5 | median)
trips() { awk -v t="$1" -v r="$rtt" 'BEGIN { printf "%d", int(t / r + 0.5) }'; }
verdict=$(column 1 | median)
ended=$(column 2 | median)
reference=$(column 3 | median)
curl_time=$(column 4 | median)
ratio=$(awk -v a="$verdict" -v b="$reference" 'BEGIN { printf "%.2f", a / b }')
met=$(awk -v a="$(trips "$verdict")" -v b="$(trips "$reference")" 'BEGIN { print (a < b) ? "yes" : "no" }')

say "link round trip (TCP refusal, median) $rtt ms; ours to the exit $ended ms" \
    "(range $(column 2 | range)); curl range $(column 4 | range) ms"
say "commands per session: ours $(awk '$1 == 1 && $2 != "CONNECT"' "$work/ftp-commands.log" | wc -l)"
echo "| start to verdict over a 100 ms RTT link, \`bench/slow_link.sh\` (median of $runs turns; range)" \
    "| $verdict ms ($(column 1 | range)), $(trips "$verdict") round trips" \
    "| $reference ms ($(column 3 | range)), $(trips "$reference") round trips (libcurl reference," \
    "same options); curl CLI, same options: $curl_time ms ($(column 4 | range))," \
    "$(trips "$curl_time") round trips | $ratio | fewer round trips than the reference | $met |"
