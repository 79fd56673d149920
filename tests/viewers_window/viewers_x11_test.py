#!/usr/bin/env python3
"""The album grid and the photo viewer in a real X server (Xvfb), driven with xdotool as a
person would: a click on the first thumbnail opens the viewer; a drag turns the page (the title
changes); a double click zooms (the picture's frame in the control socket's dump doubles); a
single click hides the top bar, but only once the double click's wait has passed; Escape
closes the viewer.

usage: viewers_x11_test.py VIEWER_WINDOW WORK_DIR
"""
import json, os, re, shutil, socket, struct, subprocess, sys, time, zlib

def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)

def png(path, width, height, rgb):
    """A PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    open(path, "wb").write(data)

def main():
    program, work = sys.argv[1:3]
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup installs it)" % tool)
            return 0
    shutil.rmtree(work, ignore_errors=True)
    album = os.path.join(work, "library", "Holiday")
    os.makedirs(album)
    # Five photos, the newest first in the grid: p4 ... p0.
    for i in range(5):
        path = os.path.join(album, "p%d.png" % i)
        png(path, 400, 300, (40 * i, 120, 200))
        os.utime(path, (1700000000 + i, 1700000000 + i))
    control = os.path.join(work, "control.sock")
    display = next(n for n in range(191, 240) if not os.path.exists("/tmp/.X%d-lock" % n))
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8",
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "800x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.05)
        app = subprocess.Popen([program, "--library", os.path.join(work, "library"), "--album", "Holiday",
                                "--home", os.path.join(work, "home"), "--ui-control", control],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        def ask(request):
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(control)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            return json.loads(data)
        def tree():
            return ask({"cmd": "dump"}).get("tree", "")
        def wait_for(pred, what, timeout=20):
            end = time.time() + timeout
            while time.time() < end:
                if app.poll() is not None:
                    fail("%s: the program ended: %s" % (what, app.stdout.read()))
                try:
                    if pred():
                        return
                except (OSError, ValueError, StopIteration):
                    pass
                time.sleep(0.05)
            fail(what + " did not happen; the tree:\n" + tree())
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
        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True)
        wait_for(lambda: "albumPhotoCell" in tree(), "the grid shown")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "viewer_window"], env=env,
                             capture_output=True, text=True, check=True, timeout=15).stdout.split()[0]
        # The window's pixels per point: it opens at the display's scale. Places below are in
        # points.
        scale = float(ask({"cmd": "status"})["scale"])
        def move(x, y):
            # Moved, then seen arriving before anything is pressed there.
            px, py = int(round(x * scale)), int(round(y * scale))
            xdo("mousemove", "--window", wid, px, py)
            wait_for(lambda: ask({"cmd": "status"}).get("pointer") == "%d,%d" % (x, y),
                     "the pointer arrived at %d,%d" % (x, y))
        # The first thumbnail, below the 64-point bar.
        move(39, 64 + 39); xdo("click", 1)
        wait_for(lambda: title() == "(1/5) p4.png", "the viewer opened at the first photo")
        # A drag to the left turns to the next photo.
        move(280, 350); xdo("mousedown", 1)
        for x in range(260, 30, -30):
            xdo("mousemove", "--window", wid, int(round(x * scale)), int(round(350 * scale)))
            time.sleep(0.01)
        xdo("mouseup", 1)
        wait_for(lambda: title() == "(2/5) p3.png", "a drag turned the page")
        # A double click on the picture zooms it twice as large.
        before = picture_width()
        move(160, 284); xdo("click", "--repeat", 2, "--delay", 60, 1)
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
        xdo("key", "Escape")
        wait_for(lambda: "outlet=lblTitle" in tree() and title() == "Holiday", "Escape closed the viewer")
        app.terminate()
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end")
        out = app.stdout.read()
        if code not in (0, -15):
            fail("the program ended with %d: %s" % (code, out))
        print("PASS")
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait(5)
        xvfb.kill()
        xvfb.wait(5)

if __name__ == "__main__":
    sys.exit(main())
