#!/usr/bin/env python3
"""app_folders.py over small trees made for each case: what it must call a circle between
folders, what it must let pass, and what its report names.

usage: app_folders_test.py
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_folders  # noqa: E402
import source_check  # noqa: E402


run = source_check.runner(app_folders.main, below="src/app")


def inc(header):
    return f'#include "app/{header}"\n'


class AppFolders(unittest.TestCase):
    def test_graphs_without_a_circle_pass_in_silence(self):
        cases = {
            "no folder includes another": {"a/A.h": "", "b/B.cpp": inc("b/B.h"), "b/B.h": ""},
            "a chain": {"a/A.h": inc("b/B.h"), "b/B.h": inc("c/C.h"), "c/C.h": ""},
            "a folder includes its subfolder": {"a/A.cpp": inc("a/sub/S.h"), "a/sub/S.h": ""},
            "the top folder includes the others": {"Start.cpp": inc("a/A.h"), "a/A.h": ""},
            "an include in a comment is no edge": {
                "a/A.h": inc("b/B.h"),
                "b/B.h": "// " + inc("a/A.h") + "/* " + inc("a/A.h") + " */\n",
            },
            "a system or other layer's header is no edge": {
                "a/A.h": "#include <string>\n" + '#include "core/common/Log.h"\n',
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(run(files), (0, ""))

    def test_circles_fail_naming_the_cycle_and_the_files_of_each_edge(self):
        cases = {
            "two folders": (
                {"a/A.cpp": inc("b/B.h"), "b/B.h": "", "b/B.cpp": inc("a/A.h"), "a/A.h": ""},
                "app/a -> app/b -> app/a",
                ["app/a/A.cpp includes app/b/B.h", "app/b/B.cpp includes app/a/A.h"],
            ),
            "a folder and its subfolder": (
                {"a/A.cpp": inc("a/sub/S.h"), "a/sub/S.cpp": inc("a/A.h")},
                "app/a -> app/a/sub -> app/a",
                ["app/a/A.cpp includes app/a/sub/S.h", "app/a/sub/S.cpp includes app/a/A.h"],
            ),
            "three folders": (
                {"a/A.h": inc("b/B.h"), "b/B.h": inc("c/C.h"), "c/C.h": inc("a/A.h")},
                "app/a -> app/b -> app/c -> app/a",
                ["app/a/A.h includes app/b/B.h", "app/b/B.h includes app/c/C.h",
                 "app/c/C.h includes app/a/A.h"],
            ),
            "the top folder included back": (
                {"Start.cpp": inc("a/A.h"), "a/A.cpp": inc("Start.h")},
                "app -> app/a -> app",
                ["app/Start.cpp includes app/a/A.h", "app/a/A.cpp includes app/Start.h"],
            ),
        }
        for name, (files, cycle, edges) in cases.items():
            with self.subTest(name):
                code, out = run(files)
                self.assertEqual(code, 1)
                self.assertIn("a cycle: " + cycle, out)
                for edge in edges:
                    self.assertIn(edge, out)

    def test_every_circle_is_reported_and_only_the_folders_on_one(self):
        code, out = run({
            "a/A.h": inc("b/B.h"), "b/B.h": inc("a/A.h"),
            "c/C.h": inc("d/D.h"), "d/D.h": inc("c/C.h"),
            "e/E.h": inc("a/A.h"),  # reaches a circle, is on none
        })
        self.assertEqual(code, 1)
        self.assertIn("folders that include each other: app/a, app/b\n", out)
        self.assertIn("folders that include each other: app/c, app/d\n", out)
        self.assertNotIn("app/e", out)

    def test_a_tree_without_an_application_is_a_usage_error(self):
        self.assertEqual(run({}), (2, ""))


if __name__ == "__main__":
    unittest.main()
