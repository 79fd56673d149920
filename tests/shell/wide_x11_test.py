#!/usr/bin/env python3
"""A wide window as a desktop user makes it, in a real X server (Xvfb, 1920x1080) under a window
manager (openbox): the window opens at its own size, is maximised by a double click on its title
bar, and each screen stays readable (frames read from the window's tree through the control
socket):

- the main screen's commands (Send, Receive, the tool bar's icons and their names) keep their
  size in a centred column no wider than the readable width, however wide the window;
- the history, reached by clicks on the menu, keeps its list and its buttons to the centred
  readable column;
- the files screen, reached by a click on "My files", keeps its list and its button there;
- the scan screen, reached by a file dropped on the window, keeps its summary and its help
  there;
- the frames are those of the maximised window: the main screen fills it.

Runs in a network namespace of its own: nothing leaves the machine.

usage: wide_x11_test.py BRINDLOW WORK_DIR
"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import (accepted_home, fail, find_line, frame_of, history_database,  # noqa: E402
                    maximise, prepare, run_app)

# The widest a list's or a form's column grows, in points (app/ui/BWWideWindow.h).
READABLE_WIDTH = 640
MAIN = "controller=BWMainController top"


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work, ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "ip"))
    if not home:
        return 0
    accepted_home(home)
    # A received file and its record: the files screen and the history list something.
    received = os.path.join(home, "Documents", "Received")
    os.makedirs(received)
    doc = os.path.join(received, "report.txt")
    with open(doc, "w") as f:
        f.write("a document\n")
    db = history_database(home)
    db.execute("INSERT INTO history (history_id, history_type, timestamp, device_id, device_name, "
               "status, error_code, record_type, content_type, content_id) "
               "VALUES ('h1', 1, '2024-03-12 09:30:00', 'peer', 'Bob', 2, -1, 0, 'file', 'c-h1')")
    db.execute("INSERT INTO item (source_device_id, item_type, item_id, file_size, name, "
               "item_exist) VALUES ('peer', 'file', 'c-h1', 11, 'report.txt', 0)")
    db.commit()
    db.close()
    return run_app(brindlow, work, home, "bw-wide-x11", lambda app: wide_checks(app, doc),
                   width=1920, height=1080, dpi=96, wm=True)


def frame(app, outlet, tree=None, pattern=None):
    line = find_line(tree or app.tree(), outlet, pattern=pattern)
    if not line:
        fail("no %s in the tree:\n%s" % (outlet, tree or app.tree()))
    return frame_of(line)


def in_column(app, what, frames, width):
    """The frames (window pixels) lie in one column no wider than the readable width, centred
    in a window `width` points wide."""
    scale = app.scale()
    left = min(f[0] for f in frames) / scale
    right = max(f[0] + f[2] for f in frames) / scale
    if right - left > READABLE_WIDTH + 1:
        fail("%s: %.0f points wide, wider than the readable column (%d): %s"
             % (what, right - left, READABLE_WIDTH, frames))
    if abs((left + right) / 2 - width / 2) > 1:
        fail("%s: from %.0f to %.0f, not centred in a window %.0f points wide"
             % (what, left, right, width))
    print("ok: %s: in a centred column %.0f points wide" % (what, right - left))


def wide_checks(app, doc):
    app.wait(lambda: MAIN in app.tree(), "the main screen")
    app.settled("the main screen")
    opened = app.client_geometry()[2:]
    width, height = maximise(app)
    print("ok: opened at %dx%d pixels, maximised by a double click on the title bar to %.0fx%.0f "
          "points" % (opened[0], opened[1], width, height))
    if width < 1800:
        fail("the maximised window is only %.0f points wide" % width)

    # The main screen fills the window; its commands keep a phone's size, centred.
    tree = app.tree()
    main_line = next(l for l in tree.splitlines() if MAIN in l)
    scale = app.scale()
    if frame_of(main_line)[2] != round(width * scale):
        fail("the main screen does not fill the maximised window: %s" % main_line)
    # (The tool bar's files icon shares its outlet with the header's invitation button.)
    commands = [("btnSend", None), ("btnReceive", None), ("btnMusic", None),
                ("btnInvite", r"image=ic_main_file"), ("lblMyMusic", None),
                ("lblFileManager", None)]
    frames = [frame(app, outlet, tree, pattern) for outlet, pattern in commands]
    for (outlet, _), f in zip(commands, frames):
        if f[2] / scale > 440 or f[3] / scale > 180:
            fail("the main screen's %s is a slab of %dx%d pixels" % (outlet, f[2], f[3]))
    in_column(app, "the main screen's commands", frames, width)

    def visit(controller, what, columns):
        """On the screen just opened: each group of outlets keeps to the centred column; then
        Escape goes back to the main screen."""
        app.wait(lambda: "controller=%s top" % controller in app.tree(), what + " shown")
        app.settled(what)
        tree = app.tree()
        for part, outlets in columns:
            in_column(app, "%s's %s" % (what, part), [frame(app, o, tree) for o in outlets], width)
        app.key("Escape")
        app.wait(lambda: MAIN in app.tree(), "Escape back to the main screen from " + what)
        app.settled("the main screen")

    # The history, by clicks: the menu, then its history entry.
    app.click(frame(app, "btnMenu"))
    app.wait(lambda: find_line(app.tree(), "go_history"), "the menu's history entry")
    app.settled("the menu")
    app.click(frame(app, "go_history"))
    visit("BWHistoryController", "the history",
          [("list", ["tableView"]), ("buttons", ["btnEmpty", "btnManager"])])
    # The files screen, by a click on "My files".
    app.click(frame(app, "lblFileManager"))
    visit("BWFileListController", "the files screen", [("list", ["tableView"]), ("button", ["upButton"])])
    # The scan screen, by a file dropped on the window.
    app.ask({"cmd": "drop", "files": [doc]})
    visit("BWScanReceiverController", "the scan screen",
          [("summary", ["lblSelectedInfo"]), ("help", ["lblHelp"])])

if __name__ == "__main__":
    sys.exit(main())
