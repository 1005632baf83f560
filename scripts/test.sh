#!/usr/bin/env bash
# Builds nuvex-updater with its tests (warnings are errors) and runs them all.
# NUVEX_JOBS caps the build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh --tests
build=${NUVEX_BUILD_DIR:-build}
jobs=${NUVEX_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVEX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 300
