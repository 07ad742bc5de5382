#!/usr/bin/env python3
"""check_hot_sections.py ORDER OBJECT...
Fails when a line of the link order (tools/hot_sections.txt) names no input
section of the objects: a renamed or removed function or datum would
otherwise drop out of the order without a word."""
import subprocess
import sys

order, objects = sys.argv[1], sys.argv[2:]
sections = set()
for i in range(0, len(objects), 200):
    out = subprocess.run(["readelf", "-SW"] + objects[i:i + 200], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("["):
            fields = line.split("]", 1)[1].split()
            if fields:
                sections.add(fields[0])
missing = [s.strip() for s in open(order) if s.strip() and s.strip() not in sections]
for s in missing:
    print(f"{order}: {s} matches no section; run tools/hot_sections.sh again", file=sys.stderr)
sys.exit(1 if missing else 0)
