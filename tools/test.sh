#!/usr/bin/env bash
# Builds Tovix three times, plainly, with AddressSanitizer + UndefinedBehaviorSanitizer
# and with the portable arms of the SIMD blocks (TOVIX_SCALAR), and runs the whole
# test suite in each build. Fails when any test fails or when a build runs no test.
#
# Each build directory is configured with every option given, so one that was
# configured otherwise before (without the tests, say) is set back. build/ is
# left to the README's first command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

# build_and_test DIR CMAKE-ARGS...: configure, build, run every test.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DTOVIX_TESTS=ON -DTOVIX_WERROR=ON -DTOVIX_FUZZ=OFF -DTOVIX_BENCH=OFF -DTOVIX_PNG=ON -DTOVIX_JPEG=ON -DTOVIX_GIF=ON -DTOVIX_WEBP=ON -DTOVIX_TIFF=ON -DTOVIX_NLS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

build_and_test build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SANITIZE=OFF -DTOVIX_SCALAR=OFF

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVIX_SANITIZE=ON -DTOVIX_SCALAR=OFF

build_and_test build-scalar -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SANITIZE=OFF -DTOVIX_SCALAR=ON
