#!/usr/bin/env bash
# One check's transfer (GET + Close through InetTransfer) against the curl tool
# over a link of 100 ms round trip: two network namespaces whose tap devices
# are joined by a wirefilter adding 50 ms each way. Prints one markdown row in
# the columns of bench/run.sh's table; notes go to stderr. It reports; no
# number fails it.
#
#   bash bench/slow_link.sh        (as root; from anywhere in the checkout)
#
# Environment: NUVEX_SLOW_LINK_RUNS (measured runs per client, default 10,
# after 2 warm-ups each), NUVEX_SLOW_LINK_BUILD_DIR (default build-slow-link).
# Needs: root, /dev/net/tun, iproute2, vde2, curl, python3-pyftpdlib, cmake
# and a C++ compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${NUVEX_SLOW_LINK_RUNS:-10}
((runs >= 3)) || runs=3
build=${NUVEX_SLOW_LINK_BUILD_DIR:-build-slow-link}
export PATH="$PATH:/usr/sbin:/sbin" no_proxy='*' NO_PROXY='*' LC_ALL=C.UTF-8

say() { echo "slow_link: $*" >&2; }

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

work=$(mktemp -d -t nuvex-slow-link-XXXXXX)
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
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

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

# --- the driver: the core's transfer component, as the check drives it ------
say "building the driver ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNUVEX_BUILD_UI=OFF \
    -DNUVEX_BUILD_TESTS=OFF -DNUVEX_BUILD_BENCH=ON >"$work/build.log" 2>&1 &&
    cmake --build "$build" --parallel "$(nproc)" --target transfer_once >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
driver=$(cd "$build" && pwd)/bench/transfer_once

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
mkdir -p "$work/ftp/good/public_html" "$work/client"
# 60 KiB, as large as the check accepts with room to spare.
head -c 61440 /dev/urandom >"$work/ftp/good/public_html/version.ver"
start_helper "$work/server.out" ip netns exec "$server_ns" /usr/bin/python3 tests/network/serve_on_address.py \
    tests/ftp/ftp_server.py 10.77.0.1 --root "$work/ftp" --password "$password" \
    --log "$work/ftp-commands.log"
wait_until 400 grep -q '^PORT ' "$work/server.out" ||
    { say "the FTP server did not start"; cat "$work/helpers.log" >&2; exit 1; }
port=$(sed -n 's/^PORT //p' "$work/server.out")

# --- the runs: both clients in turn, timed from inside the client namespace ----
say "$runs runs each after 2 warm-ups"
url="ftp://good:$password@10.77.0.1:$port/public_html/version.ver"
ip netns exec "$client_ns" bash -s "$driver" "$port" "$password" "$url" "$runs" \
    >"$work/times" <<'EOF'
set -euo pipefail
driver=$1 port=$2 password=$3 url=$4 runs=$5
cd "$(mktemp -d)"
elapsed_ms() {
    local start=$EPOCHREALTIME
    "$@" || { echo "failed: $*" >&2; exit 1; }
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
}
# TCP to a port nobody listens on: the refusal comes back after one round trip.
probe() { ! (exec 3<>/dev/tcp/10.77.0.1/9) 2>/dev/null; }
for ((i = 0; i < runs + 2; i++)); do
    ours=$(elapsed_ms "$driver" --host 10.77.0.1 "$port" good "$password")
    rm -f newestversion.ver
    curl=$(elapsed_ms curl -s "$url" -o newestversion.ver)
    rm -f newestversion.ver
    rtt=$(elapsed_ms probe)
    ((i < 2)) || echo "$ours $curl $rtt"
done
EOF

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.1f-%.1f", lo, hi }'; }
ours=$(awk '{ print $1 }' "$work/times" | median)
theirs=$(awk '{ print $2 }' "$work/times" | median)
rtt=$(awk '{ print $3 }' "$work/times" | median)
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.00) ? "yes" : "no" }')

say "ranges: ours $(awk '{ print $1 }' "$work/times" | range) ms," \
    "curl $(awk '{ print $2 }' "$work/times" | range) ms;" \
    "link round trip (TCP refusal, median) $rtt ms"
say "commands per session: ours $(awk '$1 == 1 && $2 != "CONNECT"' "$work/ftp-commands.log" | wc -l)," \
    "curl $(awk '$1 == 2 && $2 != "CONNECT"' "$work/ftp-commands.log" | wc -l)"
echo "| one transfer over a 100 ms RTT link (median of $runs) | $ours ms | $theirs ms (curl CLI)" \
    "| $ratio | ratio <= 1.00 | $met |"
