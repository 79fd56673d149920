#!/usr/bin/env python3
"""The transfer history in the application's real window under Xvfb, reached as a person reaches
it: from the main screen a click on the menu button, then a click on the menu's history entry.
The screen lists the home's records newest first under their day headings; a click on a row's
button opens its command panel, Escape closes the panel, and a second Escape goes back to the
main screen. The window's frame with the panel open is kept in the build tree's gallery. Runs in
a network namespace of its own: nothing leaves the machine.

usage: history_x11_test.py BRINDLOW WORK_DIR GALLERY_DIR
"""
import json, os, shutil, socket, sqlite3, subprocess, sys, time

LOCAL_DEVICE = "x11-local-device"
PEER_DEVICE = "x11-peer-device"

# (history id, direction 0 sent / 1 received, time, content type, name, status, error code)
RECORDS = [
    ("h1", 1, "2024-03-11 17:05:00", "music", "Morning song.mp3", 2, -1),
    ("h2", 1, "2024-03-12 09:30:00", "file", "Quarterly report.pdf", 3, 6),
    ("h3", 0, "2024-03-12 18:40:00", "photo", "Beach at dusk.jpg", 2, -1),
]
# What the screen lists, top to bottom: "# day" for a heading.
EXPECTED = ["# 2024-03-12", "Beach at dusk.jpg", "Quarterly report.pdf", "# 2024-03-11",
            "Morning song.mp3"]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def fill_home(home):
    """The disclaimer accepted, a fixed identity, and the records with their items."""
    prefs = os.path.join(home, "Library", "Preferences")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "defaults.json"), "w") as f:
        json.dump({"accept_disclaimer": True, "user.deviceId": LOCAL_DEVICE,
                   "user.userName": "Alice", "user.userIcon": 1}, f)
    support = os.path.join(home, "Library", "Application Support")
    os.makedirs(support)
    db = sqlite3.connect(os.path.join(support, "brindlow.db"))
    # The tables as the application makes them when they are missing.
    db.execute("CREATE TABLE IF NOT EXISTS history (history_id TEXT,history_type INTEGER,"
               "timestamp TEXT,device_id TEXT,device_name TEXT,description TEXT,status INTEGER,"
               "error_code INTEGER,record_type INTEGER,content_type TEXT,content_id TEXT,"
               "mime_type TEXT,auto_open INTEGER,cookie TEXT)")
    db.execute("CREATE TABLE IF NOT EXISTS item (source_device_id TEXT,item_type TEXT,"
               "item_id TEXT,file_size LONG,file_path TEXT,name TEXT,item_exist INTEGER,"
               "thumbnail_status INTEGER,thumbnail_path TEXT,version TEXT,rawExt TEXT,data1 TEXT,"
               "data2 TEXT,data3 TEXT,data4 TEXT,data5 TEXT)")
    for hid, direction, when, kind, name, status, error in RECORDS:
        source = PEER_DEVICE if direction else LOCAL_DEVICE
        db.execute("INSERT INTO history (history_id, history_type, timestamp, device_id, "
                   "device_name, status, error_code, record_type, content_type, content_id) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                   (hid, direction, when, PEER_DEVICE, "Bob", status, error, kind, "c-" + hid))
        db.execute("INSERT INTO item (source_device_id, item_type, item_id, file_size, name, "
                   "item_exist) VALUES (?, ?, ?, 2048, ?, 0)", (source, kind, "c-" + hid, name))
    db.commit()
    db.close()


def views(tree):
    """(indent, class, outlet, text, frame in window pixels) of each line of the tree dump."""
    out = []
    for line in tree.splitlines():
        rest = line.lstrip(" ")
        if not rest:
            continue
        fields = rest.split(" ")
        outlet = next((f[len("outlet="):] for f in fields if f.startswith("outlet=")), "")
        text = ""
        if ' text="' in rest:
            start = rest.index(' text="') + len(' text="')
            text = rest[start:rest.index('"', start)]
        frame = next((f[len("frame="):] for f in fields if f.startswith("frame=")), "0,0,0,0")
        out.append((len(line) - len(rest), fields[0], outlet, text,
                    tuple(int(v) for v in frame.split(","))))
    return out


def history_rows(tree):
    """The titles of the history's rows, top to bottom ("# day" for a heading)."""
    rows = []
    cell = None  # (indent, y, heading) of the row being read
    for indent, cls, outlet, text, frame in views(tree):
        if cell and indent <= cell[0]:
            cell = None
        if cls in ("BWHistorySection", "BWHistorySendCell", "BWHistoryReceiveCell"):
            cell = (indent, frame[1], cls == "BWHistorySection")
        elif cell and outlet == "lblTitle":
            rows.append((cell[1], ("# " if cell[2] else "") + text))
    return [title for _, title in sorted(rows, key=lambda r: r[0])]


def main():
    brindlow, work, gallery = sys.argv[1:4]
    for tool in ("Xvfb", "xdotool", "ip"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup installs it)" % tool)
            return 0
    if os.geteuid() != 0:
        print("SKIP: needs root for its network namespace")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(gallery, exist_ok=True)
    home = os.path.join(work, "home")
    control = os.path.join(work, "control.sock")
    fill_home(home)
    ns = "bw-history-x11-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    display = next(n for n in range(190, 240) if not os.path.exists("/tmp/.X%d-lock" % n))
    # The window system's libraries leak at exit from frames that can no longer be named once
    # unloaded (as in the shell's window test); the screen's code runs under LeakSanitizer in
    # screens_tests.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8",
               BRINDLOW_UI_CONTROL=control,
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "800x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.05)
        app = subprocess.Popen(["ip", "netns", "exec", ns, brindlow, "--home", home], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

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
            fail("%s did not happen; the window shows:\n%s" % (what, tree()))

        def find(outlet):
            return next((v for v in views(tree()) if v[2] == outlet), None)

        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True)

        wait_for(lambda: find("btnMenu"), "the main screen shown")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Brindlow"],
                             env=env, capture_output=True, text=True, check=True,
                             timeout=15).stdout.split()[0]

        def click(outlet, what):
            """A click in the middle of the view as the tree places it now."""
            view = find(outlet)
            if not view:
                fail("%s: no view %s on screen:\n%s" % (what, outlet, tree()))
            x, y, w, h = view[4]
            xdo("mousemove", "--window", wid, x + w // 2, y + h // 2)
            xdo("click", 1)

        # The menu, then its history entry once the menu has slid in far enough to show it.
        click("btnMenu", "the menu button")

        def entry_in_view():
            entry = find("go_history")
            return entry and entry[4][0] >= 0 and entry[4][2] > 0
        wait_for(entry_in_view, "the menu's history entry shown")
        prev = None
        while True:  # the menu still slides: click where the entry has come to rest
            now = find("go_history")[4]
            if now == prev:
                break
            prev = now
            time.sleep(0.2)
        click("go_history", "the menu's history entry")
        rows = []

        def listed():
            nonlocal rows
            t = tree()
            rows = history_rows(t)
            return rows == EXPECTED and "outlet=loadingCell" not in t
        wait_for(listed, "the history listed")
        print("listed:", rows)

        # A click on a record's button opens its panel.
        click("actionButton", "a row's button")
        wait_for(lambda: find("commandPanel") and find("commandPanelOutside"), "the command panel opened")
        time.sleep(0.5)  # the panel's opening animation
        shot = os.path.join(gallery, "history-x11-window.png")
        if not ask({"cmd": "png", "path": shot}).get("ok") or os.path.getsize(shot) < 1000:
            fail("the window's frame was not written")
        xdo("key", "Escape")
        wait_for(lambda: not find("commandPanel"), "Escape closes the panel")
        if history_rows(tree()) != EXPECTED:
            fail("closing the panel changed the list: %s" % history_rows(tree()))
        xdo("key", "Escape")
        wait_for(lambda: not history_rows(tree()) and find("btnMenu"), "Escape goes back to the main screen")

        app.terminate()
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end")
        if code != 0:
            fail("the program ended with %d: %s" % (code, app.stdout.read()))
        print("PASS")
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
        xvfb.terminate()
        xvfb.wait(5)
        subprocess.run(["ip", "netns", "del", ns])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
