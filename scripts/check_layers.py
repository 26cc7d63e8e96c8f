#!/usr/bin/env python3
"""Holds every #include of the source folders to the floors the build defines.

The build writes FLOORS (floors.txt): one line per folder, "folder: the folders it may use",
itself included. A file of a floor folder may include headers of those folders only, and of
no other folder of the tree (engines/, data/, tests/ and the rest stand outside the floors).
Every include that reaches higher is named with its file and line; the exit status is 1 then.

  check_layers.py FLOORS SOURCE_DIR
  check_layers.py FLOORS SOURCE_DIR --plant FILE:TEXT   adds the line TEXT at the end of FILE
                                                        (relative to SOURCE_DIR) before the
                                                        check, as a test that it is caught
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_floors(path):
    floors = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if ":" not in line:
                continue
            folder, uses = line.split(":", 1)
            floors[folder.strip()] = set(uses.split())
    return floors


def floor_of(rel, floors):
    """The floor folder a file belongs to: the longest floor folder that holds it."""
    best = None
    for folder in floors:
        if rel.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def check(source_dir, floors, planted):
    top_folders = {e for e in os.listdir(source_dir)
                   if os.path.isdir(os.path.join(source_dir, e)) and not e.startswith(".")}
    faults = []
    for folder in sorted(floors):
        root = os.path.join(source_dir, folder)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if os.path.join(os.path.relpath(dirpath, source_dir), d) not in floors]
            for name in sorted(filenames):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, source_dir)
                if floor_of(rel, floors) != folder:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                lines += planted.get(rel, [])
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if "/" not in target:
                        continue   # a header beside the file
                    reached = floor_of(target, floors) or target.split("/", 1)[0]
                    if reached in floors[folder]:
                        continue
                    if reached not in floors and reached not in top_folders:
                        continue   # a system or generated header that happens to hold a slash
                    where = "a higher floor" if reached in floors else "outside the floors"
                    may = ", ".join(f + "/" for f in sorted(floors[folder] - {folder})) or "no other folder"
                    faults.append(f"{rel}:{number}: includes \"{target}\", which {folder}/ may not use: "
                                  f"{reached}/ is {where} ({folder}/ may use {may})")
    return faults


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    floors = read_floors(argv[1])
    source_dir = argv[2]
    planted = {}
    rest = argv[3:]
    while rest:
        if rest[0] == "--plant" and len(rest) > 1 and ":" in rest[1]:
            file, text = rest[1].split(":", 1)
            planted.setdefault(file, []).append(text)
            rest = rest[2:]
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if not floors:
        print(f"check_layers: no floors in {argv[1]}", file=sys.stderr)
        return 2
    faults = check(source_dir, floors, planted)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) reach above their floor", file=sys.stderr)
        return 1
    print(f"every include of {len(floors)} floors stays on its floor or below")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
