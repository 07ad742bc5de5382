#!/usr/bin/env bash
# Set up, build the sanitizer build and the optimised build, run every test.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZN_TESTS=OFF -DZN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZN_SANITIZE=ON -DZN_BENCH=OFF -DZN_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Everything set-up installs is there: a test that would skip for a missing
# tool (the stock lua5.2, Xvfb, an audio driver) fails instead.
export ZN_REQUIRE_TOOLS=1
cd build-test
ctest --output-on-failure -j"$jobs" --timeout 300
