#!/usr/bin/env bash
# Real runs of the console with -x, on SDL's dummy drivers and a scratch home:
# the wall time of a trivial cart from start to exit (median of 21 runs) and
# the process CPU (user + system, all threads) per second of carts that run a
# fixed number of seconds and stop, less the trivial cart's CPU (start-up and
# shut-down).
#   bench/run_console_x.sh [zento ...]     (default: build/zento)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -gt 0 ] || set -- "$here/../build/zento"
work="$(mktemp -d /tmp/zn-console-x-XXXXXX)"
trap 'rm -rf "$work"' EXIT
head='zento cartridge // https://zento.example/
version 14
__lua__'
printf '%s\nx=1\n' "$head" > "$work/trivial.zn"
# time() counts 30 a second of machine time for either kind of cart
printf '%s\nfunction _update60() if time() >= 40 then stop() end end\nfunction _draw() end\n' "$head" > "$work/idle.zn"
printf '%s\nfunction _update60() end\nfunction _mainloop() while true do for i = 1, 30000 do end if time() >= 40 then stop() end end end\n' \
  "$head" > "$work/budget.zn"
python3 - "$work" "$@" <<'PY'
import os, resource, statistics, subprocess, sys, time
work, programs = sys.argv[1], sys.argv[2:]
env = dict(os.environ, HOME=work + "/home", SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy")
def run(z, cart):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run([z, "-x", f"{work}/{cart}"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1000, cpu * 1000
for z in programs:
    trivial = [run(z, "trivial.zn") for _ in range(21)]
    walls = sorted(w for w, _ in trivial)
    base = statistics.median(c for _, c in trivial)
    print(f"{z}")
    print(f"  trivial cart: wall median {statistics.median(walls):.0f} ms (best {walls[0]:.0f}, "
          f"quartiles {walls[5]:.0f}-{walls[15]:.0f}), CPU {base:.1f} ms")
    for cart, what in (("idle.zn", "idle 60 fps cart"), ("budget.zn", "whole budget at 60 fps")):
        wall, cpu = run(z, cart)
        print(f"  {what}: {wall / 1000:.1f} s, {(cpu - base) / (wall / 1000):.1f} ms of CPU a second")
PY
