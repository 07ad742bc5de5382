#!/usr/bin/env bash
# Runs every engine bench script under build/znlua and under stock lua5.2 (with a prelude
# that maps the cart names), checks that both print the same, and prints the ratio of
# their CPU times (user + system). Usage: bench/run_engine.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
znlua="$build/znlua"
stock="$(command -v lua5.2 || true)"
[ -x "$znlua" ] || { echo "no znlua in $build" >&2; exit 1; }
[ -n "$stock" ] || { echo "lua5.2 is not installed" >&2; exit 1; }

cpu() {  # prints the CPU seconds of running "$@" (output to $out)
  python3 - "$@" <<'PY'
import os, resource, subprocess, sys
r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
p = subprocess.run(sys.argv[1:], stdout=open(os.environ["OUT"], "w"))
r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % ((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)))
sys.exit(p.returncode)
PY
}

printf "%-16s %9s %9s %7s\n" script znlua lua5.2 ratio
status=0
for s in "$here"/scripts/*.lua; do
  name=$(basename "$s" .lua)
  a=$(OUT=/tmp/zn_bench_ours.txt cpu "$znlua" "$s")
  b=$(OUT=/tmp/zn_bench_stock.txt cpu "$stock" -e "dofile('$here/prelude.lua')" "$s")
  same="" ; cmp -s /tmp/zn_bench_ours.txt /tmp/zn_bench_stock.txt || { same=" (outputs differ)"; status=1; }
  ratio=$(python3 -c "print('%.2f' % ($a / $b if $b > 0 else 0))")
  printf "%-16s %8ss %8ss %7s%s\n" "$name" "$a" "$b" "$ratio" "$same"
done
exit $status
