#!/usr/bin/env bash
# Makes tools/hot_sections.txt, the link order of the idle pass: builds the
# benchmarks in a scratch folder, traces one idle pass under valgrind's lackey
# and lists the code and data it touches. Run it again when the pass changes
# (the Release build fails while a line names a section that is gone).
#   JOBS=5 tools/hot_sections.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d /tmp/zn-hot-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake -S "$here" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZN_TESTS=OFF -DZN_HOT_ORDER=OFF \
  -DCMAKE_CXX_FLAGS="-ffunction-sections -fdata-sections" >/dev/null
cmake --build "$work/build" -j"${JOBS:-$(nproc)}" --target bench_idle_trace data_pod >/dev/null
cd "$work/build"
SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy valgrind --tool=lackey --trace-mem=yes \
  --log-file="$work/trace" ./bench_idle_trace 2>"$work/err" >/dev/null
marker=$(printf '%08x' "$(grep -o 'marker 0x[0-9a-f]*' "$work/err" | cut -d' ' -f2)")
lines=($(grep -n " S $marker,8" "$work/trace" | cut -d: -f1))
from=${lines[0]} to=${lines[1]}
sed -n "${from},${to}p" "$work/trace" > "$work/pass"
python3 "$here/tools/hot_sections.py" "$work/build/bench_idle_trace" "$work/pass" "$here/tools/hot_sections.txt" \
  $(find "$work/build/CMakeFiles" -name '*.o')
