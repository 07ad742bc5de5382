#!/usr/bin/env bash
# Runs every engine bench script under build/znlua and under stock lua5.2 (with a prelude
# that maps the cart names), checks that both print the same, and prints the ratio of
# their CPU times (user + system). Each time is the best of RUNS runs (default 5), the two
# interpreters taking turns on one CPU (bench/engine_runs.py), since other work on the machine
# only ever adds time.
# A script whose first line is "-- standard libraries" runs under `znlua -std`.
# The last line is each interpreter's start alone (an empty script, best of at least 21).
# Usage: bench/run_engine.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ -x "$build/znlua" ] || { echo "no znlua in $build" >&2; exit 1; }
command -v lua5.2 >/dev/null || { echo "lua5.2 is not installed" >&2; exit 1; }
exec python3 - "$here" "$build/znlua" "$(command -v lua5.2)" "${RUNS:-5}" <<'PY'
import os, sys
here, znlua, program, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from engine_runs import run, scripts, stock

print("%-14s %9s %9s %7s" % ("script", "znlua", "lua5.2", "ratio"))
status = 0
for name, script, std in scripts(here):
    ours = theirs = None
    for _ in range(runs):
        a, out_a = run([znlua] + std + [script], keep_output=True)
        b, out_b = run(stock(here, script, program), keep_output=True)
        ours = a if ours is None else min(ours, a)
        theirs = b if theirs is None else min(theirs, b)
    note = ""
    if out_a != out_b:
        note = "  (outputs differ)"
        status = 1
    print("%-14s %8.3fs %8.3fs %7.2f%s" % (name, ours, theirs, ours / theirs if theirs else 0, note))
# Every time above includes the process's start; here is how much of it that is.
empty = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zn_empty_%d.lua" % os.getpid())
open(empty, "w").close()
ours = theirs = None
for _ in range(max(runs, 21)):
    a = run([znlua, empty])[0]
    b = run(stock(here, empty, program))[0]
    ours = a if ours is None else min(ours, a)
    theirs = b if theirs is None else min(theirs, b)
os.remove(empty)
print("%-14s %8.4fs %8.4fs" % ("(the start)", ours, theirs))
sys.exit(status)
PY
