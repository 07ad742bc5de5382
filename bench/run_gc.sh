#!/usr/bin/env bash
# Full collections of the heaps that carts hold (bench/gc/heaps.lua: records, strings,
# closures, coroutines and a game's mix, each at 256 KiB, 1 MiB and 2 MiB of the engine's
# nominal heap) under build/znlua and under stock lua5.2, on the same object graph. Each
# process builds its heap and makes N full collections (`collectgarbage()`); a round runs
# each interpreter with N and with none, taking turns on one CPU (bench/engine_runs.py), and
# gives one collection's time, (CPU with N - CPU with none) / N, for each; the figures are the
# medians over RUNS rounds, the ratio the median of the rounds' ratios. lua5.2's heap of the
# same graph is about twice as many bytes (64-bit pointers); both sizes are printed.
# Usage: bench/run_gc.sh [build folder]   (RUNS, default 7; HEAPS, KIBS to choose)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ -x "$build/znlua" ] || { echo "no znlua in $build" >&2; exit 1; }
command -v lua5.2 >/dev/null || { echo "lua5.2 is not installed" >&2; exit 1; }
exec python3 - "$here" "$build/znlua" "$(command -v lua5.2)" "${RUNS:-7}" \
  "${HEAPS:-records strings closures coroutines cart}" "${KIBS:-256 1024 2048}" <<'PY'
import os, shutil, sys, tempfile
here, znlua, stock, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
kinds, kibs = sys.argv[5].split(), [int(k) for k in sys.argv[6].split()]
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from engine_runs import run

heaps = os.path.join(here, "gc", "heaps.lua")
collect = os.path.join(here, "gc", "collect.lua")
tmp = tempfile.mkdtemp(prefix="zn-gc-")

def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2

def settings(kind, kib, n):
    return "heaps_file, heap, kib, collections = %r, %r, %d, %d" % (heaps, kind, kib, n)

def ours(kind, kib, n):
    # znlua takes no -e: a small script sets the globals and runs collect.lua
    path = os.path.join(tmp, "%s_%d_%d.lua" % (kind, kib, n))
    with open(path, "w") as f:
        f.write("%s\ndofile(%r)\n" % (settings(kind, kib, n), collect))
    return [znlua, "-std", path]

def theirs(kind, kib, n):
    return [stock, "-e", settings(kind, kib, n), collect]

print("%-11s %5s %6s %6s %9s %9s %7s" % ("heap", "KiB", "items", "lua5.2", "znlua", "lua5.2", "ratio"))
print("%-11s %5s %6s %6s %9s %9s %7s" % ("", "", "", "KiB", "ms each", "ms each", ""))
status = 0
ratios = []
for kind in kinds:
    for kib in kibs:
        n = max(20, 200 * 1024 // kib)
        ours_ms, theirs_ms, ratios_of_rounds = [], [], []
        out = {}
        for _ in range(runs):
            t = {}
            for name, cmd in (("a", ours), ("b", theirs)):
                for k in (n, 0):
                    t[(name, k)], o = run(cmd(kind, kib, k), keep_output=True)
                    out[name] = o.decode().split()
            da = max(t[("a", n)] - t[("a", 0)], 0) / n
            db = max(t[("b", n)] - t[("b", 0)], 0) / n
            ours_ms.append(da)
            theirs_ms.append(db)
            ratios_of_rounds.append(da / db if db else 0)
        a, b, ratio = median(ours_ms), median(theirs_ms), median(ratios_of_rounds)
        note = ""
        if out["a"][:3] != out["b"][:3]:
            note = "  (the graphs differ)"
            status = 1
        ratios.append(ratio)
        print("%-11s %5s %6s %6s %9.3f %9.3f %7.2f%s" % (kind, out["a"][3], out["a"][1], out["b"][3],
                                                      a * 1e3, b * 1e3, ratio, note))
        sys.stdout.flush()
if ratios and all(r > 0 for r in ratios):
    g = 1.0
    for r in ratios: g *= r
    print("geometric mean of the ratios %.2f, largest %.2f" % (g ** (1.0 / len(ratios)), max(ratios)))
shutil.rmtree(tmp)
sys.exit(status)
PY
