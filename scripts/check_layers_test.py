#!/usr/bin/env python3
"""Tests of check_layers.py on a small planted tree: each wrong include is named
with its file, line, include and rule, and a tree that keeps the rules passes."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")

LAYERS = """\
platform:  | tests:
wire: platform | tests: quillet_testsupport
testsupport: platform wire | tests:
broker: wire platform | tests: quillet_testsupport
widgets: platform | tests: quillet_testsupport
app: broker widgets | tests: quillet_testsupport quillet_broker_testing
"""

GOOD = {
    "platform/settings.h": "#pragma once\n",
    "wire/text.h": '#include "platform/settings.h"\n',
    "wire/text_test.cpp": '#include "testsupport/files.h"\n#include "wire/text.h"\n',
    "testsupport/files.h": '#include "wire/text.h"\n',
    "broker/broker.h": '#include "wire/text.h"\n#include "broker/internal/conn.h"\n',
    "broker/internal/conn.h": '#include "platform/settings.h"\n',
    "broker/broker_testing.h": '#include "broker/broker.h"\n',
    "broker/reply_fuzz.cpp": '#include "broker/broker_testing.h"\n',
    "widgets/form.h": "#pragma once\n",
    "app/main.cpp": '#include "broker/broker.h"\n#include "widgets/form.h"\n#include "platform/settings.h"\n',
    "app/main_test.cpp": '#include "broker/broker_testing.h"\n',
}


def run(tree):
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")
        for rel, text in tree.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        layers = os.path.join(top, "layers.txt")
        with open(layers, "w") as f:
            f.write(LAYERS)
        p = subprocess.run([sys.executable, CHECK, "--layers", layers, "--src", src],
                           capture_output=True, text=True)
        return p.returncode, p.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, err = run(GOOD)
        self.assertEqual(code, 0, err)

    def test_each_planted_include_is_refused_with_file_line_and_rule(self):
        cases = [
            # (file, planted text, words the message must hold)
            ("wire/text.cpp", '#include "broker/broker.h"\n',
             ['src/wire/text.cpp:2: #include "broker/broker.h"', "wire may not use broker"]),
            ("app/main.cpp", '#include "broker/internal/conn.h"\n',
             ["src/app/main.cpp:4", "broker/internal/ is private to broker"]),
            ("broker/broker.cpp", '#include "widgets/form.h"\n',
             ["broker may not use widgets", "src/broker/CMakeLists.txt"]),
            ("app/main.cpp", '#include "broker/broker_testing.h"\n',
             ["for tests only", "part of the app library"]),
            ("widgets/form_test.cpp", '#include "broker/broker_testing.h"\n',
             ["the tests of widgets may not use broker"]),
            ("misc/stray.cpp", "int x;\n", ["src/misc/stray.cpp: belongs to no module"]),
        ]
        for path, planted, words in cases:
            with self.subTest(path=path, planted=planted):
                tree = dict(GOOD)
                tree[path] = tree.get(path, "// a file\n") + planted
                code, err = run(tree)
                self.assertEqual(code, 1, err)
                for w in words:
                    self.assertIn(w, err)


if __name__ == "__main__":
    unittest.main()
