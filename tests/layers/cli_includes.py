#!/usr/bin/env python3
"""The command line is a thin front end over the application: besides the application's and its
own headers it includes only the few headers below (HACKING.md, "Layers", says why each). The
include roots let it see everything, since the application's headers need the core and the
platform, so this test reads every include of src/cli and fails, naming file and line, on any
other header of the core or the platform.

usage: cli_includes.py SOURCE_DIR
"""
import os
import re
import sys

# What the command line may include from the layers below the application.
ALLOWED = {
    # The core's value types that the application hands to a front end.
    "core/channel/discovery/UserInfo.h",
    "core/channel/share/ShareRecord.h",
    "core/channel/wire/ErrorCode.h",
    "core/content/ContentItem.h",
    "core/content/ContentType.h",
    # Text: display-safe escapes, string and JSON helpers.
    "core/common/DisplayText.h",
    "core/common/JsonUtils.h",
    "core/common/StringUtils.h",
    # The application announces its events as notifications; a front end observes them.
    "platform/notify/NotificationCenter.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|platform)/[^"]+)"')


def main():
    cli = os.path.join(sys.argv[1], "src", "cli")
    faults = []
    for folder, _, files in os.walk(cli):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) not in ALLOWED:
                        rel = os.path.relpath(path, sys.argv[1])
                        faults.append("%s:%d: includes %s" % (rel, number, m.group(1)))
    if faults:
        print("The command line includes what it must reach through the application:")
        print("\n".join(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
