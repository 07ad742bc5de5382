#!/usr/bin/env bash
# Every speed goal of the engine and the console measured in one run, one
# after the other, so that their figures share a host and a load:
# the engine scripts against the stock interpreter (best runs, and pairs of runs), the count hook's cost and a
# cart's instruction in the console against the engine's (inside the process and from
# outside), the console's passes on a fake clock and after real sleeps, real -x runs,
# the collection before each resume, full collections of the heaps that carts hold
# against the stock interpreter, and the console's CPU for an idle cart holding each of them.
# Usage: bench/run_goals.sh [build folder]   (a Release build with benchmarks)
set -euo pipefail
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
for b in znlua zento bench_cart_step bench_console_passes bench_console_cold bench_console_gc bench_console_heaps \
    bench_idle_floor; do
  [ -x "$build/$b" ] || { echo "no $b in $build" >&2; exit 1; }
done
echo "$(date -u '+%F %H:%M') UTC, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== engine scripts (bench/run_engine.sh)"
RUNS="${RUNS:-11}" "$here/run_engine.sh" "$build"
echo "== the same in pairs: the median of ${PAIRS:-9} pairs of runs taking turns (bench/run_pairs.py)"
"$here/run_pairs.py" "${PAIRS:-9}" lua5.2 "$build"
echo "== the count hook's cost: znlua with a count hook every 1,024 instructions against none (bench/run_hook.sh)"
RUNS="${RUNS:-11}" "$here/run_hook.sh" "$build"
echo "== a cart's instruction in the console against the engine's (bench_cart_step)"
# on the one CPU the other timed runs take (BENCH_CPU, else the last one), as they are
cpu="${BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}"
(cd "$build" && taskset -c "${cpu%%,*}" ./bench_cart_step 2>/dev/null)
echo "== a cart's instruction in zento -x against znlua, from outside (bench/run_cart_slope.sh)"
ROUNDS="${SLOPE_ROUNDS:-10}" "$here/run_cart_slope.sh" "$build"
echo "== console passes on a fake clock (bench_console_passes)"
(cd "$build" && ./bench_console_passes)
echo "== idle passes after a real 60 Hz sleep, and the sleep alone (bench_console_cold)"
(cd "$build" && ./bench_console_cold)
echo "== the idle cart under -x against the sleep-only floor, 20-second windows (bench/run_idle.sh)"
ROUNDS="${IDLE_ROUNDS:-3}" "$here/run_idle.sh" "$build" 20
echo "== real -x runs (bench/run_console_x.sh)"
"$here/run_console_x.sh" "$build/zento"
echo "== collection before each resume, 1 MiB live (bench_console_gc)"
(cd "$build" && ./bench_console_gc)
echo "== full collections of the heaps carts hold, znlua against lua5.2, ms each (bench/run_gc.sh)"
echo "   (goal: at most 0.5 of lua5.2 on every heap of 256 KiB to 2 MiB)"
RUNS="${GC_RUNS:-7}" "$here/run_gc.sh" "$build"
echo "== the console's main thread for an idle 60 fps cart holding each heap (bench_console_heaps)"
echo "   (fake clock; the collection before each resume back to back and after a real 60 Hz sleep, medians)"
(cd "$build" && ./bench_console_heaps 2>/dev/null)
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
