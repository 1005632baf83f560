#!/usr/bin/env bash
# Builds nuvex-updater with its tests (warnings are errors) and runs them all.
# NUVEX_JOBS caps the build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh --tests
build=${NUVEX_BUILD_DIR:-build}
jobs=${NUVEX_JOBS:-$(nproc)}
# Every option is set here, whatever an earlier configure (the demo's, say)
# left in the cache of the same build folder.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVEX_WARNINGS_AS_ERRORS=ON \
    -DNUVEX_BUILD_TESTS=ON -DNUVEX_BUILD_UI=ON -DNUVEX_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
cd "$build"
# A run that finds no test is a failure, not a pass.
ctest --output-on-failure --parallel "$jobs" --timeout 300 --no-tests=error
