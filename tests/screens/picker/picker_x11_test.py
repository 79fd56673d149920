#!/usr/bin/env python3
"""The media picker in the application's window under a real X server (Xvfb), reached as a
person reaches it: a click on Send on the main screen opens it on the photo page; a click on a
photo selects it and the badge shows 1; the right button on another photo (a long press) opens
the photo viewer on it, whose select button, once Escape is back in the picker, makes the badge
2; Tab brings the focus ring to the photo grid, and Right and Space select the third photo (the
badge shows 3); a click on a tab shows that page; Next brings the scan screen with the photos
(the whole roll, one album), and Escape comes back from it to the picker; Escape goes back to
the main screen; ending the window ends the process with 0. Runs inside a network namespace of
its own (sending starts when the picker opens): nothing leaves the machine.

usage: picker_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, re, shutil, socket, subprocess, sys, time, zlib, struct

def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)

def png(path, rgb, side=64):
    """A small PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * side for _ in range(side))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)

def frame_of(line):
    m = re.search(r" frame=(-?\d+),(-?\d+),(\d+),(\d+)", line)
    return tuple(int(v) for v in m.groups()) if m else None

def main():
    brindlow, work = sys.argv[1:3]
    for tool in ("Xvfb", "xdotool", "ip"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup installs it)" % tool)
            return 0
    if os.geteuid() != 0:
        print("SKIP: needs root for its network namespace")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    photos = os.path.join(work, "photos")
    for i, rgb in enumerate([(220, 80, 60), (60, 160, 90), (50, 110, 210)]):
        png(os.path.join(photos, "p%d.png" % i), rgb)
    png(os.path.join(photos, "Trip", "t.png"), (230, 190, 50))
    os.makedirs(os.path.join(work, "music"))
    os.makedirs(os.path.join(work, "contacts"))
    # A file in Documents: the file page comes first and the picker opens on the photo page.
    os.makedirs(os.path.join(home, "Documents"))
    open(os.path.join(home, "Documents", "notes.txt"), "w").write("notes\n")
    control = os.path.join(work, "control.sock")
    ns = "bw-picker-x11-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    display = next(n for n in range(141, 190) if not os.path.exists("/tmp/.X%d-lock" % n))
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8",
               LANGUAGE="zh-Hans", BRINDLOW_UI_CONTROL=control,
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "800x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.05)
        run = ["ip", "netns", "exec", ns, brindlow, "--home", home, "--photos", photos,
               "--music", os.path.join(work, "music"), "--contacts", os.path.join(work, "contacts")]
        app = subprocess.Popen(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        def ask(request):
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(control)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
            s.close()
            return json.loads(data)
        def tree():
            return ask({"cmd": "dump"}).get("tree", "")
        def wait_for(pred, what, timeout=30):
            end = time.time() + timeout
            while time.time() < end:
                if app.poll() is not None:
                    fail("%s: the program ended: %s" % (what, app.stdout.read()))
                try:
                    if pred():
                        return
                except OSError:
                    pass
                time.sleep(0.1)
            fail(what + " did not happen:\n" + tree())
        def on_screen(line):
            f = frame_of(line)
            return f and f[0] >= 0 and f[0] + f[2] <= 640 and f[1] >= 0 and f[1] + f[3] <= 1136
        def find(pattern):
            for line in tree().splitlines():
                if re.search(pattern, line) and on_screen(line):
                    return line
            return None
        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True)
        wait_for(lambda: find(r"outlet=btnSend\b"), "the main screen with Send")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Brindlow"], env=env,
                             capture_output=True, text=True, check=True, timeout=15).stdout.split()[0]
        # Dump frames are in pixels, the pointer the window reports in points.
        scale = float(ask({"cmd": "status"})["scale"])
        def click(line, button=1):
            # Moved to the middle of the view, then seen arriving before anything is pressed.
            x, y, w, h = frame_of(line)
            px, py = int((x + w / 2) / scale), int((y + h / 2) / scale)
            xdo("mousemove", "--window", wid, int(round(px * scale)), int(round(py * scale)))
            wait_for(lambda: ask({"cmd": "status"}).get("pointer") == "%d,%d" % (px, py),
                     "the pointer arrived at %d,%d" % (px, py))
            xdo("click", button)
        def in_viewer(pattern):
            # The first line matching under the viewer's own view (the picker has a title and
            # a select button of its own).
            lines = tree().splitlines()
            at = next((i for i, l in enumerate(lines) if "controller=BWViewPhotoController" in l), None)
            if at is None:
                return None
            depth = len(lines[at]) - len(lines[at].lstrip())
            for line in lines[at + 1:]:
                if len(line) - len(line.lstrip()) <= depth:
                    break
                if re.search(pattern, line):
                    return line
            return None
        click(find(r"outlet=btnSend\b"))
        wait_for(lambda: find(r"BWPickerAssetCell"), "the picker on the photo page")
        if find(r"outlet=lblSelectedNumber"):
            fail("the badge shows before anything is selected")
        click(find(r"BWPickerAssetCell"))
        wait_for(lambda: (find(r'outlet=lblSelectedNumber text="1"')), "the badge showing 1")
        # The right button on the roll's second photo is a long press: the viewer opens on it,
        # the second of the four photos, and its select button adds it to the picker's selection.
        cells = [l for l in tree().splitlines() if "BWPickerAssetCell" in l and on_screen(l)]
        if len(cells) < 2:
            fail("fewer than two photos on the photo page:\n" + tree())
        click(cells[1], 3)
        wait_for(lambda: find(r"controller=BWViewPhotoController top"), "the photo viewer on top")
        title = in_viewer(r"outlet=lblTitle\b")
        if not title or not re.search(r'text="\(2/4\) p\d\.png"', title):
            fail("the viewer does not show the pressed photo: %s" % title)
        toggle = in_viewer(r"outlet=btnSelected\b")
        if not toggle or " selected" in toggle:
            fail("the viewer's select button is missing or already on: %s" % toggle)
        click(toggle)
        wait_for(lambda: " selected" in (in_viewer(r"outlet=btnSelected\b") or ""),
                 "the viewer's select button turned on")
        xdo("key", "Escape")
        wait_for(lambda: not find(r"BWViewPhotoController") and
                 find(r'outlet=lblSelectedNumber text="2"'), "Escape back to the picker with the badge at 2")
        # The keyboard reaches the photos: Tab brings the focus ring to the photo grid, Right
        # moves it from the camera tile to the roll's first photo (the one not yet selected:
        # the two above were the last in the tree, the rightmost cells) and Space selects it.
        def focused():
            return next((l.strip() for l in tree().splitlines() if re.search(r" focused\b", l)), "")
        reached = False
        for _ in range(40):
            before = focused()
            xdo("key", "Tab")
            wait_for(lambda: focused() and focused() != before, "Tab moving the focus on")
            if re.search(r"CollectionView outlet=collectionView\b", focused()):
                reached = True
                break
        if not reached:
            fail("Tab never reaches the photo grid:\n" + tree())
        xdo("key", "Right")
        xdo("key", "space")
        wait_for(lambda: find(r'outlet=lblSelectedNumber text="3"'), "Space selecting a third photo")
        # The contacts tab: its page shows (an empty address book: the placeholder).
        tab = find(r'Label outlet=tabTitle4 ')
        if not tab:
            fail("no contacts tab in the type tab bar:\n" + tree())
        click(tab)
        wait_for(lambda: find(r"BWPickerContactView"), "the contact page")
        click(find(r"outlet=btnNext\b"))
        # Next brings the scan screen with the roll's three photos selected, which go as the
        # one album they make whole; Escape comes back to the picker, then to the main screen.
        wait_for(lambda: find(r"outlet=scanUsersView\b"), "the scan screen after Next")
        summary = find(r"outlet=lblSelectedInfo\b")
        if not summary or not re.search(r'text="1 ', summary):
            fail("the scan screen does not count the selected photos: %s" % summary)
        xdo("key", "Escape")
        wait_for(lambda: not find(r"outlet=scanUsersView\b") and find(r"outlet=btnNext\b"),
                 "Escape back to the picker")
        xdo("key", "Escape")
        wait_for(lambda: find(r"outlet=btnSend\b") and not find(r"BWMediaPickerController|BWPicker"),
                 "Escape back to the main screen")
        app.terminate()
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end")
        out = app.stdout.read()
        if code != 0:
            fail("the program ended with %d: %s" % (code, out))
        print("PASS")
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
        xvfb.terminate()
        xvfb.wait(5)
        subprocess.run(["ip", "netns", "del", ns])

if __name__ == "__main__":
    sys.exit(main())
