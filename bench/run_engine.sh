#!/usr/bin/env bash
# Runs every engine bench script under build/znlua and under stock lua5.2 (with a prelude
# that maps the cart names), checks that both print the same, and prints the ratio of
# their CPU times (user + system). Each time is the best of RUNS runs (default 5), the two
# interpreters taking turns, since other work on the machine only ever adds time.
# A script whose first line is "-- standard libraries" runs under `znlua -std`.
# Usage: bench/run_engine.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ -x "$build/znlua" ] || { echo "no znlua in $build" >&2; exit 1; }
command -v lua5.2 >/dev/null || { echo "lua5.2 is not installed" >&2; exit 1; }
exec python3 - "$here" "$build/znlua" "$(command -v lua5.2)" "${RUNS:-5}" <<'PY'
import glob, os, resource, subprocess, sys
here, znlua, stock, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
prelude = os.path.join(here, "prelude.lua")

def run(cmd):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=subprocess.PIPE)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode:
        sys.exit("%s failed" % " ".join(cmd))
    return (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), p.stdout

print("%-14s %9s %9s %7s" % ("script", "znlua", "lua5.2", "ratio"))
status = 0
for script in sorted(glob.glob(os.path.join(here, "scripts", "*.lua"))):
    ours = theirs = None
    with open(script) as f:
        std = f.readline().strip() == "-- standard libraries"
    for _ in range(runs):
        a, out_a = run([znlua] + (["-std"] if std else []) + [script])
        b, out_b = run([stock, "-e", "dofile('%s')" % prelude, script])
        ours = a if ours is None else min(ours, a)
        theirs = b if theirs is None else min(theirs, b)
    note = ""
    if out_a != out_b:
        note = "  (outputs differ)"
        status = 1
    name = os.path.splitext(os.path.basename(script))[0]
    print("%-14s %8.3fs %8.3fs %7.2f%s" % (name, ours, theirs, ours / theirs if theirs else 0, note))
sys.exit(status)
PY
