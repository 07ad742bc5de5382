#!/usr/bin/env python3
"""check_loop_place.py ENTRY BINARY...
Fails unless luaV_execute starts ENTRY bytes into a 64-byte line in every
BINARY: its handlers' places in the lines move the loop-bound scripts by 3-6%,
so the start must not follow what is linked before it (CMakeLists.txt's
ZN_LOOP_ENTRY, engine/lvm.cpp's attribute)."""
import subprocess
import sys

SYMBOL = "_Z12luaV_executeP9lua_State"
entry, binaries = int(sys.argv[1]), sys.argv[2:]
bad = 0
for b in binaries:
    found = [line.split()[0] for line in
             subprocess.run(["nm", "--defined-only", b], capture_output=True, text=True, check=True).stdout.splitlines()
             if line.split()[-1:] == [SYMBOL]]
    if len(found) != 1:
        print(f"{b}: {len(found)} definitions of luaV_execute", file=sys.stderr)
        bad = 1
    elif int(found[0], 16) % 64 != entry:
        print(f"{b}: luaV_execute at 0x{found[0].lstrip('0')}, {int(found[0], 16) % 64} modulo 64, not {entry}",
              file=sys.stderr)
        bad = 1
sys.exit(bad)
