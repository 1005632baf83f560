#!/usr/bin/env bash
# Builds nuvex-updater and starts it in the current folder (a bot folder).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh
build=${NUVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNUVEX_BUILD_TESTS=OFF -DNUVEX_BUILD_UI=ON \
    -DNUVEX_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target nuvex-updater
program=$(pwd)/$build/src/nuvex-updater
cd "$here"
exec "$program"
