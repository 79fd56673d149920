"""What the checks over the source tree share: reading its C++ files without their comments,
the command line they take (one argument, the source tree), and, for their own tests, running
a check over a small tree made for the case.
"""

import contextlib
import io
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def strip_comments(text):
    """The text without its comments, so that an include or a name quoted in one counts for
    nothing; a block comment leaves its line breaks, so line numbers still hold."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.DOTALL)
    return re.sub(r"//[^\n]*", "", text)


def source_texts(folder, named_from):
    """(path, text without comments) for every source file below folder, in name order; the
    path is named from the folder named_from, with "/" between its parts."""
    for here, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(here, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = strip_comments(f.read())
            yield os.path.relpath(path, named_from).replace(os.sep, "/"), text


def main(argv, report, needs):
    """A check's main: argv is [program, SOURCE_DIR]. Exits 2 with its usage unless every path
    of needs (named from SOURCE_DIR) is there; otherwise prints the lines report(SOURCE_DIR)
    gives and exits 1, or exits 0 in silence when it gives none."""
    root = argv[1] if len(argv) == 2 else None
    if root is None or not all(os.path.exists(os.path.join(root, need)) for need in needs):
        print(f"usage: {os.path.basename(argv[0])} SOURCE_DIR", file=sys.stderr)
        return 2
    lines = report(root)
    if lines:
        print("\n".join(lines))
        return 1
    return 0


def run_over(check_main, files):
    """Writes {path below a new folder: text} and runs check_main over that folder; returns
    (exit code, what it printed). What it says on standard error (its usage) is dropped."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            code = check_main(["check", root])
        return code, out.getvalue()


def runner(check_main, below):
    """run(files) for a check's tests: run_over with the files' paths named from the folder
    `below` of the tree ("src/app")."""
    return lambda files: run_over(check_main, {f"{below}/{path}": text
                                               for path, text in files.items()})
