#!/usr/bin/env python3
"""Only the drawing concern reaches the drawing libraries.

The program draws and lays out text through one home, src/platform/ui/draw (the painter, the
bitmaps, the text layouts, the renderer): no other file of src/ includes a header of the
drawing library or of the text engine, nor names their functions, types or constants. Prints
each such use as "FILE:LINE: what" and exits 1; prints nothing and exits 0 when there is none.

usage: drawing_home.py SOURCE_DIR
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_check  # noqa: E402

HOME = "platform/ui/draw/"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]((?:cairo|pango)[^>"]*)[>"]',
                     re.MULTILINE | re.IGNORECASE)
# Functions and types (cairo_fill, pango_layout_new, cairo_t, struct _cairo), constants
# (CAIRO_FORMAT_ARGB32, PANGO_SCALE) and the text engine's types (PangoLayout).
NAME = re.compile(r"\b(_?(?:cairo|pango)_?\w*|(?:CAIRO|PANGO)_\w+|_?Pango[A-Z]\w*)")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def uses(text):
    """(line, what) for each use in the text of a source file, its comments stripped."""
    found = []
    for m in INCLUDE.finditer(text):
        found.append((text.count("\n", 0, m.start()) + 1, f"includes <{m.group(1)}>"))
    # What a string says is no call (a log line may name a library).
    code = STRING.sub(lambda m: '""', INCLUDE.sub("", text))
    for m in NAME.finditer(code):
        found.append((code.count("\n", 0, m.start()) + 1, f"names {m.group(1)}"))
    return sorted(found)


def report(root):
    src = os.path.join(root, "src")
    return [f"src/{relative}:{line}: {what}"
            for relative, text in source_check.source_texts(src, src)
            if not relative.startswith(HOME)
            for line, what in uses(text)]


def main(argv):
    return source_check.main(argv, report, needs=("src",))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
