#!/usr/bin/env python3
"""The window as a desktop user meets it, in a real X server (Xvfb) under a window manager
(openbox), driven with xdotool and xclip and read through the control socket:

- at 1366x768, 1280x1024 and 1920x1080 (Xft.dpi 96) and 3840x2160 (Xft.dpi 192) the whole
  window, its frame included, is on screen at start, at scale 1, 1, 1 and 2; the first start
  is completed with clicks on two of them and with the keyboard alone (Tab, Space, Enter) on
  the others; a display reporting an absurd DPI (0) gets scale 1;
- resized to 420x800 and 1000x700 the main screen lays out again for the new size (no
  stretching: the frame is the window's size) and a click at a control's middle from the dump
  hits it;
- a file dropped (an SDL drop through the socket, and a real XDND drop when python3-xlib is
  there) reaches the same hand-over as `brindlow open`; 10,000 files or a text dropped give a
  toast and nothing else;
- with an xdg-email stand-in that sleeps 6 s, the window keeps answering and drawing while it
  runs (frame after frame as the pointer moves) and its failure shows as a toast;
- 3,000 control-socket connections leave the program's RSS within 5 MiB;
- in the gallery program, typing "héllo", Shift+Left twice, Ctrl+C and a paste into the second
  field gives "lo"; text put on the clipboard by xclip arrives; 10,000 characters pasted leave
  the field at its limit; an input method's composition shows inline before it commits.

Runs the program inside a network namespace of its own: nothing leaves the machine.

usage: desktop_x11_test.py BRINDLOW UI_GALLERY IMAGES_DIR WORK_DIR
"""
import os, re, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import Display, Program, fail, find, first_start, frame_of, middle, skip_unless  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xdotool", "xrdb", "xprop", "xwininfo", "xclip", "ip")


def whole_on_screen(app, display, what):
    """Waits until the window manager has framed the window and the program has brought it
    whole onto the screen (a busy window manager may place it after it is first drawn)."""
    seen = {}

    def whole():
        seen["geometry"] = x, y, w, h = app.client_geometry()
        seen["frame"] = left, right, top, bottom = app.frame_extents()
        return top != 0 and x - left >= 0 and y - top >= 0 and \
            x + w + right <= display.width and y + h + bottom <= display.height

    try:
        display.wait(whole, "the framed window whole on screen", timeout=60)
    except SystemExit:
        if "frame" not in seen:
            raise
        x, y, w, h = seen["geometry"]
        left, right, top, bottom = seen["frame"]
        if top == 0:
            fail("%s: openbox framed no window (no title bar)" % what)
        fail("%s: the window %dx%d+%d+%d with its frame %s is not whole on the %dx%d screen"
             % (what, w, h, x, y, (left, right, top, bottom), display.width, display.height))
    return seen["geometry"][2], seen["geometry"][3]


def run_brindlow(display, brindlow, work, ns, name, env=None):
    home = os.path.join(work, name + "-home")
    shutil.rmtree(home, ignore_errors=True)
    return Program(display, ["ip", "netns", "exec", ns, brindlow, "--home", home], work, name, env)


def xdnd_drop(display, target, uris):
    """A real drag and drop (XDND 5) of the URIs onto the window, as a file manager makes it.
    Returns False when python3-xlib is not installed."""
    try:
        from Xlib import X, display as xdisplay, protocol
    except ImportError:
        # Debian's python3-xlib, for a Python that does not look in the system's packages.
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            from Xlib import X, display as xdisplay, protocol
        except ImportError:
            return False
    d = xdisplay.Display(display.env["DISPLAY"])
    root = d.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    atom = lambda n: d.intern_atom(n)
    target_win = d.create_resource_object("window", int(target, 0) if target.startswith("0x") else int(target))
    uri_list = atom("text/uri-list")
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)

    def send(kind, data):
        ev = protocol.event.ClientMessage(window=target_win, client_type=atom(kind),
                                          data=(32, data))
        target_win.send_event(ev)
        d.flush()

    g = target_win.get_geometry()
    pos = root.translate_coords(target_win, g.width // 2, g.height // 2)  # on the root window
    x, y = pos.x, pos.y
    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy")])
    end = time.time() + 10
    status = finished = False
    body = ("\r\n".join(uris) + "\r\n").encode()
    while time.time() < end and not finished:
        if not d.pending_events():
            time.sleep(0.02)
            continue
        ev = d.next_event()
        if ev.type == X.ClientMessage and ev.client_type == atom("XdndStatus") and not status:
            status = True
            send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
        elif ev.type == X.SelectionRequest:
            # In pieces a request can carry; the window reads the whole property after.
            step = 200000
            for at in range(0, max(1, len(body)), step):
                ev.requestor.change_property(ev.property, ev.target, 8, body[at:at + step],
                                             X.PropModeReplace if at == 0 else X.PropModeAppend)
            reply = protocol.event.SelectionNotify(time=ev.time, requestor=ev.requestor,
                                                   selection=ev.selection, target=ev.target,
                                                   property=ev.property)
            ev.requestor.send_event(reply)
            d.flush()
        elif ev.type == X.ClientMessage and ev.client_type == atom("XdndFinished"):
            finished = True
    d.close()
    if not finished:
        fail("the XDND drop was never finished by the window")
    return True


def main():
    brindlow, gallery, images, work = sys.argv[1:5]
    if skip_unless(TOOLS, needs_root=True):
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ns = "bw-desktop-x11-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    # The mail program: a stand-in that takes 6 s and fails.
    standins = os.path.join(work, "bin")
    os.makedirs(standins)
    with open(os.path.join(standins, "xdg-email"), "w") as f:
        # It says when it began and when it ends, so that the test knows it is still running.
        f.write('#!/bin/sh\ntouch "$0.began"\nsleep 6\ntouch "$0.ended"\nexit 3\n')
    os.chmod(os.path.join(standins, "xdg-email"), 0o755)
    doc = os.path.join(work, "report.txt")
    open(doc, "w").write("a document\n")
    try:
        configs = [(1366, 768, 96, 1, False), (1280, 1024, 96, 1, True), (1920, 1080, 96, 1, False),
                   (3840, 2160, 192, 2, True), (1366, 768, 0, 1, True)]
        for width, height, dpi, scale, by_keys in configs:
            what = "%dx%d at Xft.dpi %s" % (width, height, dpi)
            display = Display(width, height, dpi, wm=True)
            app = None
            try:
                app = run_brindlow(display, brindlow, work, ns, "app-%d-%s" % (width, dpi),
                                   {"PATH": standins + ":" + os.environ.get("PATH", "")})
                status = app.status()
                if abs(float(status["scale"]) - scale) > 1e-9:
                    fail("%s: scale %s, not %s" % (what, status["scale"], scale))
                w, h = whole_on_screen(app, display, what)
                sw, sh = (int(v) for v in status["screen"].split("x"))
                if (sw * scale, sh * scale) != (w, h):
                    fail("%s: the screen %s points at scale %s is not the window's %dx%d pixels"
                         % (what, status["screen"], scale, w, h))
                first_start(app, by_keys, what)
                print("ok: %s: %dx%d pixels, scale %s, first start by %s" %
                      (what, w, h, scale, "keys" if by_keys else "clicks"))
                if (width, dpi) == (1920, 96):
                    desktop_checks(display, app, doc, standins)
                    gallery_checks(display, gallery, images, work)
            finally:
                if app:
                    code = app.close()
                    if code != 0:
                        fail("%s: the program ended with %s: %s" % (what, code, app.output()[-2000:]))
                display.close()
        print("PASS")
        return 0
    finally:
        subprocess.run(["ip", "netns", "del", ns])


def desktop_checks(display, app, doc, standins):
    # Resized: the main screen lays out for the new size; a click at a control's middle hits it.
    for w, h in ((420, 800), (1000, 700)):
        display.xdo("windowsize", app.wid, w, h)
        app.wait(lambda: app.status()["screen"] == "%dx%d" % (w, h), "resized to %dx%d" % (w, h))
        tree = app.tree()
        main_line = next(l for l in tree.splitlines() if "controller=BWMainController top" in l)
        if frame_of(main_line)[2:] != (w, h):
            fail("the main screen is not %dx%d: %s" % (w, h, main_line))
        closed = find(tree, "btnMenu")
        app.click(closed)
        app.wait(lambda: find(app.tree(), "btnMenu") != closed, "the menu opened by a click at %dx%d" % (w, h))
        app.key("Escape")
        app.wait(lambda: find(app.tree(), "btnMenu") == closed, "Escape closed the menu")
        print("ok: resized to %dx%d, laid out again, a click at the menu button's middle opens it" % (w, h))

    # Dropped files reach the hand-over of `brindlow open`: the scan screen comes up with them.
    # Escape goes back to the main screen before the next drop.
    scanning = lambda: "outlet=scanUsersView" in app.tree()
    def back_to_main():
        app.key("Escape")
        app.wait(lambda: not scanning(), "Escape left the scan screen")
    app.ask({"cmd": "drop", "files": [doc]})
    app.wait(scanning, "the dropped file handed over (the scan screen)")
    back_to_main()
    # More than one hand-over takes: the first 1000, and a toast; a text: a toast alone.
    app.ask({"cmd": "drop", "files": [doc] * 1001})
    app.wait(lambda: "Only the first 1000 of 1001 files were taken." in app.toasts(), "the toast of too many")
    app.wait(lambda: "toast" not in app.tree(), "the toast gone", timeout=10)
    app.wait(scanning, "the first 1000 files handed over (the scan screen)")
    back_to_main()
    app.ask({"cmd": "drop", "files": [], "text": "just some text"})
    app.wait(lambda: "Only files can be dropped here." in app.toasts(), "the toast of not files")
    app.wait(lambda: "toast" not in app.tree(), "the toast gone", timeout=10)
    # The same through the window system: a file manager's drop of one file, then of 10,000.
    if xdnd_drop(display, app.wid, ["file://" + doc]):
        app.wait(scanning, "the file dropped through XDND handed over (the scan screen)")
        back_to_main()
        xdnd_drop(display, app.wid, ["file://" + doc] * 10000)
        app.wait(lambda: "Only the first 1000 of 10000 files were taken." in app.toasts(),
                 "the toast of 10,000 files dropped through XDND")
        app.wait(lambda: "toast" not in app.tree(), "the toast gone", timeout=10)
        app.wait(scanning, "the first 1000 of the XDND drop handed over (the scan screen)")
        back_to_main()
        print("ok: drops through XDND handed over, 10,000 files bounded")
    print("ok: drops handed over as brindlow open hands them; too many files and a text get a toast")

    # xdg-email runs beside the loop: while it sleeps, the window goes on answering and drawing.
    # Each hover through the socket (no program of ours started in between) moves the pointer on
    # or off a button: a frame to draw. A loop that waited for the mail program could neither
    # answer nor draw until it ended.
    began, ended = (os.path.join(standins, "xdg-email." + s) for s in ("began", "ended"))
    for path in (began, ended):
        if os.path.exists(path):
            os.unlink(path)
    app.click(find(app.tree(), "btnInvite"))
    app.wait(lambda: find(app.tree(), text="Email"), "the invitation sheet")
    app.click(find(app.tree(), text="Email"))
    app.wait(lambda: os.path.exists(began), "the mail program started")
    menu = middle(find(app.tree(), "btnMenu"))
    spots = (menu, (menu[0], menu[1] + 200))
    frames, last_change, longest, drawn = int(app.status()["frames_shown"]), time.time(), 0.0, 0
    n = 0
    while not os.path.exists(ended) and drawn < 20:
        x, y = spots[n % 2]
        n += 1
        app.ask({"cmd": "hover", "x": x / 1.0, "y": y / 1.0})
        now_frames = int(app.status()["frames_shown"])
        now = time.time()
        if now_frames != frames:
            longest = max(longest, now - last_change)
            frames, last_change = now_frames, now
            drawn += 1
    if os.path.exists(ended):
        fail("while xdg-email ran the window drew only %d frames for %d moves of the pointer"
             % (drawn, n))
    app.wait(lambda: "No mail program is set up on this computer." in app.toasts(),
             "the toast of the mail program's failure")
    # How long frames took here is for the record only (the figure is the benchmark's).
    print("ok: while xdg-email slept, %d moves of the pointer drew %d frames (longest gap %.0f ms); "
          "its failure is a toast" % (n, drawn, longest * 1000))

    # Thousands of control connections: each one's thread is joined, the memory stays.
    if "libtsan" not in open("/proc/%d/maps" % app.proc.pid).read():
        for _ in range(200):
            app.status()
        before = app.rss_kib()
        for _ in range(3000):
            app.status()
        grown = app.rss_kib() - before
        if grown > 5 * 1024:
            fail("3,000 control connections grew the RSS by %d KiB" % grown)
        print("ok: 3,000 control connections: RSS %+d KiB" % grown)


def gallery_checks(display, gallery, images, work):
    prog = Program(display, [gallery, "--window", "--images", images], work, "gallery")
    try:
        name, filled = find(prog.tree(), "nameField"), find(prog.tree(), "filledField")
        text_of = lambda outlet: re.search(r' text="([^"]*)"',
                                           next(l for l in prog.tree().splitlines()
                                                if "outlet=%s " % outlet in l + " ") + ' text=""').group(1)
        prog.click(name)
        prog.wait(lambda: "focused" in next(l for l in prog.tree().splitlines() if "nameField" in l),
                  "the field focused by a click")
        # xdotool types a letter missing from the keymap by remapping a spare key for the length
        # of the delay: a slow build needs it long enough to read the key.
        prog.display.xdo("type", "--delay", 300, "h\u00e9llo")
        prog.wait(lambda: text_of("nameField") == "h\u00e9llo", "typing h\u00e9llo")
        prog.key("shift+Left", "shift+Left", "ctrl+c")
        prog.click(filled)
        prog.key("ctrl+a", "ctrl+v")
        prog.wait(lambda: text_of("filledField") == "lo", "the copy pasted into the second field")
        print("ok: h\u00e9llo, Shift+Left twice, Ctrl+C, pasted: lo")
        subprocess.run(["xclip", "-selection", "clipboard"], input="from xclip", text=True,
                       env=display.env, check=True)
        prog.key("ctrl+a", "ctrl+v")
        prog.wait(lambda: text_of("filledField") == "from xclip", "the text xclip put on the clipboard")
        subprocess.run(["xclip", "-selection", "clipboard"], input="x" * 10000, text=True,
                       env=display.env, check=True)
        prog.key("ctrl+a", "ctrl+v")
        prog.wait(lambda: len(text_of("filledField")) == 4096, "10,000 characters pasted to the limit")
        print("ok: xclip's text arrives; 10,000 characters pasted stop at the field's 4096")
        prog.key("ctrl+a", "BackSpace")
        prog.ask({"cmd": "compose", "text": "ni", "cursor": 2})
        prog.wait(lambda: 'marked="ni"' in prog.tree(), "the composition shown")
        if text_of("filledField") != "":
            fail("the composition went into the text before it was committed")
        prog.ask({"cmd": "type", "text": "\u4f60"})
        prog.wait(lambda: text_of("filledField") == "\u4f60" and "marked=" not in prog.tree(),
                  "the composition committed")
        print("ok: a composition shows inline, then commits")
    finally:
        code = prog.close()
        if code != 0:
            fail("the gallery ended with %s: %s" % (code, prog.output()[-2000:]))


if __name__ == "__main__":
    sys.exit(main())
