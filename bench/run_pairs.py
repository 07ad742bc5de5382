#!/usr/bin/env python3
"""Two builds' znlua (or one build's against stock lua5.2) on the engine bench scripts, in
pairs: each pair runs both sides one right after the other on one CPU (BENCH_CPU), the
order alternating, and a script's figure is the median of its pairs' ratios, second side
over first. On a host whose speed moves by half from one run to the next, the two runs of
a pair see the same host, where the best of several runs of each side need not.

Usage: bench/run_pairs.py PAIRS OLD_BUILD NEW_BUILD [script ...]
       bench/run_pairs.py PAIRS lua5.2 BUILD [script ...]
"""
import math, os, statistics, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from engine_runs import run, scripts, stock  # noqa: E402

pairs, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3]
only = set(sys.argv[4:])


def command(side, path, std):
    if side == "lua5.2":
        return stock(here, path)
    return [os.path.join(side, "znlua")] + std + [path]


logs = []
print("%-12s %7s %15s" % ("script", "median", "quartiles"))
for name, path, std in scripts(here):
    if only and name not in only:
        continue
    a_cmd, b_cmd = command(first, path, std), command(second, path, std)
    ratios = []
    for k in range(pairs):
        if k % 2:
            b, _ = run(b_cmd)
            a, _ = run(a_cmd)
        else:
            a, _ = run(a_cmd)
            b, _ = run(b_cmd)
        ratios.append(b / a)
    ratios.sort()
    m = statistics.median(ratios)
    logs.append(math.log(m))
    print("%-12s %7.3f %7.3f-%.3f" % (name, m, ratios[len(ratios) // 4], ratios[(3 * len(ratios)) // 4]), flush=True)
if logs:
    print("geometric mean %.3f" % math.exp(sum(logs) / len(logs)))
