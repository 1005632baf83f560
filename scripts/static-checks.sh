#!/usr/bin/env bash
# clang-tidy over the program's sources, with the checks of .clang-tidy.
#   static-checks.sh BUILD_DIR   (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
# The build may be made with GCC, whose warning options clang does not all know.
output=$(find src -name '*.cpp' -print0 |
    xargs -0 -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet \
        --extra-arg=-Wno-unknown-warning-option 2>&1) || status=$?
# clang-tidy counts the warnings it filtered out of system headers; not findings.
grep -v 'warnings generated\.$' <<<"$output" || true
if ((status != 0)); then
    echo "clang-tidy: findings above" >&2
    exit "$status"
fi
echo "clang-tidy: no findings"
