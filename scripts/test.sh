#!/usr/bin/env bash
# Builds nuvex-updater with its tests (warnings are errors) and runs them all.
# It builds in the demo's folder with its options (NUVEX_BUILD_DIR, default
# build/). NUVEX_JOBS caps the build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh --tests
source scripts/lib/build-options.sh
jobs=${NUVEX_JOBS:-$(nproc)}
# Every option is set here, whatever an earlier configure left in the cache
# of the same build folder; the demo's builds with the same ones.
cmake -S . -B "$build" "${build_options[@]}" -DNUVEX_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs"
cd "$build"
# A run that finds no test is a failure, not a pass.
ctest --output-on-failure --parallel "$jobs" --timeout 300 --no-tests=error
