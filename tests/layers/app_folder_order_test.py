#!/usr/bin/env python3
"""app_folder_order.py over small trees made for each case: the includes and lists it must
let pass, and the faults it must name.

usage: app_folder_order_test.py
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_folder_order  # noqa: E402
import source_check  # noqa: E402


def run(listed, files):
    """Writes a HACKING.md listing `listed` (src/app/<name> entries, in order) and the files
    {path below src/app: text}, runs the check; returns (exit code, what it printed)."""
    hacking = "The folders:\n\n    src/app                  the application\n" + "".join(
        f"    src/app/{name:<16} what it holds\n      sub  indented entry\n" for name in listed)
    tree = {f"src/app/{path}": text for path, text in files.items()}
    tree["HACKING.md"] = hacking
    return source_check.run_over(app_folder_order.main, tree)


def inc(header):
    return f'#include "app/{header}"\n'


class AppFolderOrder(unittest.TestCase):
    def test_includes_downward_pass_in_silence(self):
        cases = {
            "a chain": (["a", "b", "c"], {"a/A.h": "", "b/B.h": inc("a/A.h"), "c/C.h": inc("b/B.h")}),
            "a subfolder counts as its top folder": (
                ["a", "b"], {"a/sub/S.h": "", "a/A.h": inc("a/sub/S.h"), "b/B.cpp": inc("a/sub/S.h")}),
            "a file at the top, by its stem": (
                ["a", "Start", "b"], {"a/A.h": "", "Start.h": inc("a/A.h"), "Start.cpp": "",
                                      "b/B.cpp": inc("Start.h")}),
            "an upward include in a comment": (
                ["a", "b"], {"a/A.h": "// " + inc("b/B.h"), "b/B.h": ""}),
            "the nested entry names no top folder": (
                ["a", "a/sub"], {"a/sub/S.h": ""}),
        }
        for name, (listed, files) in cases.items():
            with self.subTest(name):
                self.assertEqual(run(listed, files), (0, ""))

    def test_faults_are_named(self):
        cases = {
            "an include upward": (
                ["a", "b"], {"a/A.cpp": inc("b/B.h"), "b/B.h": ""},
                "app/a/A.cpp includes app/b/B.h: b stands above a"),
            "an include upward from a subfolder": (
                ["a", "b"], {"a/sub/S.cpp": inc("b/B.h"), "b/B.h": ""},
                "app/a/sub/S.cpp includes app/b/B.h"),
            "an include upward into a top file": (
                ["a", "Start"], {"a/A.cpp": inc("Start.h"), "Start.h": ""},
                "app/a/A.cpp includes app/Start.h: Start stands above a"),
            "a folder the list leaves out": (
                ["a"], {"a/A.h": "", "b/B.h": ""}, "src/app/b is not in HACKING.md's folder list"),
            "a listed folder that is gone": (
                ["a", "b"], {"a/A.h": ""}, "HACKING.md lists src/app/b, which does not exist"),
        }
        for name, (listed, files, fault) in cases.items():
            with self.subTest(name):
                code, out = run(listed, files)
                self.assertEqual(code, 1)
                self.assertIn(fault, out)

    def test_a_tree_without_an_application_is_a_usage_error(self):
        self.assertEqual(run(["a"], {}), (2, ""))


if __name__ == "__main__":
    unittest.main()
