#!/usr/bin/env bash
# One full collection of a heap of bench/gc/heaps.lua under two builds' znlua, taking
# turns on one CPU (BENCH_CPU, default the last): a round runs each build with N
# collections and with none, best of two each, and gives (CPU with N - CPU with none) / N;
# the figures are the medians over RUNS rounds and the new build's median over the old's.
# Usage: bench/run_gc_builds.sh old-build new-build [kind [KiB]]   (RUNS, default 5;
# COLLECTIONS, default 100 for 1 MiB and as many more for a smaller heap)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 old-build new-build [kind [KiB]]" >&2; exit 1; }
exec python3 - "$here" "$1/znlua" "$2/znlua" "${3:-records}" "${4:-1024}" "${RUNS:-5}" <<'PY'
import os, sys, tempfile
here, old, new, kind, kib, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from engine_runs import run

tmp = tempfile.mkdtemp(prefix="zn-gcb-")
n = int(os.environ.get("COLLECTIONS", max(20, 100 * 1024 // kib)))

def script(k):
    path = os.path.join(tmp, "c%d.lua" % k)
    with open(path, "w") as f:
        f.write("heaps_file, heap, kib, collections = %r, %r, %d, %d\ndofile(%r)\n"
                % (os.path.join(here, "gc", "heaps.lua"), kind, kib, k, os.path.join(here, "gc", "collect.lua")))
    return path

def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2

each = {old: [], new: []}
for _ in range(runs):
    for znlua in (old, new):
        with_n = min(run([znlua, "-std", script(n)])[0] for _ in range(2))
        none = min(run([znlua, "-std", script(0)])[0] for _ in range(2))
        each[znlua].append((with_n - none) / n * 1000)
a, b = median(each[old]), median(each[new])
print("%s %d KiB, ms a collection: old %.4f, new %.4f, new / old %.2f, load %.1f"
      % (kind, kib, a, b, b / a, os.getloadavg()[0]))
PY
