# Shared by the bench scripts (sourced, not run): the start every script
# makes, the Release build, the loopback FTP server, a bot folder, and the
# figures of a list of numbers. A script sources this file and calls
# bench_start first.

# bench_start: strict mode, the checkout as the working folder (`root`), the
# build tree (`build`, NUVEX_BENCH_BUILD_DIR, default build-bench), a temporary
# folder (`work`) that bench_cleanup removes on exit, also on a signal, and the
# same conditions for both sides of every row: no proxies, the C locale, a
# private runtime folder and a session-bus address that leads nowhere, so that
# no D-Bus daemon is started on the fly and nothing depends on the desktop.
# A script with helpers of its own sets its own EXIT trap that ends them and
# then calls bench_cleanup.
bench_start() {
    set -euo pipefail
    cd "$(dirname "$0")/.."
    root=$(pwd)
    build=${NUVEX_BENCH_BUILD_DIR:-build-bench}
    bench_name=$(basename "$0" .sh)
    export no_proxy='*' NO_PROXY='*' LC_ALL=C.UTF-8
    work=$(mktemp -d -t "nuvex-$bench_name-XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
}
say() { echo "$bench_name: $*" >&2; }

bench_pids=()
bench_cleanup() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

# bench_build DIR TARGET...: a Release tree with the benchmark drivers.
bench_build() {
    local build=$1
    shift
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNUVEX_BUILD_TESTS=OFF \
        -DNUVEX_BUILD_BENCH=ON >"$work/build.log" 2>&1 &&
        cmake --build "$build" --parallel "$(nproc)" --target "$@" >>"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; return 1; }
}

# bench_server NAME ARGS...: the tests' FTP server on 127.0.0.1 with ARGS,
# its log in $work/NAME.log; sets server_port. It ends at bench_cleanup, or
# when this shell ends: its input is a pipe only this shell writes to.
bench_server() {
    local name=$1 port_fifo="$work/$1.port" input_fifo="$work/$1.in" input
    shift
    mkfifo "$port_fifo" "$input_fifo"
    /usr/bin/python3 "$root/tests/ftp/ftp_server.py" --log "$work/$name.log" "$@" \
        <"$input_fifo" >"$port_fifo" 2>"$work/$name.err" &
    bench_pids+=($!)
    exec {input}>"$input_fifo"
    local word=
    server_port=
    read -r -t 20 word server_port <"$port_fifo" || true
    [[ "$word" == PORT ]] || { cat "$work/$name.err" >&2; return 1; }
}

# bench_account ROOT USER VERSION-TEXT: an account whose version file holds
# a few bytes, as a real one does.
bench_account() {
    mkdir -p "$1/$2/public_html"
    printf '%s\r\n' "$3" >"$1/$2/public_html/version.ver"
}

# bench_bot FOLDER HOST PORT USER PASSWORD: a bot folder at 6.7.
bench_bot() {
    mkdir -p "$1"
    printf '6.7\r\n' >"$1/version.ver"
    printf '[UpdateSource]\nHost=%s\nPort=%s\nUserName=%s\nPassword=%s\n' "$2" "$3" "$4" "$5" \
        >"$1/nuvex-updater.ini"
    chmod 600 "$1/nuvex-updater.ini"
}

# bench_newer_bot: the loopback server (bench_server ftp) with the account
# `bench`, password bench, at 6.8, and the bot folder $work/bot at 6.7 that
# checks against it.
bench_newer_bot() {
    bench_account "$work/ftp" bench 6.8
    bench_server ftp --root "$work/ftp" --password bench
    bench_bot "$work/bot" 127.0.0.1 "$server_port" bench bench
}

# median [DIGITS]: the median of the numbers on stdin, DIGITS after the point
# (default 1).
median() {
    sort -g | awk -v d="${1:-1}" '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        printf "%.*f\n", d, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The middle half and the whole range: "q1-q3 (min-max)".
spread() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        q1 = v[int((NR + 3) / 4)]; q3 = v[int((3 * NR + 3) / 4)]
        printf "%.1f-%.1f (%.1f-%.1f)\n", q1, q3, v[1], v[NR] }'
}
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.1f-%.1f", lo, hi }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
slowest() { sort -g | tail -n "$1" | awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 } END { print "" }'; }
at_most() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "yes" : "no" }'; }
ms_since() { awk -v a="$1" -v b="${2:-$EPOCHREALTIME}" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'; }
