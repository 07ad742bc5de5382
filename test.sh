#!/usr/bin/env bash
# Set up, build the sanitizer build and the optimised build, run every test;
# then the thread-sanitizer build of the sound and machine tests.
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
cd ..
# The main thread against the audio thread, under ThreadSanitizer: the sound's
# tests, the machine's (their carts play through the dummy driver's thread),
# a cart that changes its sound every frame through the disk driver, and the
# browser's, whose downloads run on a worker thread.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZN_TSAN=ON -DZN_BENCH=OFF -DZN_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target zento data_pod test_sound test_console
suites=$(sed -n 's/^TEST[_FP]*(\([A-Za-z0-9_]*\),.*/\1/p' tests/sound/*.cpp tests/console/machine/*.cpp tests/console/browser/*.cpp | sort -u | paste -sd '|' -)
cd build-tsan
TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" --timeout 300 -R "(^|/)($suites)\.|^Exec\.SoundChangedEveryFrame"
