#!/usr/bin/env python3
"""The application's model folders include no view.

The folders below the interface (the database and utilities of app/foundation, the content
model, the library, the sharing service and what was lifted out of it: network, web pages,
the store engines of cloud, adapters, the nearby peers of multipeer; and the players of
media) must build and run without a screen: none of their files includes a header of the
platform's view layer (platform/ui/...) or of the application's interface (app/ui, app/screens,
app/shell). Prints every such include and exits 1; prints nothing and exits 0 when there is
none.

usage: app_no_views.py SOURCE_DIR
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_folders import SOURCE_SUFFIXES, strip_comments  # noqa: E402

MODEL_FOLDERS = ("foundation", "content", "library", "network", "web", "cloud", "adapters",
                 "multipeer", "service", "media")
VIEW = re.compile(r'^\s*#\s*include\s*"((?:platform/ui|app/ui|app/screens|app/shell)/[^"]+)"',
                  re.MULTILINE)


def report(src):
    lines = []
    for top in MODEL_FOLDERS:
        for folder, _, names in sorted(os.walk(os.path.join(src, "app", top))):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip_comments(f.read())
                relative = os.path.relpath(path, src).replace(os.sep, "/")
                for header in VIEW.findall(text):
                    lines.append(f"{relative} includes the view {header}")
    return "\n".join(lines)


def main(argv):
    src = os.path.join(argv[1], "src") if len(argv) == 2 else ""
    if not os.path.isdir(os.path.join(src, "app")):
        print(f"usage: {os.path.basename(argv[0])} SOURCE_DIR", file=sys.stderr)
        return 2
    text = report(src)
    if text:
        print(text)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
