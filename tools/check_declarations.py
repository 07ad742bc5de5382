#!/usr/bin/env python3
"""Fails when a function is declared in more than one header of the four
layers: each is declared once, in the header of the file that defines it."""
import collections
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
decl = re.compile(r'^[ \t]*(?:LUA_API|LUAI_FUNC|extern)?[ \t]*[A-Za-z_][\w \t\*&:<>,]*?[\s\*&]([A-Za-z_]\w*)[ \t]*\(([^;{}()]*)\)[ \t]*;',
                  re.M)
not_names = {'if', 'while', 'return', 'sizeof', 'for', 'switch', 'int', 'void', 'char', 'bool', 'const'}
seen = collections.defaultdict(set)
for layer in ('framework', 'sound', 'engine', 'console'):
    for folder, _, files in os.walk(os.path.join(root, layer)):
        for f in files:
            if not f.endswith('.h'):
                continue
            path = os.path.join(folder, f)
            text = open(path, encoding='utf-8', errors='replace').read()
            text = re.sub(r'/\*.*?\*/', '', re.sub(r'//[^\n]*', '', text), flags=re.S)
            text = re.sub(r'^[ \t]*(typedef|#)[^\n]*', '', text, flags=re.M)
            for m in decl.finditer(text):
                if m.group(1) not in not_names:
                    seen[m.group(1)].add(os.path.relpath(path, root))
twice = {name: sorted(paths) for name, paths in seen.items() if len(paths) > 1}
for name in sorted(twice):
    print('%s declared in %s' % (name, ', '.join(twice[name])))
if twice:
    sys.exit(1)
print('declarations: each function in one header (%d functions)' % len(seen))
