#!/usr/bin/env bash
# The idle console against its floor, over the same windows, taking turns:
# the process CPU (all threads) of `zento -x` running an idle 60 fps cart, and
# of bench_idle_floor, which opens the same audio device and only sleeps to
# each sixtieth of a second. Each figure is read from the kernel's run time of
# every thread over a window that starts 2 s after the process (so start-up is
# left out); the medians of ROUNDS turns (default 3) and their difference.
#   bench/run_idle.sh [build folder] [window seconds, default 20]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
window="${2:-20}"
for b in zento bench_idle_floor; do
  [ -x "$build/$b" ] || { echo "no $b in $build" >&2; exit 1; }
done
work="$(mktemp -d /tmp/zn-idle-XXXXXX)"
trap 'rm -rf "$work"' EXIT
printf 'zento cartridge // https://zento.example/\nversion 14\n__lua__\nfunction _update60() end\nfunction _draw() end\n' \
  > "$work/idle.zn"
exec python3 - "$build" "$work" "$window" "${ROUNDS:-3}" <<'PY'
import glob, os, statistics, subprocess, sys, time
build, work, window, rounds = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
env = dict(os.environ, HOME=work + "/home", SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy")
def run_ns(pid):
    total = 0
    for f in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(f).read().split()[0])
        except (OSError, ValueError):
            pass
    return total
def measure(cmd):
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
    if p.poll() is not None:
        sys.exit(f"{cmd[0]} ended early")
    c0, t0 = run_ns(p.pid), time.monotonic()
    time.sleep(window)
    c1, t1 = run_ns(p.pid), time.monotonic()
    if p.poll() is not None:
        sys.exit(f"{cmd[0]} ended early")
    p.kill()
    p.wait()
    return (c1 - c0) / 1e6 / (t1 - t0)
floor_cmd = [f"{build}/bench_idle_floor", str(int(window) + 10)]
idle_cmd = [f"{build}/zento", "-x", f"{work}/idle.zn"]
floors, idles = [], []
print(f"windows of {window:.0f} s; load {open('/proc/loadavg').read().split()[0]}")
for r in range(rounds):
    floors.append(measure(floor_cmd))
    idles.append(measure(idle_cmd))
    print(f"  turn {r + 1}: floor {floors[-1]:.2f} ms/s, idle cart {idles[-1]:.2f} ms/s")
f, i = statistics.median(floors), statistics.median(idles)
print(f"median: floor {f:.2f} ms/s, idle cart {i:.2f} ms/s, above the floor {i - f:.2f} ms/s")
print(f"load at the end {open('/proc/loadavg').read().split()[0]}")
PY
