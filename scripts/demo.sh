#!/usr/bin/env bash
# Builds nuvex-updater and shows a whole update check: a throw-away bot folder
# with version 6.7 installed, and an update server on 127.0.0.1 that offers 6.8.
# Closing the window stops the server and removes the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo: no desktop session found (DISPLAY is not set); start it from a terminal on your desktop" >&2
    exit 1
fi

bash scripts/install-dependencies.sh --demo
build=${NUVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target nuvex-updater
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
read -r word port <&"${SERVER[0]}"
[[ "$word" == PORT ]] || { echo "demo: the update server did not start" >&2; exit 1; }

umask 077
cat >"$bot/nuvex-updater.ini" <<INI
[UpdateSource]
Host = 127.0.0.1
Port = $port
UserName = nuvex
Password = demo
INI

echo "demo: bot folder $bot, update server on 127.0.0.1:$port; click \"Check for Updates\""
cd "$bot"
"$program"
