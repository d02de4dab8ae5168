#!/usr/bin/env python3
"""Checks that every include between folders follows the layer order.

The order is read from the ```layers block of CONTRIBUTING.md: each line is a
chain "a < b < c" of layers, lowest first; a layer is a folder or a single
file of the source tree, named from the top of the tree. A layer knows the
layers below it through any chain (the order is transitive); two layers that
no chain orders (e.g. two sub-folders beside each other) know nothing of each
other.

Every C and C++ file inside a folder named in the order is read; each of its
`#include "..."` lines that names a file of the source tree must name a file
of its own layer or of a layer below. A source file in such a folder that is
in no layer is an error too, so a new folder gets its place in the order
before it is used. Files outside the layered folders (tests, benchmarks,
samples) are not checked: they may use any layer.

With --views DIR it makes the per-layer include folders the build uses
instead (see make_views): a library sees only its own layer and the layers
below it, so the compiler refuses an include against the order as well.

Usage: check_layers.py [--root DIR] [--order FILE] [--views DIR]
Exit status 0 when every include follows the order, 1 with one line per
violation otherwise, 2 when the order itself cannot be read.
"""

import argparse
import os
import re
import shutil
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
BLOCK_START = re.compile(r"^```layers\s*$")


class OrderError(Exception):
    pass


def read_order(path):
    """Returns (layers, below): below[x] is the set of layers under x."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise OrderError(f"cannot read the layer order in {path}: {e.strerror}")
    chains = []
    inside = False
    for number, line in enumerate(lines, 1):
        if not inside:
            inside = bool(BLOCK_START.match(line))
            continue
        if line.startswith("```"):
            break
        text = line.strip()
        if not text:
            continue
        names = [n.strip() for n in text.split("<")]
        if any(not n or " " in n for n in names):
            raise OrderError(f"{path}:{number}: a line of the layer order must read \"a < b < c\", not \"{text}\"")
        chains.append(names)
    if not chains:
        raise OrderError(f"{path} holds no ```layers block with the layer order")
    layers = sorted({n for chain in chains for n in chain})
    below = {n: set() for n in layers}
    for chain in chains:
        for i, upper in enumerate(chain):
            below[upper].update(chain[:i])
    changed = True
    while changed:  # transitive closure
        changed = False
        for name in layers:
            extra = set().union(*(below[b] for b in below[name])) - below[name]
            if extra:
                below[name] |= extra
                changed = True
    for name in layers:
        if name in below[name]:
            raise OrderError(f"{path}: the layer order runs in a circle through {name}")
    return layers, below


def layer_of(path, layers):
    """The longest layer that is the path or a folder holding it."""
    best = None
    for name in layers:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def resolve(root, including, included):
    """The tree path an include names: beside the including file, from the
    top of the tree, then from each folder above the including file."""
    here = os.path.dirname(including)
    candidates = [os.path.join(here, included), included]
    parent = here
    while parent:
        parent = os.path.dirname(parent)
        candidates.append(os.path.join(parent, included))
    for candidate in candidates:
        normal = os.path.normpath(candidate)
        if not normal.startswith("..") and os.path.isfile(os.path.join(root, normal)):
            return normal.replace(os.sep, "/")
    return None


def check(root, order_path):
    layers, below = read_order(order_path)
    tops = sorted({name.split("/")[0] for name in layers})
    problems = []
    for top in tops:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, file_name), root).replace(os.sep, "/")
                own = layer_of(path, layers)
                if own is None:
                    problems.append(f"{path}: is in no layer; give its folder a place in the layer order "
                                    f"of CONTRIBUTING.md")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match.group(1)
                        target = resolve(root, path, included)
                        if target is None:
                            if included.split("/")[0] in tops and "/" in included:
                                problems.append(f"{path}:{number}: includes \"{included}\", which is not in the "
                                                f"source tree")
                            continue
                        other = layer_of(target, layers)
                        if other == own or other in below[own]:
                            continue
                        where = f"layer {other}" if other else "no layer"
                        problems.append(f"{path}:{number}: includes \"{included}\" ({where}), which is not below "
                                        f"its own layer {own} in the layer order of CONTRIBUTING.md")
    return problems


def make_views(root, order_path, out):
    """Makes one include folder per layer below `out` and writes out/layers.cmake.

    A layer's folder holds only that layer, under its path from the top of
    the tree (out/<id>/sim/chip -> the tree's sim/chip); a folder whose
    sub-folders are layers of their own holds links to its other entries
    only. layers.cmake sets TOVIK_LAYER_INCLUDES_<id> to the include folders
    of the layer and of every layer below it, and TOVIK_LAYER_FOLDERS to the
    folders whose entries were linked one by one (a new entry there needs a
    fresh configure)."""
    layers, below = read_order(order_path)
    folders = [name for name in layers if os.path.isdir(os.path.join(root, name))]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    view = {}
    linked_one_by_one = []
    for name in folders:
        ident = name.replace("/", "_").replace(".", "_")
        place = os.path.join(out, ident, name)
        inner = [other for other in layers if other.startswith(name + "/")]
        if inner:
            os.makedirs(place)
            linked_one_by_one.append(name)
            for entry in sorted(os.listdir(os.path.join(root, name))):
                path = f"{name}/{entry}"
                if any(other == path or other.startswith(path + "/") for other in inner):
                    continue
                os.symlink(os.path.join(root, path), os.path.join(place, entry))
        else:
            os.makedirs(os.path.dirname(place), exist_ok=True)
            os.symlink(os.path.join(root, name), place)
        view[name] = os.path.join(out, ident)
    lines = ["# Made by scripts/check_layers.py --views from the layer order of CONTRIBUTING.md."]
    for name in layers:
        ident = name.replace("/", "_").replace(".", "_")
        visible = [view[n] for n in [name] + sorted(below[name]) if n in view]
        lines.append(f"set(TOVIK_LAYER_INCLUDES_{ident} " + " ".join(visible) + ")")
    lines.append("set(TOVIK_LAYER_FOLDERS " + " ".join(os.path.join(root, n) for n in linked_one_by_one) + ")")
    with open(os.path.join(out, "layers.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Checks the includes between folders against the layer order.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the top of the source tree (default: the tree this script is in)")
    parser.add_argument("--order", help="the file with the ```layers block (default: ROOT/CONTRIBUTING.md)")
    parser.add_argument("--views", metavar="DIR",
                        help="make the per-layer include folders below DIR instead of checking")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    order = args.order or os.path.join(root, "CONTRIBUTING.md")
    try:
        if args.views:
            make_views(root, order, os.path.abspath(args.views))
            return 0
        problems = check(root, order)
    except OrderError as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} finding(s) against the layer order", file=sys.stderr)
        return 1
    print("check_layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
