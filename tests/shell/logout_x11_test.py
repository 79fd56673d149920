#!/usr/bin/env python3
"""Logging out of the desktop: the window's program is told to end (TERM, HUP or INT) and its
X server goes away at the same moment, in either order, or the display is lost alone, or the
program is told to end while its display stays. Each way, repeated, the program ends by itself
within its bound, with 0 (as a TERM alone ends the window today), without a crash or a
sanitizer's report, and its database is closed (no write-ahead log left behind) and intact. Runs inside a network namespace of its own: nothing leaves the
machine.

usage: logout_x11_test.py BRINDLOW WORK_DIR
"""
import os, signal, sqlite3, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import Display, Namespace, Program, fail, prepare  # noqa: E402

# What ends the program, in the order it happens; "display" is the X server killed.
ORDERS = [
    ("TERM",),
    ("display", "TERM"),
    ("TERM", "display"),
    ("display",),
    ("HUP", "display"),
    ("display", "INT"),
    ("HUP", "TERM", "display"),
]
ROUNDS = 3
CRASH_MARKS = ("AddressSanitizer", "runtime error:", "Segmentation fault", "terminate called")


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work)
    if not home:
        return 0
    database = os.path.join(home, "Library", "Application Support", "brindlow.db")
    failures = []
    with Namespace("bw-logout") as ns:
        run = ns.command(brindlow, "--home", home)
        for round_no in range(ROUNDS):
            for order in ORDERS:
                what = "%s (round %d)" % (" + ".join(order), round_no + 1)
                problem = one_logout(run, work, database, order)
                if problem:
                    failures.append("%s: %s" % (what, problem))
    if failures:
        fail("\n".join(failures))
    print("PASS (%d logouts)" % (ROUNDS * len(ORDERS)))
    return 0


def one_logout(run, work, database, order):
    """None when the program ended cleanly, else what went wrong."""
    display = Display()
    try:
        app = Program(display, run, work, "app")
        with app:
            app.wait(lambda: int(app.status().get("frames_shown", "0")) > 0, "a frame shown")
            app.wait(lambda: os.path.exists(database), "the database made")
            # All at once, as the session's end does it: nothing waits between the steps.
            for step in order:
                if step == "display":
                    server = display.procs[0]
                    server.kill()
                else:
                    app.proc.send_signal(getattr(signal, "SIG" + step))
            try:
                code = app.proc.wait(30)
            except subprocess.TimeoutExpired:
                return "still running 30 s later: %s" % app.output()[-1500:]
            out = app.output()
            if code != 0:
                return "ended with %d: %s" % (code, out[-1500:])
            crash = next((m for m in CRASH_MARKS if m in out), None)
            if crash:
                return "%s in its output: %s" % (crash, out[-1500:])
            if os.path.exists(database + "-wal") and os.path.getsize(database + "-wal") > 0:
                return "the database was left open (its write-ahead log remains)"
            db = sqlite3.connect(database, timeout=30)
            try:
                check = db.execute("PRAGMA integrity_check").fetchone()[0]
            finally:
                db.close()
            if check != "ok":
                return "the database is damaged: %s" % check
            return None
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
