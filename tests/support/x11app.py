"""What every window test stands on: an X server (Xvfb, with openbox when the test wants a
window manager), a program in it with its control socket, the control socket's tree dump read
as views, and clicks pressed only once the window has seen the pointer arrive.

A test imports it with the folder of this file on its path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import x11app

Nothing here sleeps for a fixed time to let something happen: every wait polls for the event
it waits for (a socket, a window, a line of the tree, the pointer seen) and fails, with the
tree, when it does not come.
"""
import contextlib
import json, os, re, shutil, signal, socket, sqlite3, struct, subprocess, sys, time, zlib


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


# The whole test's bound: a test still running after it fails naming the event it was waiting
# for, before CTest's own time-out (set above it) would end it without a word. Each wait has
# its own, shorter bound; this one catches a test slowed step by step.
_WHOLE_TEST_BOUND = float(os.environ.get("BRINDLOW_X11_TEST_BOUND", "540"))
_waiting_for = ["its start"]


def _ran_too_long(signum, frame):
    fail("the test ran past %.0f s, waiting for %s" % (_WHOLE_TEST_BOUND, _waiting_for[0]))


signal.signal(signal.SIGALRM, _ran_too_long)
signal.alarm(max(1, int(_WHOLE_TEST_BOUND)))


def skip_unless(tools, needs_root=False):
    """True (after saying why) when the test cannot run here: a tool missing, or no root for
    the network namespace the program runs in."""
    for tool in tools:
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup installs it)" % tool)
            return True
    if needs_root and os.geteuid() != 0:
        print("SKIP: needs root for its network namespace")
        return True
    return False


def prepare(work, tools=("Xvfb", "xdotool", "ip")):
    """For a test of the program in a window, in a network namespace: its home inside the work
    folder, made anew; None (after saying why) when the test cannot run here."""
    if skip_unless(tools, needs_root=True):
        return None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return os.path.join(work, "home")


def ask(path, request, timeout=10):
    """One request on a control socket, its one-line JSON answer."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(timeout)
    try:
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    return json.loads(data)


FRAME = re.compile(r" frame=(-?\d+),(-?\d+),(-?\d+),(-?\d+)")


def frame_of(line):
    """(x, y, w, h) in window pixels of one line of the tree dump, None without a frame."""
    m = FRAME.search(line or "")
    return tuple(int(v) for v in m.groups()) if m else None


def find(tree, outlet=None, text=None, pattern=None):
    """(x, y, w, h) in window pixels of the first view with that outlet, text and/or matching
    the pattern; None when there is none."""
    line = find_line(tree, outlet, text, pattern)
    return frame_of(line) if line else None


def find_line(tree, outlet=None, text=None, pattern=None):
    for line in tree.splitlines():
        if outlet and " outlet=%s " % outlet not in line + " ":
            continue
        if text and ' text="%s"' % text not in line:
            continue
        if pattern and not re.search(pattern, line):
            continue
        if FRAME.search(line):
            return line
    return None


def middle(frame):
    x, y, w, h = frame
    return x + w // 2, y + h // 2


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
        out.append((len(line) - len(rest), fields[0], outlet, text,
                    frame_of(line) or (0, 0, 0, 0)))
    return out


def subtree(tree, pattern):
    """The lines under the first line matching the pattern (that line included), as a tree."""
    lines = tree.splitlines()
    at = next((i for i, l in enumerate(lines) if re.search(pattern, l)), None)
    if at is None:
        return ""
    depth = len(lines[at]) - len(lines[at].lstrip())
    out = [lines[at]]
    for line in lines[at + 1:]:
        if len(line) - len(line.lstrip()) <= depth:
            break
        out.append(line)
    return "\n".join(out)


def png(path, rgb, width=64, height=None):
    """A PNG of one colour, written with its folders."""
    height = height or width
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    data = (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    if os.path.dirname(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def png_pixels(path):
    """(width, height, rows of RGBA bytes) of a PNG as the window writes it (8-bit, RGB or
    RGBA, not interlaced)."""
    data = open(path, "rb").read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                fail("unexpected PNG format in %s" % path)
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def poll(pred, what, timeout=120, alive=None, detail=None):
    """Waits until pred() holds; fails naming what did not come (with detail() when given),
    or as soon as alive() says the program it waits on has ended."""
    _waiting_for[0] = what
    end = time.time() + timeout
    while time.time() < end:
        if alive:
            alive()
        try:
            if pred():
                return
        except (OSError, ValueError, KeyError, StopIteration, subprocess.CalledProcessError):
            pass
        time.sleep(0.05)
    extra = ""
    if detail:
        try:
            extra = "\n" + detail()
        except (OSError, ValueError, KeyError):
            pass
    fail(what + " did not happen" + extra)


class Namespace:
    """A network namespace of its own, removed on exit: nothing the program sends leaves it."""

    def __init__(self, name):
        self.name = "%s-%d" % (name, os.getpid())

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "netns", "del", self.name])

    def command(self, *argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def add_lan(self, address="10.213.0.2/24"):
        """A LAN of the namespace's own (a veth pair, both ends inside), for a program that
        shares only on a local network."""
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", "bw0", "type", "veth", "peer", "name", "bw1"],
                    ["ip", "addr", "add", address, "dev", "bw0"], ["ip", "link", "set", "bw0", "up"],
                    ["ip", "link", "set", "bw1", "up"]):
            if subprocess.run(self.command(*cmd)).returncode != 0:
                fail("cannot set up the namespace's LAN: %s" % " ".join(cmd))


class Display:
    """An X server of that size; with dpi, its Xft.dpi; with wm, openbox managing it."""

    def __init__(self, width=800, height=1200, dpi=None, wm=False):
        self.width, self.height = width, height
        self.wm = wm
        self.procs = []
        # The server picks a free display itself and writes its number once it accepts
        # connections: two tests picking the first free number at once would share one server
        # (and lose it when the other test ends).
        reader, writer = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(writer), "-screen", "0", "%dx%dx24" % (width, height),
             "-noreset", "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(writer,)))
        os.close(writer)
        with os.fdopen(reader) as announced:
            number = announced.readline().strip()
        if not number.isdigit():
            fail("the X server did not start")
        self.number = int(number)
        self.env = dict(os.environ, DISPLAY=":%d" % self.number)
        if dpi is not None:
            subprocess.run(["xrdb", "-nocpp", "-merge"], input="Xft.dpi: %s\n" % dpi, text=True,
                           env=self.env, check=True)
        if wm:
            self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.wait(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root"),
                      "openbox")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              check=check).stdout

    def wait(self, pred, what, timeout=120):
        poll(pred, what, timeout)

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []


class Program:
    """A program with a window on the display and a control socket (--ui-control), its output
    kept in WORK/NAME.out. env adds to or replaces the display's environment."""

    def __init__(self, display, argv, work, name, env=None, window_class=None):
        self.display = display
        self.control = os.path.join(work, name + ".sock")
        self.out = open(os.path.join(work, name + ".out"), "w+")
        asan = os.environ.get("ASAN_OPTIONS", "")
        # The window system's libraries leak at exit under frames no suppression names (the
        # program's own code is checked in the unit tests); a small quarantine keeps an RSS
        # figure about the program and not the sanitizer's store of freed blocks.
        self.env = dict(display.env, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8", LANGUAGE="en",
                        ASAN_OPTIONS=(asan + ":" if asan else "") +
                        "detect_leaks=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64")
        self.env.update(env or {})
        self.window_class = window_class
        self.proc = subprocess.Popen(argv + ["--ui-control", self.control], env=self.env,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        self.wait(lambda: os.path.exists(self.control) and self.ask({"cmd": "status"})["ok"],
                  name + " listening")
        self.wid = None
        self.wait(lambda: self.window() is not None, name + "'s window")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def window(self):
        if self.window_class:
            how = ["--class", self.window_class]
        else:
            how = ["--pid", str(self.proc.pid)]
        out = subprocess.run(["xdotool", "search", "--onlyvisible"] + how,
                             env=self.display.env, capture_output=True, text=True).stdout.split()
        self.wid = out[0] if out else None
        return self.wid

    def ask(self, request):
        """The reply to a request; a refused one fails the test, which would otherwise wait for
        what the request was to cause."""
        reply = ask(self.control, request)
        if not reply.get("ok"):
            fail("the program refused %s: %s" % (request.get("cmd"), reply.get("error")))
        return reply

    def tree(self):
        return self.ask({"cmd": "dump"})["tree"]

    def status(self):
        return self.ask({"cmd": "status"})

    def toasts(self):
        """The texts of the toasts shown so far, oldest first, those gone too: a toast lasts
        seconds, a wait for one in the tree can miss it."""
        return self.ask({"cmd": "toasts"})["toasts"]

    def scale(self):
        return float(self.status()["scale"])

    def output(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def alive(self, what="waiting"):
        if self.proc.poll() is not None:
            fail("%s: the program ended (%d): %s" % (what, self.proc.returncode,
                                                     self.output()[-2000:]))

    def wait(self, pred, what, timeout=120):
        poll(pred, what, timeout, alive=lambda: self.alive(what),
             detail=lambda: "the tree:\n" + self.tree()[:4000])

    def find(self, outlet=None, text=None, pattern=None):
        return find(self.tree(), outlet, text, pattern)

    def settled(self, what="the animations"):
        """Returns once no animation moves a view: frames read now are where views rest."""
        self.wait(lambda: int(self.status().get("animations", 0)) == 0, what + " ended")

    def move(self, x, y):
        """The pointer to window pixel (x, y), returned once the window reports it there."""
        # A move to where the pointer already is makes no motion, and a window that forgot the
        # pointer meanwhile (it left and came back) would never report it: a step beside the
        # target first makes the last move a real one.
        self.display.xdo("mousemove", "--window", self.wid, x - 1 if x > 0 else x + 1, y)
        self.display.xdo("mousemove", "--window", self.wid, x, y)
        # Pressed only once the window has seen the pointer there: a press that overtook the
        # move would land where the pointer was before.
        scale = self.scale()
        want = (round(x / scale), round(y / scale))

        def arrived():
            at = self.status().get("pointer")
            return at and all(abs(int(a) - b) <= 1 for a, b in zip(at.split(","), want))

        self.wait(arrived, "the pointer seen at %d,%d" % (x, y))

    def click(self, where, button=1):
        """A click at the middle of a frame (x, y, w, h) or of a tree line."""
        frame = frame_of(where) if isinstance(where, str) else where
        if not frame:
            fail("nothing to click at: %r" % (where,))
        self.move(*middle(frame))
        self.display.xdo("click", button)

    def key(self, *keys):
        # Without a window manager the window under the pointer has the keyboard already.
        if self.display.wm:
            self.display.xdo("windowactivate", "--sync", self.wid)
        self.display.xdo("key", "--delay", 60, *keys)

    def client_geometry(self):
        info = self.display.run("xwininfo", "-id", self.wid)
        get = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def frame_extents(self):
        out = self.display.run("xprop", "-id", self.wid, "_NET_FRAME_EXTENTS")
        nums = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[-1])] if "=" in out else []
        return nums if len(nums) == 4 else [0, 0, 0, 0]  # left, right, top, bottom

    @contextlib.contextmanager
    def held(self):
        """The program stopped while the block runs: input given meanwhile waits in its
        connection and is read all at once when it goes on, as by a program busy elsewhere."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        try:
            yield
            # A round trip of the display's own after the block's input: the server has made
            # its events before the program reads again.
            self.display.run("xdotool", "getmouselocation")
        finally:
            os.kill(self.proc.pid, signal.SIGCONT)

    def rss_kib(self):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def close(self):
        """Ends the program as the desktop does (SIGTERM) and returns its exit status."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                fail("the program did not end")
        return self.proc.returncode


def title_bar_double_click(app):
    """A double click on the window's title bar, clear of its buttons, as a person maximises a
    window or restores a maximised one (under openbox)."""
    x, y, w, h = app.client_geometry()
    top = app.frame_extents()[2]
    if top == 0:
        fail("the window manager framed no window (no title bar)")
    # The title bar's middle, clear of its buttons at either end: in the screen's pixels.
    app.display.xdo("mousemove", x + w // 2, y - top // 2)
    app.display.xdo("click", "--repeat", 2, "--delay", 80, 1)


def window_states(app):
    return app.display.run("xprop", "-id", app.wid, "_NET_WM_STATE")


def is_maximised(app):
    states = window_states(app)
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in states and "_NET_WM_STATE_MAXIMIZED_VERT" in states


def wait_laid_out(app, what):
    """Waits until the program's screen is the window's client size (in points) and nothing
    moves; returns that size in points."""
    width, height = app.client_geometry()[2:]
    scale = app.scale()
    size = "%dx%d" % (round(width / scale), round(height / scale))
    app.wait(lambda: app.status()["screen"] == size, "the program laid out for %s (%s)" % (size, what))
    app.settled(what)
    return width / scale, height / scale


def maximise(app):
    """Maximised by a double click on the title bar, as a person does; returns the window's
    new size in points once the program has laid out for it."""
    display = app.display
    title_bar_double_click(app)
    app.wait(lambda: is_maximised(app), "the window maximised")
    top = app.frame_extents()[2]
    # A maximised window keeps its title bar; its client takes the rest of the screen.
    app.wait(lambda: app.client_geometry()[2] == display.width and
             app.client_geometry()[3] > display.height - 2 * top,
             "the maximised window's client across the screen")
    return wait_laid_out(app, "the maximised layout")


def run_app(brindlow, work, home, name, checks, **display):
    """The program with that home in its window, on a display of its own (Display's arguments)
    and in a network namespace named after the test: checks(app) runs against it, then the
    program is ended as the desktop ends it and must end well. The work folder goes after."""
    try:
        with Namespace(name) as ns, Display(**display) as shown:
            app = Program(shown, ns.command(brindlow, "--home", home), work, "app")
            with app:
                checks(app)
                code = app.close()
                if code != 0:
                    fail("the program ended with %d: %s" % (code, app.output()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def first_start(app, by_keys, what):
    """The disclaimer is agreed to and started, by clicks or by the keyboard alone."""
    app.wait(lambda: "controller=BWDisclaimerController top" in app.tree(), what + ": disclaimer")
    if by_keys:
        app.key("Tab", "space", "Tab", "Return")
    else:
        app.click(app.find("btnAgree"))
        app.wait(lambda: " selected" in find_line(app.tree(), "btnAgree"),
                 what + ": agreed by a click")
        app.click(app.find("btnStart"))
    app.wait(lambda: "controller=BWMainController top" in app.tree(), what + ": the main screen")


def accepted_home(home, defaults=None):
    """A home whose disclaimer is accepted, with these user defaults besides."""
    prefs = os.path.join(home, "Library", "Preferences")
    os.makedirs(prefs, exist_ok=True)
    values = {"accept_disclaimer": True}
    values.update(defaults or {})
    with open(os.path.join(prefs, "defaults.json"), "w") as f:
        json.dump(values, f)


def history_database(home):
    """The home's database with the history and item tables as the application makes them when
    they are missing, open for a test to fill (commit and close it before the program starts)."""
    support = os.path.join(home, "Library", "Application Support")
    os.makedirs(support, exist_ok=True)
    db = sqlite3.connect(os.path.join(support, "brindlow.db"))
    db.execute("CREATE TABLE IF NOT EXISTS history (history_id TEXT,history_type INTEGER,"
               "timestamp TEXT,device_id TEXT,device_name TEXT,description TEXT,status INTEGER,"
               "error_code INTEGER,record_type INTEGER,content_type TEXT,content_id TEXT,"
               "mime_type TEXT,auto_open INTEGER,cookie TEXT)")
    db.execute("CREATE TABLE IF NOT EXISTS item (source_device_id TEXT,item_type TEXT,"
               "item_id TEXT,file_size LONG,file_path TEXT,name TEXT,item_exist INTEGER,"
               "thumbnail_status INTEGER,thumbnail_path TEXT,version TEXT,rawExt TEXT,data1 TEXT,"
               "data2 TEXT,data3 TEXT,data4 TEXT,data5 TEXT)")
    return db
