#!/usr/bin/env python3
"""Checks every #include in src against the layer table src/layers.txt.

A violation is printed as "file:line: rule" and makes the check fail. Usage: check-layers.py [src folder]
"""
import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
allowed = {}
platformFolders = []
for no, raw in enumerate((src / "layers.txt").read_text(encoding="utf-8").splitlines(), 1):
    line = raw.split("#", 1)[0].strip()
    if not line:
        continue
    name, _, rest = line.partition(":")
    words = [w for w in rest.split() if w != "-"]
    if name == "platform-folders":
        platformFolders = words
    else:
        allowed[name.strip()] = set(words)

include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
problems = []


def folderOf(rel):
    """The table's folder of a path relative to src: the longest entry it lies in."""
    best = None
    for name in allowed:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h"))
for path in files:
    rel = path.relative_to(src).as_posix()
    folder = folderOf(rel)
    if folder is None:
        problems.append(f"{rel}:1: the folder of this file is not in src/layers.txt")
        continue
    platformFile = folder in platformFolders or re.search(r"_(win|posix)\.cpp$", rel)
    for no, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = include.match(text)
        if not m:
            continue
        kind, target = m.groups()
        if kind == "<":
            if target.endswith(".h") and not platformFile:
                problems.append(
                    f"{rel}:{no}: <{target}> is a platform header; only platform files may include it "
                    f"(folders {', '.join(platformFolders)}, or files ending in _win.cpp or _posix.cpp)"
                )
            continue
        to = folderOf(target)
        if to is None:
            problems.append(f'{rel}:{no}: "{target}" lies in no folder of src/layers.txt')
        elif to != folder and to not in allowed[folder]:
            may = " ".join(sorted(allowed[folder])) or "nothing else"
            problems.append(f'{rel}:{no}: {folder} may not include {to} ("{target}"); {folder} may include: {may}')

for p in problems:
    print(p)
print(f"{len(files)} files checked, {len(problems)} violation(s) of src/layers.txt")
sys.exit(1 if problems else 0)
