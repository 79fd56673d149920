#!/usr/bin/env python3
"""Clicks as a desktop user makes them, in a real X server (Xvfb) under a window manager
(openbox), on the main screen of the application's window:

- a press with no motion before it acts where it happens, whatever the last motion said: the
  pointer rests on the title, the window is moved so that Send comes under the still pointer
  (no motion reaches the window), and one click opens the picker;
- a click that gives the window the focus is a click: with another window focused, the first
  click on Send opens the picker;
- every click on an enabled button acts once: Send clicked and the picker closed five times
  opens it each time, one picker at a time;
- the names under the tool bar's icons act as the icons: a click on "My files" opens the files
  screen, a click on "My music" the music list.

Runs in a network namespace of its own: nothing leaves the machine.

usage: clicks_x11_test.py BRINDLOW WORK_DIR
"""
import os, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import (accepted_home, fail, find_line, frame_of, middle, prepare,  # noqa: E402
                    run_app)

PICKER = "controller=BWMediaPickerController top"


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work, ("Xvfb", "openbox", "xdotool", "xlogo", "xprop", "xwininfo", "ip"))
    if not home:
        return 0
    accepted_home(home)
    return run_app(brindlow, work, home, "bw-clicks-x11", click_checks, width=1600, height=1400, dpi=96, wm=True)


def click_checks(app):
    display = app.display

    def on_main():
        app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
        app.settled("the main screen")

    def back_to_main(what):
        app.key("Escape")
        app.wait(lambda: PICKER not in app.tree() and "controller=BWMainController top" in app.tree(),
                 what + ": Escape back to the main screen")
        app.settled(what)

    def frame(outlet):
        f = frame_of(find_line(app.tree(), outlet))
        if not f:
            fail("no %s on the main screen:\n%s" % (outlet, app.tree()))
        return f

    on_main()

    # A press with no motion before it. The pointer rests on the title (a click there does
    # nothing); then the window moves so that Send's middle lies under the still pointer. The
    # window hears no motion, only the press.
    def place(goal, what):
        """The window's client area moved to the screen point goal (a window manager may
        place the frame, not the client, where it is asked: the difference is made up)."""
        left, right, top, bottom = app.frame_extents()
        asked = (goal[0] - left, goal[1] - top)
        for _ in range(3):
            display.xdo("windowmove", app.wid, *asked)
            end = time.time() + 5
            while time.time() < end and app.client_geometry()[:2] != goal:
                time.sleep(0.05)
            at = app.client_geometry()[:2]
            if at == goal:
                return
            asked = (asked[0] + goal[0] - at[0], asked[1] + goal[1] - at[1])
        fail(what + ": the window stays at %s, not %s" % (app.client_geometry()[:2], goal))

    # Room above first, so that the move up stays on the screen.
    place((200, 600), "the window moved down")
    on_main()
    title = middle(frame("lblTitle"))
    send = middle(frame("btnSend"))
    app.move(*title)
    x, y = app.client_geometry()[:2]
    place((x + title[0] - send[0], y + title[1] - send[1]),
          "the window moved so that Send is under the still pointer")
    display.xdo("click", 1)
    app.wait(lambda: PICKER in app.tree(), "the press with no motion before it opened the picker")
    back_to_main("the press with no motion")

    # A click that focuses the window: another window has the focus, the first click on Send
    # acts.
    other = subprocess.Popen(["xlogo", "-geometry", "200x200+1380+0"], env=display.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def other_window():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"],
                                 env=display.env, capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        display.wait(lambda: other_window() is not None, "the other window shown")
        for attempt in range(3):
            display.xdo("windowactivate", "--sync", other_window())
            focused = display.run("xdotool", "getwindowfocus").strip()
            if int(focused) == int(app.wid):
                fail("the window kept the focus after another window was activated")
            app.move(*middle(frame("btnSend")))
            display.xdo("click", 1)
            app.wait(lambda: PICKER in app.tree(),
                     "the click that focused the window opened the picker (try %d)" % attempt)
            back_to_main("the focusing click")
    finally:
        other.kill()
        other.wait(5)

    # One action per click: five clicks, five pickers, never two on top of each other.
    for n in range(5):
        app.click(frame("btnSend"))
        app.wait(lambda: PICKER in app.tree(), "click %d on Send opened the picker" % (n + 1))
        app.settled("the picker")
        if app.tree().count("controller=BWMediaPickerController") != 1:
            fail("click %d on Send opened more than one picker:\n%s" % (n + 1, app.tree()))
        back_to_main("click %d" % (n + 1))

    # The tool bar's names act as their icons.
    for caption, controller in (("lblFileManager", "BWFileListController"),
                                ("lblMyMusic", "BWMusicListController")):
        app.click(frame(caption))
        app.wait(lambda: "controller=%s top" % controller in app.tree(),
                 "a click on %s opened %s" % (caption, controller))
        app.settled(controller)
        app.key("Escape")
        on_main()


if __name__ == "__main__":
    sys.exit(main())
