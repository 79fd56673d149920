#!/usr/bin/env python3
"""The top-level folders of the application stand in one line, bottom to top, and HACKING.md
lists them in that line.

The line is the order of the "src/app/<name>" entries of HACKING.md's folder list (entries
nested deeper, such as src/app/content/Thumbnail, belong to their top-level folder). Files
directly in src/app count as the entry named by their stem (src/app/BWStartup.cpp is
"BWStartup"). The check fails when a top-level folder or file is missing from the list, when
the list names one that does not exist, or when a file includes a header of a folder that
stands later in the line; it names each such entry and include.

usage: app_folder_order.py SOURCE_DIR
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_check  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"app/([^"]+)"', re.MULTILINE)
ENTRY = re.compile(r"^    src/app/([A-Za-z0-9_]+)(?:\s|$)", re.MULTILINE)


def line_of(hacking_text):
    """The top-level entries of src/app in the order HACKING.md lists them."""
    line = []
    for name in ENTRY.findall(hacking_text):
        if name not in line:
            line.append(name)
    return line


def top_of(path):
    """The top-level entry a path below src/app belongs to ("library/X.h" -> "library",
    "BWStartup.h" -> "BWStartup")."""
    head, _, rest = path.partition("/")
    return head if rest else os.path.splitext(head)[0]


def present(app):
    """The top-level entries that exist below src/app."""
    names = set()
    for name in os.listdir(app):
        full = os.path.join(app, name)
        if os.path.isdir(full):
            names.add(name)
        elif name.endswith(source_check.SOURCE_SUFFIXES):
            names.add(os.path.splitext(name)[0])
    return names


def report(root):
    """The lines naming every fault after the line they hold to; none when there is none."""
    app = os.path.join(root, "src", "app")
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as f:
        line = line_of(f.read())
    place = {name: index for index, name in enumerate(line)}
    lines = []
    there = present(app)
    for name in sorted(there - set(line)):
        lines.append(f"src/app/{name} is not in HACKING.md's folder list")
    for name in sorted(set(line) - there):
        lines.append(f"HACKING.md lists src/app/{name}, which does not exist")
    for path, text in source_check.source_texts(app, app):
        here = top_of(path)
        for header in INCLUDE.findall(text):
            target = top_of(header)
            if target == here or here not in place or target not in place:
                continue
            if place[target] > place[here]:
                lines.append(f"app/{path} includes app/{header}: {target} stands above "
                             f"{here} in the line")
    if lines:
        lines.insert(0, "the line of src/app, bottom to top: " + ", ".join(line))
    return lines


def main(argv):
    return source_check.main(argv, report, needs=("src/app", "HACKING.md"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
