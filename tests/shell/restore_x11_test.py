#!/usr/bin/env python3
"""The window as a desktop user leaves it and finds it again, in a real X server (Xvfb,
1366x768) under a window manager (openbox), by clicks on the title bar:

- a sheet open on the main screen follows the window as it is maximised: across the bottom of
  the maximised window, not where the smaller window had it;
- quit while maximised, the program starts maximised again (the window manager's state), laid
  out for the maximised window in the one profile of the desktop (the main screen's commands
  keep a phone's size, centred: no large type because the window opened wide);
- restored by a double click on its title bar, the window goes back to the size it had before
  it was maximised, and the screens lay out for that size.

Runs in a network namespace of its own: nothing leaves the machine.

usage: restore_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, shutil, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import (Display, Namespace, Program, accepted_home, fail, find_line,  # noqa: E402
                    frame_of, is_maximised, maximise, prepare, title_bar_double_click,
                    wait_laid_out)

MAIN = "controller=BWMainController top"


def kept_window(home):
    with open(os.path.join(home, "Library", "Preferences", "defaults.json")) as f:
        return json.load(f).get("ui.window", "")


def commands_in_column(app, width):
    """The main screen's Send and Receive keep a phone's size, centred."""
    tree = app.tree()
    scale = app.scale()
    for outlet in ("btnSend", "btnReceive"):
        f = frame_of(find_line(tree, outlet))
        if not f:
            fail("no %s in the tree:\n%s" % (outlet, tree))
        if f[2] / scale > 440 or f[3] / scale > 180:
            fail("the main screen's %s is %dx%d points: the large layout" %
                 (outlet, f[2] / scale, f[3] / scale))
        if abs((f[0] + f[2] / 2) / scale - width / 2) > 1:
            fail("the main screen's %s is not centred in %.0f points: %s" % (outlet, width, f))
    if app.status().get("tablet") not in (False, "false", "0", 0):
        fail("the window took the tablet's profile: %s" % app.status())


def first_run(app, home):
    app.wait(lambda: MAIN in app.tree(), "the main screen")
    app.settled("the main screen")
    opened = app.client_geometry()[2:]
    # The invitation's sheet, from the header's button, open as the window is maximised.
    app.click(app.find("btnInvite", pattern=r"^((?!image=ic_main_file).)*$"))
    app.wait(lambda: app.find("actionSheet"), "the invitation's sheet")
    app.settled("the sheet")
    width, height = maximise(app)
    scale = app.scale()
    sheet = app.find("actionSheet")
    if not sheet:
        fail("the sheet went away as the window was maximised")
    if abs((sheet[0] + sheet[2] / 2) / scale - width / 2) > 1 or \
            abs((sheet[1] + sheet[3]) / scale - (height - 8)) > 1:
        fail("the sheet stayed where the smaller window had it: %s in %.0fx%.0f points" %
             (sheet, width, height))
    print("ok: the sheet follows the window as it is maximised to %.0fx%.0f points" %
          (width, height))
    app.key("Escape")
    app.wait(lambda: not app.find("actionSheet"), "the sheet closed by Escape")
    commands_in_column(app, width)
    return opened, (width, height)


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work, ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "ip"))
    if not home:
        return 0
    accepted_home(home)
    try:
        with Namespace("bw-restore-x11") as ns, \
                Display(width=1366, height=768, dpi=96, wm=True) as shown:
            run = ns.command(brindlow, "--home", home)
            with Program(shown, run, work, "first") as app:
                opened, maximised = first_run(app, home)
                if app.close() != 0:
                    fail("the first run did not end well: %s" % app.output())
            kept = kept_window(home)
            if not kept.endswith(" maximised"):
                fail("the window was kept as %r, not as maximised" % kept)
            print("ok: kept as %r" % kept)

            with Program(shown, run, work, "second") as app:
                app.wait(lambda: is_maximised(app), "the window opened maximised again")
                app.wait(lambda: MAIN in app.tree(), "the main screen")
                width, height = wait_laid_out(app, "the window opened maximised")
                if (round(width), round(height)) != (round(maximised[0]), round(maximised[1])):
                    fail("opened maximised at %.0fx%.0f points, not %.0fx%.0f" %
                         (width, height, maximised[0], maximised[1]))
                commands_in_column(app, width)
                print("ok: opened maximised at %.0fx%.0f points in the phone's profile" %
                      (width, height))
                # Restored: the size it had before it was maximised.
                title_bar_double_click(app)
                app.wait(lambda: not is_maximised(app), "the window restored")
                app.wait(lambda: tuple(app.client_geometry()[2:]) == tuple(opened),
                         "the window back at %dx%d pixels" % tuple(opened))
                width, height = wait_laid_out(app, "the restored window")
                commands_in_column(app, width)
                print("ok: restored to %dx%d pixels, laid out for it" % tuple(opened))
                if app.close() != 0:
                    fail("the second run did not end well: %s" % app.output())
            if kept_window(home).endswith(" maximised"):
                fail("a restored window was kept as maximised: %r" % kept_window(home))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
