#!/usr/bin/env bash
# Builds Tovix three times, plainly, with AddressSanitizer + UndefinedBehaviorSanitizer
# and with the portable arms of the SIMD blocks (TOVIX_SCALAR), and runs the whole
# test suite in each build. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVIX_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SCALAR=ON >/dev/null
cmake --build build-scalar -j "$jobs"
ctest --test-dir build-scalar --output-on-failure -j "$jobs"
