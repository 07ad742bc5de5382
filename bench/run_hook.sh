#!/usr/bin/env bash
# What the console's meter costs the engine: every engine bench script under znlua with a
# count hook every 1,024 instructions (-hook 1024, a hook that only counts) against the same
# run without one. Runs take turns; each figure is the median of RUNS pairs (default 11) of
# the hooked run over the plain one, with the best times of each beside it.
# Usage: bench/run_hook.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ -x "$build/znlua" ] || { echo "no znlua in $build" >&2; exit 1; }
exec python3 - "$here" "$build/znlua" "${RUNS:-11}" <<'PY'
import glob, os, resource, statistics, subprocess, sys
here, znlua, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run(cmd):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode:
        sys.exit("%s failed" % " ".join(cmd))
    return (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)

print("%-14s %9s %9s %7s" % ("script", "hooked", "plain", "ratio"))
ratios = []
for script in sorted(glob.glob(os.path.join(here, "scripts", "*.lua"))):
    with open(script) as f:
        std = ["-std"] if f.readline().strip() == "-- standard libraries" else []
    hooked, plain = [], []
    for _ in range(runs):
        hooked.append(run([znlua] + std + ["-hook", "1024", script]))
        plain.append(run([znlua] + std + [script]))
    r = statistics.median([a / b for a, b in zip(hooked, plain) if b > 0])
    ratios.append(r)
    name = os.path.splitext(os.path.basename(script))[0]
    print("%-14s %8.3fs %8.3fs %7.3f" % (name, min(hooked), min(plain), r))
g = 1.0
for r in ratios:
    g *= r
print("%-14s %9s %9s %7.3f" % ("geometric mean", "", "", g ** (1.0 / len(ratios))))
PY
