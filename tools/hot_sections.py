#!/usr/bin/env python3
"""Writes the link order of the idle pass from a lackey trace of it.

hot_sections.py BINARY TRACE OUT OBJECT...
BINARY was built with -ffunction-sections -fdata-sections and loaded by
valgrind at its usual base for position-independent programs. TRACE holds the
lackey lines of one pass. OUT lists input sections for the linker: the
functions in the order the pass first runs them, then those functions' switch
tables (each function's in a section of its own, read as data), then the
small data the pass touches, then the large data (whole records and pictures,
of which a pass reads only a part). Each name is one the OBJECTs hold (data with relocations
sits in .data.rel.*), so the list names no section that is not there."""
import bisect
import subprocess
import sys

BASE = 0x108000  # where valgrind loads a position-independent program
LARGE = 4096

binary, trace, out = sys.argv[1:4]
sections = set()
objects = sys.argv[4:]
for i in range(0, len(objects), 200):
    listing = subprocess.run(["readelf", "-SW"] + objects[i:i + 200], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        line = line.strip()
        if line.startswith("[") and line.split("]", 1)[1].split():
            sections.add(line.split("]", 1)[1].split()[0])
data_prefixes = {"b": [".bss.", ".tbss."], "d": [".data.", ".data.rel.local.", ".data.rel.", ".tdata."],
                 "r": [".rodata.", ".data.rel.ro.local.", ".data.rel.ro."]}


def section_of(prefixes, name):
    for p in prefixes:
        if p + name in sections:
            return p + name
    return None


code, data = [], []
for line in subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    f = line.split(None, 3)
    if len(f) != 4:
        continue
    addr, size, kind, name = int(f[0], 16) + BASE, int(f[1], 16), f[2], f[3]
    if kind in "tTwW":
        code.append((addr, size, name))
    elif kind in "bBdDrR":
        data.append((addr, size, kind.lower(), name))
code.sort()
data.sort()
code_at = [c[0] for c in code]
data_at = [d[0] for d in data]

# the trace program's own
seen = {"main", "idle_trace_marker", "_ZN13bench_machineL10fake_clockEv", "_ZN13bench_machineL8clock_msE"}
functions, tables, small, large = [], [], [], []
with open(trace) as f:
    for line in f:
        line = line.strip()
        if not line or line[0] not in "ISLM":
            continue
        kind, rest = line.split(None, 1)
        addr = int(rest.split(",")[0], 16)
        if kind == "I":
            i = bisect.bisect_right(code_at, addr) - 1
            if i >= 0 and addr < code[i][0] + max(code[i][1], 1) and code[i][2] not in seen:
                seen.add(code[i][2])
                name = section_of([".text."], code[i][2])
                if name:
                    functions.append(name)
                # the function's switch tables, read as data beside its code
                if ".rodata." + code[i][2] in sections:
                    tables.append(".rodata." + code[i][2])
        else:
            i = bisect.bisect_right(data_at, addr) - 1
            if i >= 0 and addr < data[i][0] + max(data[i][1], 1) and data[i][3] not in seen:
                seen.add(data[i][3])
                name = section_of(data_prefixes[data[i][2]], data[i][3])
                if name:
                    (large if data[i][1] >= LARGE else small).append(name)
with open(out, "w") as f:
    f.write("".join(s + "\n" for s in functions + tables + small + large))
print(f"{len(functions)} functions, {len(tables)} switch tables, {len(small)} small and {len(large)} large data items")
