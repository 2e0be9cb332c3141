#!/usr/bin/env python3
"""Checks that every #include under src/ keeps to the layering.

Each folder's CMakeLists.txt names the folders its library uses (quillet_module
DEPS); the build writes them to <build>/layers.txt, one "name: dep dep" line per
module in build order. A file may include:
  - any header of its own module (internal/ included);
  - public headers of the modules its module uses, directly or through them;
  - never another module's internal/ header;
  - a *_testing.h header only from test code (*_test.cpp, *_bench.cpp, *_fuzz.cpp,
    *_testing.*) or test-support modules.
Test code may also use the test-support modules and the exceptions below.

Usage: check_layers.py --layers build/layers.txt [--src src]
Exit status 0 when every include keeps to the rules, 1 otherwise (each wrong
include printed with its file, line, include and the rule it breaks).
"""
import argparse
import os
import re
import sys

# Folders that hold only test helpers: never linked into a product library.
TEST_SUPPORT = ("testsupport",)

# Test programs may use more than their library may: the modules their folder
# names in TEST_DEPS, and these. Each exception says why.
TEST_EXCEPTIONS = {
    # The core test helpers (event loop, temporary folders, scripted peers) sit
    # right after wire, yet the tests of platform and wire use them too. They are
    # linked into test programs only, so no product library reaches up a layer.
    "*": ["testsupport"],
}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    """Returns ({module: [deps]}, {module: [test deps]}) from layers.txt."""
    layers, tests = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, rest = line.partition(":")
            deps, _, test_deps = rest.partition("| tests:")
            layers[name.strip()] = deps.split()
            tests[name.strip()] = test_deps.split()
    by_target = {"quillet_" + m.replace("/", "_"): m for m in layers}
    for m, targets in tests.items():
        mods = []
        for t in targets:
            t = re.sub(r"_testing$", "", t)
            if t in by_target:
                mods.append(by_target[t])
        tests[m] = mods
    return layers, tests


def closure(layers, name):
    seen = set()
    stack = list(layers.get(name, []))
    while stack:
        d = stack.pop()
        if d in seen:
            continue
        seen.add(d)
        stack.extend(layers.get(d, []))
    return seen


def owner(layers, rel):
    """The module a path under src/ belongs to: the longest module folder prefix."""
    best = None
    for name in layers:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def is_test_code(rel):
    base = os.path.basename(rel)
    return (base.endswith("_test.cpp") or base.endswith("_bench.cpp") or base.endswith("_fuzz.cpp")
            or re.search(r"_testing\.(cpp|h)$", base) is not None
            or "/testdata/" in rel)


def is_test_support(layers, module):
    return any(module == t or module.startswith(t + "/") for t in TEST_SUPPORT)


def test_allowed(layers, tests, module):
    allowed = set()
    for extra in TEST_EXCEPTIONS.get("*", []) + TEST_EXCEPTIONS.get(module, []) + tests.get(module, []):
        allowed.add(extra)
        allowed |= closure(layers, extra)
    return allowed


def check(layers, tests, src):
    problems = []
    cache = {}
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for fn in sorted(filenames):
            if not fn.endswith((".cpp", ".h")):
                continue
            path = os.path.join(dirpath, fn)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            module = owner(layers, rel)
            if module is None:
                problems.append(f"src/{rel}: belongs to no module named in layers.txt "
                                f"(add its folder to the top-level CMakeLists.txt)")
                continue
            test_code = is_test_code(rel) or is_test_support(layers, module)
            if module not in cache:
                cache[module] = (closure(layers, module), test_allowed(layers, tests, module))
            uses, test_uses = cache[module]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    target = owner(layers, inc)
                    if target is None:
                        continue  # a header of this folder by plain name, or a generated one
                    where = f"src/{rel}:{number}: #include \"{inc}\""
                    if target != module and ("/internal/" in inc or inc.startswith("internal/")):
                        problems.append(f"{where}: {inc.rsplit('/internal/', 1)[0]}/internal/ is private "
                                        f"to {target}; use one of its public headers")
                        continue
                    if re.search(r"_testing\.h$", inc) and not test_code:
                        problems.append(f"{where}: a *_testing.h header is for tests only, "
                                        f"and {rel} is part of the {module} library")
                        continue
                    if target == module or target in uses:
                        continue
                    if test_code and target in test_uses:
                        continue
                    declared = " ".join(layers[module]) or "nothing"
                    who = "the tests of " + module if test_code else module
                    problems.append(f"{where}: {who} may not use {target} "
                                    f"({module} uses {declared}, declared in src/{module}/CMakeLists.txt; "
                                    f"tests may add TEST_DEPS; exceptions are in scripts/check_layers.py)")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--layers", required=True)
    ap.add_argument("--src", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    args = ap.parse_args()
    layers, tests = read_layers(args.layers)
    problems = check(layers, tests, args.src)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) break the layering", file=sys.stderr)
        return 1
    print(f"layering: {len(layers)} modules, every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
