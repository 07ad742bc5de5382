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
import statistics, sys
here, znlua, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from engine_runs import run, scripts

print("%-14s %9s %9s %7s" % ("script", "hooked", "plain", "ratio"))
ratios = []
for name, script, std in scripts(here):
    hooked, plain = [], []
    for _ in range(runs):
        hooked.append(run([znlua] + std + ["-hook", "1024", script])[0])
        plain.append(run([znlua] + std + [script])[0])
    r = statistics.median([a / b for a, b in zip(hooked, plain) if b > 0])
    ratios.append(r)
    print("%-14s %8.3fs %8.3fs %7.3f" % (name, min(hooked), min(plain), r))
g = 1.0
for r in ratios:
    g *= r
print("%-14s %9s %9s %7.3f" % ("geometric mean", "", "", g ** (1.0 / len(ratios))))
PY
