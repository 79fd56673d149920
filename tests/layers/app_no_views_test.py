#!/usr/bin/env python3
"""app_no_views.py over small trees made for each case.

usage: app_no_views_test.py
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_no_views  # noqa: E402
import source_check  # noqa: E402


run = source_check.runner(app_no_views.main, below="src/app")


class AppNoViews(unittest.TestCase):
    def test_allowed_includes_pass(self):
        cases = {
            "a model header": {"library/L.cpp": '#include "app/content/C.h"\n'},
            "a view from the interface": {"ui/U.cpp": '#include "platform/ui/view/View.h"\n'},
            "a view in a comment": {"foundation/F.h": '// #include "platform/ui/view/View.h"\n'},
            "the platform's formats": {"foundation/F.cpp": '#include "platform/locale/F.h"\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(run(files), (0, ""))

    def test_a_view_below_the_interface_is_named(self):
        cases = {
            "the platform's view": ("foundation/values/P.h", "platform/ui/view/View.h"),
            "the application's interface": ("service/S.cpp", "app/ui/base/BWViewController.h"),
            "a screen": ("content/C.cpp", "app/screens/main/M.h"),
            "the shell": ("web/W.cpp", "app/shell/A.h"),
            "a picture source of the store engines": ("cloud/C.h", "platform/ui/view/RemoteImage.h"),
            "a nearby peer's view": ("multipeer/M.cpp", "platform/ui/view/View.h"),
            "a player's view": ("media/P.cpp", "app/ui/views/V.h"),
        }
        for name, (path, header) in cases.items():
            with self.subTest(name):
                code, out = run({path: f'#include "{header}"\n'})
                self.assertEqual(code, 1)
                self.assertIn(f"app/{path} includes the view {header}", out)


if __name__ == "__main__":
    unittest.main()
