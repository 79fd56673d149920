#!/usr/bin/env python3
"""The album grid and the photo viewer in a real X server (Xvfb), driven with xdotool as a
person would: a click on the first thumbnail opens the viewer; Right and Left, and a wheel notch
down and up, turn one page each; Ctrl+wheel zooms without turning, Ctrl taken as it was at the
notch (the program held while the keys go, so that it reads them all at once); a drag turns the
page (the title changes); a double click zooms (the picture's frame in the control socket's dump
doubles); a single click hides the top bar, but only once the double click's wait has passed;
Escape closes the viewer.

usage: viewers_x11_test.py VIEWER_WINDOW WORK_DIR
"""
import os, re, shutil, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import Display, Program, fail, png, skip_unless  # noqa: E402


def main():
    program, work = sys.argv[1:3]
    if skip_unless(("Xvfb", "xdotool")):
        return 0
    shutil.rmtree(work, ignore_errors=True)
    album = os.path.join(work, "library", "Holiday")
    os.makedirs(album)
    # Five photos, the newest first in the grid: p4 ... p0.
    for i in range(5):
        path = os.path.join(album, "p%d.png" % i)
        png(path, (40 * i, 120, 200), 400, 300)
        os.utime(path, (1700000000 + i, 1700000000 + i))
    with Display() as display:
        app = Program(display, [program, "--library", os.path.join(work, "library"), "--album",
                                "Holiday", "--home", os.path.join(work, "home")], work, "viewer",
                      window_class="viewer_window")
        with app:
            viewer_checks(app)
            code = app.close()
            if code not in (0, -15):
                fail("the program ended with %d: %s" % (code, app.output()))
    print("PASS")
    return 0


def viewer_checks(app):
    tree, wait_for, xdo = app.tree, app.wait, app.display.xdo

    def title():
        line = next(l for l in tree().splitlines() if "outlet=lblTitle" in l)
        m = re.search(r'text="([^"]*)"', line)
        return m.group(1) if m else ""

    def picture_width():
        # The middle page's picture: the pages roll, the middle one is shown.
        lines = tree().splitlines()
        at = next(i for i, l in enumerate(lines) if "outlet=photoView1" in l)
        line = next(l for l in lines[at:] if "outlet=imageView" in l)
        return int(re.search(r"frame=-?\d+,-?\d+,(\d+),", line).group(1))

    wait_for(lambda: "albumPhotoCell" in tree(), "the grid shown")
    # The window's pixels per point: it opens at the display's scale. Places below are in
    # points.
    scale = app.scale()

    def move(x, y):
        app.move(int(round(x * scale)), int(round(y * scale)))

    # The first thumbnail, below the 64-point bar.
    move(39, 64 + 39)
    xdo("click", 1)
    wait_for(lambda: title() == "(1/5) p4.png", "the viewer opened at the first photo")
    # The keys and the wheel turn pages as the album grid's arrows move in it: Right and Left,
    # a notch down and a notch up, each one page.
    move(160, 284)
    for keys, wheel, want in ((("Right",), None, "(2/5) p3.png"), (("Left",), None, "(1/5) p4.png"),
                              ((), 5, "(2/5) p3.png"), ((), 4, "(1/5) p4.png")):
        if keys:
            app.key(*keys)
        else:
            xdo("click", wheel)
        wait_for(lambda: title() == want, "%s turned to %s" % (keys or "the wheel", want))
        app.settled("the page turned")
    # Ctrl with the wheel zooms instead of turning: a notch up, a notch back down. What was
    # held is what was held at the notch, not when the program reads it: each notch is given
    # while the program is held, so that it reads Ctrl's press, the notch and Ctrl's release at
    # once.
    before = picture_width()
    for notch, grew in ((4, True), (5, False)):
        with app.held():
            xdo("keydown", "ctrl")
            xdo("click", notch)
            xdo("keyup", "ctrl")
        wait_for(lambda: (picture_width() > before) if grew else (picture_width() == before),
                 "Ctrl+wheel zoomed " + ("in" if grew else "back out"))
        app.settled("the zoom")
        if title() != "(1/5) p4.png":
            fail("Ctrl+wheel turned the page: %s" % title())
    # And a notch given before Ctrl went down turns the page, though Ctrl is down when the
    # program reads the notch.
    with app.held():
        xdo("click", 5)
        xdo("keydown", "ctrl")
    try:
        wait_for(lambda: title() == "(2/5) p3.png", "a notch before Ctrl turned the page")
        app.settled("the page turned")
    finally:
        xdo("keyup", "ctrl")
    if picture_width() != before:
        fail("a notch before Ctrl zoomed")
    # A drag to the left turns to the next photo.
    move(280, 350)
    xdo("mousedown", 1)
    for x in range(260, 30, -30):
        xdo("mousemove", "--window", app.wid, int(round(x * scale)), int(round(350 * scale)))
        time.sleep(0.01)
    xdo("mouseup", 1)
    wait_for(lambda: title() == "(3/5) p2.png", "a drag turned the page")
    # A double click on the picture zooms it twice as large.
    before = picture_width()
    move(160, 284)
    xdo("click", "--repeat", 2, "--delay", 60, 1)
    wait_for(lambda: picture_width() == 2 * before, "a double click zoomed")
    if "outlet=banner" not in tree():
        fail("the double click also hid the bar")
    # A single click hides the bar, only once the double click's wait has passed.
    clicked = time.time()
    xdo("click", 1)
    shown = "outlet=banner" in tree()
    if time.time() - clicked < 0.3 and not shown:
        fail("the bar went before the double click's wait")
    wait_for(lambda: "outlet=banner" not in tree(), "a single click hid the bar")
    # The wait (0.35 s) and the fade (0.3 s) before the bar is gone.
    if time.time() - clicked < 0.35:
        fail("the bar went before the double click's wait")
    # Escape closes the viewer: the grid again.
    app.key("Escape")
    wait_for(lambda: "outlet=lblTitle" in tree() and title() == "Holiday", "Escape closed the viewer")


if __name__ == "__main__":
    sys.exit(main())
