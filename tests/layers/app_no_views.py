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
import source_check  # noqa: E402

MODEL_FOLDERS = ("foundation", "content", "library", "network", "web", "cloud", "adapters",
                 "multipeer", "service", "media")
VIEW = re.compile(r'^\s*#\s*include\s*"((?:platform/ui|app/ui|app/screens|app/shell)/[^"]+)"',
                  re.MULTILINE)


def report(root):
    src = os.path.join(root, "src")
    return [f"{relative} includes the view {header}"
            for top in MODEL_FOLDERS
            for relative, text in source_check.source_texts(os.path.join(src, "app", top), src)
            for header in VIEW.findall(text)]


def main(argv):
    return source_check.main(argv, report, needs=("src/app",))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
