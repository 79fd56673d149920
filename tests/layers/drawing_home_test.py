#!/usr/bin/env python3
"""drawing_home.py over small trees made for each case.

usage: drawing_home_test.py
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drawing_home  # noqa: E402
import source_check  # noqa: E402


run = source_check.runner(drawing_home.main, below="src")


class DrawingHome(unittest.TestCase):
    def test_allowed_uses_pass(self):
        cases = {
            "the drawing concern itself": {
                "platform/ui/draw/Painter.cpp": "#include <cairo.h>\nvoid f(cairo_t* cr) {\n"
                "  cairo_fill(cr);\n}\n",
                "platform/ui/draw/TextLayout.h": "typedef struct _PangoLayout PangoLayout;\n",
            },
            "a view drawing with the painter": {
                "platform/ui/view/V.cpp": '#include "platform/ui/draw/Painter.h"\n'
                "void V::draw(Painter& p, const Rect& b) { p.addRect(b); p.fill(); }\n",
            },
            "names in comments": {
                "app/screens/S.cpp": "// as cairo_arc draws it\n/* PangoLayout, <cairo.h> */\n",
            },
            "a name in a string": {"platform/log/L.cpp": 'const char* k = "cairo_fill";\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(run(files), (0, ""))

    def test_a_use_outside_the_drawing_concern_is_named(self):
        cases = {
            "the library's header": (
                "app/screens/S.cpp", "#include <cairo.h>\n",
                "src/app/screens/S.cpp:1: includes <cairo.h>"),
            "the text engine's header": (
                "platform/ui/text/T.cpp", "\n#include <pango/pangocairo.h>\n",
                "src/platform/ui/text/T.cpp:2: includes <pango/pangocairo.h>"),
            "a call": (
                "platform/ui/controls/C.cpp", "void f() {\n  cairo_fill(cr);\n}\n",
                "src/platform/ui/controls/C.cpp:2: names cairo_fill"),
            "a type in a signature": (
                "platform/ui/view/V.h", "void draw(cairo_t* cr);\n",
                "src/platform/ui/view/V.h:1: names cairo_t"),
            "a declared type": (
                "platform/ui/view/V.h", "typedef struct _cairo cairo_t;\n",
                "src/platform/ui/view/V.h:1: names _cairo"),
            "the text engine's type": (
                "platform/ui/controls/F.h", "PangoLayout* layout() const;\n",
                "src/platform/ui/controls/F.h:1: names PangoLayout"),
            "a constant": (
                "platform/image/I.cpp", "int k = PANGO_SCALE;\n",
                "src/platform/image/I.cpp:1: names PANGO_SCALE"),
            "a file beside the concern's folder": (
                "platform/ui/drawing/D.cpp", "cairo_paint(cr);\n",
                "src/platform/ui/drawing/D.cpp:1: names cairo_paint"),
        }
        for name, (path, text, line) in cases.items():
            with self.subTest(name):
                code, out = run({path: text})
                self.assertEqual(code, 1)
                self.assertIn(line, out.splitlines())


if __name__ == "__main__":
    unittest.main()
