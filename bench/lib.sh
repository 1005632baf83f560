# Shared by the bench scripts (sourced, not run): the Release build, the
# loopback FTP server, a bot folder, and the figures of a list of numbers.
# The sourcing script sets `work` (its temporary folder) and `root` (the
# checkout) first, and calls bench_cleanup from its exit trap.

bench_pids=()
bench_cleanup() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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

median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        if (NR % 2) printf "%.1f\n", v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The middle half and the whole range: "q1-q3 (min-max)".
spread() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        q1 = v[int((NR + 3) / 4)]; q3 = v[int((3 * NR + 3) / 4)]
        printf "%.1f-%.1f (%.1f-%.1f)\n", q1, q3, v[1], v[NR] }'
}
slowest() { sort -g | tail -n "$1" | awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 } END { print "" }'; }
at_most() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "yes" : "no" }'; }
ms_since() { awk -v a="$1" -v b="${2:-$EPOCHREALTIME}" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'; }
