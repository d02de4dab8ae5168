#!/usr/bin/env python3
"""The layer checker (scripts/check_layers.py) on small trees planted in a
temporary folder: a tree that keeps the order passes, each kind of include
against the order fails with a message naming the file, the line and the
include, and the per-layer include folders hold each layer's view only."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

ORDER = """# Contributor notes

```layers
base < mid/low < mid/high < top
base < side < top
top < app
```
"""

# A tree that keeps the order: includes downwards, within a layer, beside
# the including file, across chains, and of headers that are not in the
# tree.
CLEAN_TREE = {
    "base/util.h": "#pragma once\n#include <string>\n",
    "mid/low/low.h": '#pragma once\n#include "base/util.h"\n',
    "mid/high/high.cpp": '#include "mid/high/high.h"\n#include "mid/low/low.h"\n',
    "mid/high/high.h": '#pragma once\n#include "detail.h"\n',
    "mid/high/detail.h": "#pragma once\n",
    "side/side.cpp": '#include "base/util.h"\n#include "zlib.h"\n',
    "top/main.cpp": '#include "mid/high/high.h"\n#include "side/side.h"\n',
    "side/side.h": "#pragma once\n",
    # Below app only through the chain under top.
    "app/app.cpp": '#include "base/util.h"\n#include "top/main.h"\n',
    "top/main.h": "#pragma once\n",
}


def plant(root, tree, order):
    with open(os.path.join(root, "CONTRIBUTING.md"), "w", encoding="utf-8") as f:
        f.write(order)
    for path, text in tree.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def run_checker(tree, order=ORDER):
    with tempfile.TemporaryDirectory(prefix="check-layers-") as root:
        plant(root, tree, order)
        done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_order_passes(self):
        status, output = run_checker(CLEAN_TREE)
        self.assertEqual(status, 0, output)
        self.assertIn("every include follows the layer order", output)

    def test_planted_violations_are_named_by_file_line_and_include(self):
        cases = [
            ("an include upwards", "base/util.cpp", '#include <vector>\n#include "mid/low/low.h"\n',
             'base/util.cpp:2: includes "mid/low/low.h" (layer mid/low), which is not below its own layer base'),
            ("an include upwards between sub-folders", "mid/low/low.cpp", '#include "mid/high/high.h"\n',
             'mid/low/low.cpp:1: includes "mid/high/high.h" (layer mid/high), which is not below its own '
             'layer mid/low'),
            ("an include sideways", "side/side2.cpp", '#include "mid/low/low.h"\n',
             'side/side2.cpp:1: includes "mid/low/low.h" (layer mid/low), which is not below its own layer side'),
            ("an include out of the layers", "mid/high/more.h", '#pragma once\n#include "tests/fixture.h"\n',
             'mid/high/more.h:2: includes "tests/fixture.h" (no layer), which is not below its own layer mid/high'),
            ("an include of a missing file", "top/more.cpp", '#include "mid/low/gone.h"\n',
             'top/more.cpp:1: includes "mid/low/gone.h", which is not in the source tree'),
            ("a file in no layer", "mid/other/thing.h", "#pragma once\n",
             "mid/other/thing.h: is in no layer; give its folder a place in the layer order"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                tree = dict(CLEAN_TREE)
                tree[path] = text
                tree["tests/fixture.h"] = "#pragma once\n"
                status, output = run_checker(tree)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)
                self.assertIn("check_layers: 1 finding(s) against the layer order", output)

    def test_each_layer_sees_only_itself_and_the_layers_below(self):
        tree = dict(CLEAN_TREE)
        tree["mid/root.h"] = "#pragma once\n"  # mid is a layer around its own sub-layers
        order = ORDER.replace("base < side < top", "base < side < top\nbase < mid < mid/low")
        with tempfile.TemporaryDirectory(prefix="check-layers-") as root:
            plant(root, tree, order)
            views = os.path.join(root, "views")
            done = subprocess.run([sys.executable, CHECKER, "--root", root, "--views", views], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with open(os.path.join(views, "layers.cmake"), encoding="utf-8") as f:
                settings = {line.split(" ", 1)[0][len("set("):]: line.split(" ", 1)[1].rstrip(")\n").split(" ")
                            for line in f if line.startswith("set(")}
            self.assertEqual(settings["TOVIK_LAYER_INCLUDES_mid_low"],
                             [os.path.join(views, n) for n in ["mid_low", "base", "mid"]])
            self.assertEqual(settings["TOVIK_LAYER_INCLUDES_side"], [os.path.join(views, n) for n in ["side", "base"]])
            self.assertTrue(os.path.isfile(os.path.join(views, "mid_high", "mid", "high", "high.h")))
            # mid's view holds its own files, not its sub-layers.
            self.assertTrue(os.path.isfile(os.path.join(views, "mid", "mid", "root.h")))
            self.assertFalse(os.path.exists(os.path.join(views, "mid", "mid", "low")))
            self.assertEqual(settings["TOVIK_LAYER_FOLDERS"], [os.path.join(root, "mid")])

    def test_an_order_that_cannot_be_read_is_reported(self):
        cases = [
            ("no block", "# Contributor notes\n", "holds no ```layers block"),
            ("a circle", "```layers\na < b\nb < a\n```\n", "runs in a circle"),
            ("a line that is no chain", "```layers\na < b c\n```\n", 'must read "a < b < c"'),
        ]
        for name, order, message in cases:
            with self.subTest(name):
                status, output = run_checker(CLEAN_TREE, order)
                self.assertEqual(status, 2, output)
                self.assertIn(message, output)


if __name__ == "__main__":
    unittest.main()
