#!/usr/bin/env bash
# A cart's instruction in the console measured from outside: the process CPU (user +
# system, all threads) of `zento -x` runs of a cart whose _update60 runs R thousand steps of
# an empty numeric for loop for 1,440 frames (24 seconds) and then stops, at two values of R,
# against znlua running the same loops as one script (plain and with a count hook every
# 1,024). The slope, CPU per loop step, drops what does not grow with the work (start-up, the
# frame's own passes).
# The runs take turns on one CPU (BENCH_CPU, else the last one), ROUNDS pairs (default 5),
# and each figure is the median of its rounds; the ratios are also taken round by round.
# The budget caps the work of a frame, and what a frame costs besides (mostly its sleep and
# wake-up on this host) moves from frame to frame: single rounds of 480-frame runs spread
# with a deviation of 6.8% here, of 1,440-frame runs 5.0% (znlua's own 1.7%).
#   bench/run_cart_slope.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
work="$(mktemp -d /tmp/zn-cart-slope-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$build" "${ROUNDS:-5}" <<'PY'
import os, resource, statistics, subprocess, sys
work, build, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.sched_setaffinity(0, {int(c) for c in os.environ.get("BENCH_CPU", str(max(os.sched_getaffinity(0)))).split(",")})
env = dict(os.environ, HOME=work + "/home", SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy")
frames, low, high = 1440, 5, 60
head = "zento cartridge // https://zento.example/\nversion 14\n__lua__\n"
def write(r):
    with open(f"{work}/w{r}.zn", "w") as f:
        f.write(head + "local f = 0\nfunction _update60() for j = 1, %d do for i = 1, 1000 do end end "
                "f = f + 1 if f >= %d then stop() end end\n" % (r, frames))
    with open(f"{work}/w{r}.lua", "w") as f:
        f.write("for f = 1, %d do for j = 1, %d do for i = 1, 1000 do end end end\n" % (frames, r))
def cpu(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
for r in (low, high): write(r)
steps = (high - low) * 1000.0 * frames
kinds = {"console": lambda r: [f"{build}/zento", "-x", f"{work}/w{r}.zn"],
         "znlua": lambda r: [f"{build}/znlua", f"{work}/w{r}.lua"],
         "znlua -hook 1024": lambda r: [f"{build}/znlua", "-hook", "1024", f"{work}/w{r}.lua"]}
ns = {k: [] for k in kinds}
for _ in range(rounds):
    for k, cmd in kinds.items():
        ns[k].append((cpu(cmd(high)) - cpu(cmd(low))) * 1e9 / steps)
m = {k: statistics.median(v) for k, v in ns.items()}
for k in kinds:
    print("%-17s %.3f ns a loop step (rounds %s)" % (k, m[k], ", ".join("%.3f" % x for x in ns[k])))
print("console / znlua %.3f, console / znlua -hook 1024 %.3f" % (m["console"] / m["znlua"], m["console"] / m["znlua -hook 1024"]))
for k in ("znlua", "znlua -hook 1024"):
    r = [c / e for c, e in zip(ns["console"], ns[k])]
    print("round by round, console / %s: median %.3f (%.3f-%.3f)" % (k, statistics.median(r), min(r), max(r)))
PY
