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

# LeakSanitizer does not scan thread-local storage here (use_tls=0): with
# libjpeg-turbo (which has some) and the iconv module for CP932 both loaded
# at run time in one process, this compiler's sanitizer reads a block range
# that is not there and crashes at exit ("Tracer caught signal 11"). Not
# scanning it can only report more, not less; the one block it then
# reports wrongly, the loader's own record of a library loaded at run time,
# is suppressed (tools/lsan.supp).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="use_tls=0:print_suppressions=0:suppressions=$PWD/tools/lsan.supp" \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVIX_SANITIZE=ON -DTOVIX_SCALAR=OFF

build_and_test build-scalar -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SANITIZE=OFF -DTOVIX_SCALAR=ON
