#!/usr/bin/env bash
# Builds nuvex-updater and shows a whole update check: a throw-away bot folder
# with version 6.7 installed, and an update server on 127.0.0.1 that offers 6.8.
# With a desktop session it opens the window; closing it stops the server and
# removes the folder. Without one it runs the same check in the terminal
# (nuvex-updater --check) and exits 0 when that finds the newer version.
# It builds in the test command's folder with its options (NUVEX_BUILD_DIR,
# default build/). NUVEX_JOBS caps the build jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh --demo
source scripts/lib/build-options.sh
jobs=${NUVEX_JOBS:-$(nproc)}
# The demo needs the program only: a new build folder leaves the suite out,
# which would want GoogleTest; one the test command configured keeps it.
suite=()
[[ -f $build/CMakeCache.txt ]] || suite=(-DNUVEX_BUILD_TESTS=OFF)
cmake -S . -B "$build" "${build_options[@]}" "${suite[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs" --target nuvex-updater
program=$(pwd)/$build/src/nuvex-updater
server_script=$(pwd)/tests/ftp/ftp_server.py

bot=$(mktemp -d -t nuvex-demo-XXXXXX)
server_pid=
cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$bot"
}
trap cleanup EXIT

mkdir -p "$bot/server/nuvex/public_html"
printf '6.8\r\n' >"$bot/server/nuvex/public_html/version.ver"
printf '6.7\r\n' >"$bot/version.ver"

# The server prints its port once it listens, and stops when its input closes.
coproc SERVER { exec /usr/bin/python3 "$server_script" --root "$bot/server" --password demo; }
server_pid=$SERVER_PID
read -r word port <&"${SERVER[0]}" || true
[[ "$word" == PORT ]] || { echo "demo: the update server did not start" >&2; exit 1; }

umask 077
cat >"$bot/nuvex-updater.ini" <<INI
[UpdateSource]
Host = 127.0.0.1
Port = $port
UserName = nuvex
Password = demo
INI

cd "$bot"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo: bot folder $bot, update server on 127.0.0.1:$port; click \"Check for Updates\""
    "$program"
    exit
fi

echo "demo: no desktop session; the same check in the terminal (update server on 127.0.0.1:$port)"
status=0
"$program" --check || status=$?
# --check exits 100 when the server offers a newer version, which is what
# this bot folder is made to show.
case $status in
100) echo "demo: done, the server offers a newer version as expected" ;;
0)
    echo "demo: the check found no newer version, but the server offers 6.8" >&2
    exit 1
    ;;
*)
    echo "demo: nuvex-updater --check failed (exit status $status)" >&2
    exit "$status"
    ;;
esac
