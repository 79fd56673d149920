#!/usr/bin/env python3
"""The video player in the application's real window under Xvfb, reached as a person reaches it:
a "zh-Hans" user clicks the menu button on the main screen, the menu's history entry, then the
row of a received H.264/AAC clip. The player plays it: X screenshots a second apart differ inside
the picture and show the colour bars in place; the sound goes to SDL's disk output and holds the
clip's tone at its frequency. A click on the picture hides the heads-up display and holds off the
screen saver, another brings both back; a click on "OK" closes the player, and opening the clip
again resumes where it was left; Escape closes it too. The player's frames at the window's size
and at 768x1024 go to the build tree's gallery. Runs in a network namespace of its own: nothing
leaves the machine.

usage: video_x11_test.py BRINDLOW WORK_DIR GALLERY_DIR
"""
import json, math, os, shutil, socket, sqlite3, struct, subprocess, sys, time

LOCAL_DEVICE = "x11-local-device"
PEER_DEVICE = "x11-peer-device"
TONE_HZ = 1000
RATE = 48000  # the player's output: 48 kHz, two channels of 32-bit floats


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def make_clip(path):
    """20 s of colour bars with a white square crossing them, and a 1 kHz tone."""
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "smptebars=s=640x360:r=25:d=20",
         "-f", "lavfi", "-i", "color=c=white:s=40x40:r=25:d=20",
         "-f", "lavfi", "-i", "sine=frequency=%d:duration=20" % TONE_HZ,
         "-filter_complex", "[0][1]overlay=x='mod(t*200,600)':y=300[v]", "-map", "[v]", "-map", "2",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)


def fill_home(home):
    """The disclaimer accepted, a Chinese-speaking user, and one received video in the history."""
    prefs = os.path.join(home, "Library", "Preferences")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "defaults.json"), "w") as f:
        json.dump({"accept_disclaimer": True, "user.deviceId": LOCAL_DEVICE,
                   "user.userName": "Alice", "user.userIcon": 1,
                   "AppleLanguages": ["zh-Hans"]}, f)
    documents = os.path.join(home, "Documents")
    os.makedirs(documents)
    make_clip(os.path.join(documents, "clip.mp4"))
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
    db.execute("INSERT INTO history (history_id, history_type, timestamp, device_id, device_name, "
               "status, error_code, record_type, content_type, content_id) "
               "VALUES ('h1', 1, '2024-03-12 09:30:00', ?, 'Bob', 2, -1, 0, 'video', 'c-h1')",
               (PEER_DEVICE,))
    db.execute("INSERT INTO item (source_device_id, item_type, item_id, file_size, file_path, name, "
               "item_exist) VALUES (?, 'video', 'c-h1', ?, 'NSDocumentDirectory:/clip.mp4', "
               "'clip.mp4', 1)", (PEER_DEVICE, os.path.getsize(os.path.join(documents, "clip.mp4"))))
    db.commit()
    db.close()


def views(tree):
    """(class, outlet, text, frame in window pixels, alpha) of each line of the tree dump."""
    out = []
    for line in tree.splitlines():
        rest = line.strip()
        if not rest:
            continue
        fields = rest.split(" ")

        def value(key, default):
            return next((f[len(key) + 1:] for f in fields if f.startswith(key + "=")), default)
        text = ""
        if ' text="' in rest:
            start = rest.index(' text="') + len(' text="')
            text = rest[start:rest.index('"', start)]
        frame = tuple(int(v) for v in value("frame", "0,0,0,0").split(","))
        out.append((fields[0], value("outlet", ""), text, frame, float(value("alpha", "1"))))
    return out


def read_ppm(path):
    """Width, height and the RGB bytes of a binary PPM."""
    data = open(path, "rb").read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    if parts[0] != b"P6" or parts[3] != b"255":
        fail("%s is no 8-bit PPM" % path)
    return int(parts[1]), int(parts[2]), data[pos + 1:]


def tone_frequency(path):
    """The frequency of the first channel where it sounds (by its rising zero crossings), and
    for how many samples it sounds: blocks of 10 ms that sound throughout, since the output
    writes silence while the player is paused or closed."""
    raw = open(path, "rb").read()
    count = len(raw) // 8
    left = struct.unpack("<%df" % (count * 2), raw[:count * 8])[0::2]
    block = RATE // 100
    crossings = samples = 0
    for start in range(1, count - block, block):
        part = left[start - 1:start + block]
        if min(max(abs(v) for v in part[i:i + 48]) for i in range(0, block, 48)) < 0.05:
            continue
        crossings += sum(1 for i in range(1, len(part)) if part[i - 1] < 0 <= part[i])
        samples += block
    return (crossings * RATE / samples if samples else 0.0), samples


class Program:
    def __init__(self, env, control, proc):
        self.env, self.control, self.proc = env, control, proc

    def ask(self, request):
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(10)
        s.connect(self.control)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
        s.close()
        return json.loads(data)

    def tree(self):
        return self.ask({"cmd": "dump"}).get("tree", "")

    def status(self):
        return self.ask({"cmd": "status"})

    def wait(self, pred, what, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None:
                fail("%s: the program ended: %s" % (what, self.proc.stdout.read()))
            try:
                if pred():
                    return
            except OSError:
                pass
            time.sleep(0.1)
        fail("%s did not happen; the window shows:\n%s" % (what, self.tree()))

    def find(self, outlet=None, text=None):
        return next((v for v in views(self.tree())
                     if (outlet is None or v[1] == outlet) and (text is None or v[2] == text)), None)

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True)

    def click_at(self, x, y, what):
        """A click at window pixels, pressed once the window has seen the pointer arrive."""
        scale = float(self.status()["scale"])
        self.xdo("mousemove", "--window", self.wid, x, y)
        want = (round(x / scale), round(y / scale))

        def arrived():
            at = self.status().get("pointer")
            return at and abs(int(at.split(",")[0]) - want[0]) <= 1 and \
                abs(int(at.split(",")[1]) - want[1]) <= 1
        self.wait(arrived, "the pointer at %s for %s" % (want, what))
        self.xdo("click", 1)

    def click(self, what, outlet=None, text=None):
        view = self.find(outlet, text)
        if not view:
            fail("%s: nothing shows %s on screen:\n%s" % (what, outlet or text, self.tree()))
        x, y, w, h = view[3]
        self.click_at(x + w // 2, y + h // 2, what)

    def settled(self, outlet):
        """The view's frame once it stays put (a menu sliding in, a screen arriving)."""
        prev = None
        while True:
            now = self.find(outlet)
            if now and prev and now[3] == prev[3]:
                return now
            prev = now
            time.sleep(0.2)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + path], env=self.env,
                       check=True)
        return read_ppm(path)


def main():
    brindlow, work, gallery = sys.argv[1:4]
    for tool in ("Xvfb", "xdotool", "ip", "ffmpeg", "import"):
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
    sound = os.path.join(work, "sound.raw")
    fill_home(home)
    ns = "bw-video-x11-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    display = next(n for n in range(240, 290) if not os.path.exists("/tmp/.X%d-lock" % n))
    # The window system's libraries leak at exit from frames that can no longer be named once
    # unloaded (as in the shell's window test); the screen's code runs under LeakSanitizer in
    # screens_tests.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8",
               BRINDLOW_UI_CONTROL=control, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound,
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1400x1300x24", "-nolisten",
                             "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.05)
        proc = subprocess.Popen(["ip", "netns", "exec", ns, brindlow, "--home", home], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        app = Program(env, control, proc)
        app.wait(lambda: os.path.exists(control) and app.find("btnMenu"), "the main screen shown")
        app.wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                  "Brindlow"], env=env, capture_output=True, text=True, check=True,
                                 timeout=15).stdout.split()[0]

        def open_clip(what):
            """From the main screen through the menu to the history, or from the history."""
            if not app.find(text="clip.mp4"):
                app.click(what + ": the menu button", outlet="btnMenu")
                app.wait(lambda: app.find("go_history"), what + ": the menu's history entry")
                app.settled("go_history")
                app.click(what + ": the history entry", outlet="go_history")
                app.wait(lambda: app.find(text="clip.mp4"), what + ": the clip's row")
            app.click(what + ": the clip's row", text="clip.mp4")
            app.wait(lambda: app.find("pauseBtn") and app.find("progressSlider"),
                     what + ": the player playing")

        def closed():
            return not app.find("doneButton")

        def elapsed():
            view = app.find("progressLabel")
            text = view[2] if view else ""
            if ":" not in text:
                return -1
            minutes, seconds = text.split(":")[-2:]
            return int(minutes) * 60 + int(seconds)

        open_clip("first opening")
        app.wait(lambda: elapsed() >= 1, "the clock past a second")
        picture = app.find("imageView")
        if not picture:
            fail("no picture view:\n%s" % app.tree())
        px, py, pw, ph = picture[3]
        # The window's place on the display: screenshots are of the whole display.
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", app.wid], env=env, capture_output=True,
            text=True, check=True).stdout.split())
        wx, wy = int(geometry["X"]), int(geometry["Y"])
        print("ok: the player plays the clip from the history, the picture %dx%d pixels" % (pw, ph))

        # The picture moves on, and the bars are in place: the top row's first column light grey,
        # the last blue (the picture fits the view's width, centred).
        shot_a = app.screenshot(os.path.join(work, "a.ppm"))
        time.sleep(1)
        shot_b = app.screenshot(os.path.join(work, "b.ppm"))
        width, height, a = shot_a
        b = shot_b[2]
        top = py + (ph - pw * 360 // 640) // 2  # where the fitted picture starts

        def pixel(data, x, y):
            i = ((wy + y) * width + wx + x) * 3
            return tuple(data[i:i + 3])
        differ = sum(1 for y in range(top, top + pw * 360 // 640, 4) for x in range(px, px + pw, 4)
                     if pixel(a, x, y) != pixel(b, x, y))
        if differ == 0:
            fail("two screenshots a second apart show the same picture")
        bar_y = top + pw * 360 // 640 // 4
        first, last = pixel(b, px + pw // 28, bar_y), pixel(b, px + pw - pw // 28, bar_y)
        if not (min(first) > 150 and max(first) - min(first) < 40):
            fail("the first bar is %s, not grey" % (first,))
        if not (last[2] > 150 and last[0] < 90 and last[1] < 90):
            fail("the last bar is %s, not blue" % (last,))
        print("ok: the picture moves (%d samples differ) and shows the bars in place" % differ)

        app.ask({"cmd": "png", "path": os.path.join(gallery, "video-window-desktop.png")})

        # The tablet's size: the display laid out from the window (resized while no fade of the
        # display runs, which would draw the bars at their size from before).
        app.xdo("windowsize", app.wid, 768, 1024)
        app.wait(lambda: app.find("bottomBar")[3][2] == 768 * float(app.status()["scale"]),
                 "the player laid out at 768 wide")
        app.ask({"cmd": "png", "path": os.path.join(gallery, "video-window-768x1024.png")})

        px, py, pw, ph = app.find("imageView")[3]

        # A click on the picture hides the display and holds off the screen saver.
        if app.status().get("screen_saver") != "on":
            fail("the screen saver is off while the display shows")
        app.click_at(px + pw // 2, py + ph // 2, "the picture")
        app.wait(lambda: app.find("bottomBar")[4] == 0 and app.status()["screen_saver"] == "off",
                 "the display hidden and the screen saver held off")
        app.click_at(px + pw // 2, py + ph // 2, "the picture again")
        app.wait(lambda: app.find("bottomBar")[4] == 1 and app.status()["screen_saver"] == "on",
                 "the display back with the screen saver")
        print("ok: a click hides the display and holds off the screen saver; another brings both back")

        # "OK" closes; the clip opened again goes on from where it was left.
        app.click("the OK button", outlet="doneButton")
        app.wait(closed, "the player closed by its OK button")
        if app.status().get("screen_saver") != "on":
            fail("the screen saver stays off after the player closed")
        open_clip("second opening")
        app.wait(lambda: elapsed() >= 0, "the elapsed time shown")
        if elapsed() < 2:
            fail("the second opening starts at %s, not where the first was left" % elapsed())
        print("ok: opened again, the clip goes on at %d s" % elapsed())
        app.xdo("key", "Escape")
        app.wait(closed, "the player closed by Escape")
        print("ok: Escape closes the player")
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["ip", "netns", "delete", ns])

    frequency, samples = tone_frequency(sound)
    if abs(frequency - TONE_HZ) > TONE_HZ * 0.03:
        fail("the sound output holds %.0f Hz over %d samples, not the clip's %d Hz" %
             (frequency, samples, TONE_HZ))
    print("ok: the sound output holds the clip's tone (%.0f Hz over %.1f s)" %
          (frequency, samples / RATE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
