#!/usr/bin/env bash
# Set up, build the optimised console and start it: ./run.sh [args]
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec ./build/zento "$@"
