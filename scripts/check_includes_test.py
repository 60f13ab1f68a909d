#!/usr/bin/env python3
"""Tests of scripts/check-includes on small trees made for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes")

# A tree of three packages: base, base/json (on base) and app (on base_json,
# with base/xml for its tests only), plus base/xml.
TREE = {
    "src/base/CMakeLists.txt": "qk_package(LIBS fmt::fmt)\n",
    "src/base/error.h": "#pragma once\n#include <string>\n",
    "src/base/detail/impl.h": '#include "base/error.h"\n',
    "src/base/json/CMakeLists.txt": "qk_package(DEPS base LIBS nlohmann_json::nlohmann_json)\n",
    "src/base/json/json.h": '#include "base/error.h"\n#include "base/json/fields.h"\n',
    "src/base/json/fields.h": "#pragma once\n",
    "src/base/xml/CMakeLists.txt": "qk_package(DEPS base)\n",
    "src/base/xml/xml.h": '#include "base/error.h"\n',
    "src/app/CMakeLists.txt": ("# app: the program\n"
                               "qk_package(DEPS base_json\n"
                               "           TEST_LIBS base_xml)\n"),
    "src/app/app.cpp": '#include "app/app.h"\n#include "base/json/json.h"\n#include "model/generated.h"\n',
    "src/app/app.h": "#pragma once\n#include <vector>\n",
    "src/app/app_test.cpp": '#include "app/app.h"\n#include "base/xml/xml.h"\n',
}


# A generated header of app (checked with --generated) and a benchmark
# linked with base_json.
GENERATED = {"gen/app/records.h": '#pragma once\n#include "base/json/json.h"\n'}
BENCH = {
    "bench/CMakeLists.txt": "# One benchmark per line\nqk_bench(json_bench base_json nlohmann_json::nlohmann_json)\n",
    "bench/json_bench.cpp": '#include <benchmark/benchmark.h>\n#include "base/json/json.h"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, extra=None, sources_only=False):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**TREE, **GENERATED, **BENCH, **(extra or {})}.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            which = ["--sources-only"] if sources_only else ["--generated", os.path.join(root, "gen")]
            return subprocess.run([sys.executable, CHECK, root, *which], capture_output=True, text=True)

    def test_tree_within_its_dependencies_passes(self):
        # Own headers, listed packages, a sub-folder that is no package, a
        # header of no package, and a test's TEST_LIBS are all fine.
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_planted_stray_includes_fail(self):
        cases = [
            # A package not listed at all.
            ("src/base/json/decode.cpp", '#include "base/xml/xml.h"\n', "base_xml"),
            # A package reached only through another (base through base_json).
            ("src/app/main.cpp", '#include <map>\n\n#include "base/error.h"\n', "base"),
            # A test-only package in library code.
            ("src/app/extra.h", '#pragma once\n#include "base/xml/xml.h"\n', "base_xml"),
            # A package below does not include the one above it.
            ("src/base/strings.h", '#include "app/app.h"\n', "app"),
            # A generated header of a package it does not list.
            ("gen/app/records.h", '#pragma once\n#include "base/xml/xml.h"\n', "base_xml"),
            # A benchmark including a package it does not link.
            ("bench/json_bench.cpp", '#include "base/json/json.h"\n#include "base/xml/xml.h"\n', "base_xml"),
        ]
        for rel, text, package in cases:
            with self.subTest(rel=rel):
                result = self.run_check({rel: text})
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                # The stray include is the last line.
                line = text.rstrip("\n").count("\n") + 1
                shown = rel.replace("gen/", "generated/")
                self.assertTrue(lines[0].startswith(f"{shown}:{line}: "), lines[0])
                self.assertIn(f"of package {package},", lines[0])

    def test_sources_only_checks_the_sources_and_benchmarks_alone(self):
        result = self.run_check({"gen/app/records.h": '#include "base/xml/xml.h"\n',
                                 "src/app/extra.h": '#include "base/xml/xml.h"\n',
                                 "bench/json_bench.cpp": '#include "base/xml/xml.h"\n'}, sources_only=True)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual([line.split(":")[0] for line in result.stdout.splitlines()],
                         ["src/app/extra.h", "bench/json_bench.cpp"])


if __name__ == "__main__":
    unittest.main()
