#!/usr/bin/env python3
"""The station screen in the application's real window under Xvfb, reached as a person reaches
it: from the main screen a click on the menu button, then on the menu's station entry. Two
network namespaces of the test's own stand for the hotspot: the station at its gateway
(192.168.43.1: its sharing core, `brindlow receive --yes`, beside the stand-in server of
tests/net/station_standin.py, which also answers the cloud configuration that switches the
station on) and the phone (192.168.43.17) running the window. Once the station has connected,
a click on a row's download button shows the row's progress while the station holds the second
half of the file, then its open button once the file is whole. The station's banner picture
covers the whole width of the banner strip, in the window as it opens and once the window is
made wider (the screen is laid out again for the new size).

usage: station_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, shutil, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import x11app  # noqa: E402

STANDIN = os.path.join(HERE, "..", "..", "net", "station_standin.py")
STATION, PHONE = "192.168.43.1", "192.168.43.17"
CONTENT = b"station video " * 4096
BANNER = (200, 40, 30)


def station_rows(tree):
    """(name, control line) of each station row, top to bottom: the control is the one of
    btnDownload, progressView and btnOpen the row shows."""
    rows, cell = [], None
    for indent, cls, outlet, text, frame in x11app.views(tree):
        if cell is not None and indent <= cell[0]:
            cell = None
        if cls == "BWStationCell":
            cell = (indent, frame[1] if frame else 0, [None, None])
            rows.append(cell)
        elif cell is not None and outlet == "lblFileName":
            cell[2][0] = text
        elif cell is not None and outlet in ("btnDownload", "progressView", "btnOpen"):
            cell[2][1] = (outlet, frame)
    return [tuple(c[2]) for c in sorted(rows, key=lambda c: c[1])]


def strip_and_page(tree):
    """The frames of the banner strip and of its first page, in window pixels."""
    strip = x11app.find(tree, pattern=r"^ *BWImagePager ")
    page = x11app.find(tree, outlet="page0")
    return strip, page


def banner_shown(app):
    """Whether the station's picture has replaced the application's own on the first page."""
    line = x11app.find_line(app.tree(), outlet="page0")
    return line is not None and "image=im_st_banner" not in line


def check_banner_covers_strip(app, work, name):
    """The first page is as wide as the strip, and the picture shows across it: at its left
    and right ends, above the dots."""
    # The frame the window drew, and (where ImageMagick is installed) the X server's own
    # picture of the window beside it, for a person to look at.
    shot = os.path.join(work, name + ".png")
    if not app.ask({"cmd": "png", "path": shot}).get("ok"):
        x11app.fail("no picture of the window")
    if shutil.which("import"):
        subprocess.run(["import", "-window", app.wid, os.path.join(work, name + "-x11.png")],
                       env=app.display.env)
    strip, page = strip_and_page(app.tree())
    if not strip or not page:
        x11app.fail("no banner strip in the tree:\n" + app.tree()[:4000])
    if page[0] != strip[0] or page[2] != strip[2]:
        x11app.fail("%s: the banner page %r does not cover the strip %r" % (name, page, strip))
    width, _, bpp, rows = x11app.png_pixels(shot)
    y = strip[1] + strip[3] // 3
    for x in (strip[0] + 3, min(width, strip[0] + strip[2]) - 4):
        pixel = tuple(rows[y][x * bpp:x * bpp + 3])
        if any(abs(a - b) > 12 for a, b in zip(pixel, BANNER)):
            x11app.fail("%s: the strip at %d,%d shows %r, not the banner %r" %
                        (name, x, y, pixel, BANNER))


def control_of(tree, name):
    for row_name, control in station_rows(tree):
        if row_name == name:
            return control
    return None


class Hotspot:
    """Two namespaces joined by a veth pair: the station's and the phone's."""

    def __init__(self):
        pid = os.getpid()
        self.station, self.phone = "bw-st-s-%d" % pid, "bw-st-p-%d" % pid

    def __enter__(self):
        try:
            self.make()
        except subprocess.CalledProcessError as error:
            self.__exit__()
            x11app.fail("cannot make the hotspot's namespaces: %s" % error)
        return self

    def make(self):
        ip = lambda *a: subprocess.run(["ip"] + list(a), check=True)
        ip("netns", "add", self.station)
        ip("netns", "add", self.phone)
        ip("link", "add", "veth0", "netns", self.station, "type", "veth", "peer", "name", "veth0",
           "netns", self.phone)
        for ns, address in ((self.station, STATION), (self.phone, PHONE)):
            ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", ns, "addr", "add", address + "/24", "dev", "veth0")
            ip("-n", ns, "link", "set", "veth0", "up")
            ip("-n", ns, "route", "add", "default", "dev", "veth0")

    def __exit__(self, *exc):
        for ns in (self.station, self.phone):
            subprocess.run(["ip", "netns", "del", ns])

    def command(self, ns, *argv):
        return ["ip", "netns", "exec", ns, "env", "BRINDLOW_IN_NETNS=1"] + list(argv)


def read_until(proc, word, what):
    """Reads the child's lines until one holds the word."""
    for line in proc.stdout:
        if word in line:
            return
    x11app.fail("%s: ended before saying %s" % (what, word))


def main():
    brindlow, work = sys.argv[1:3]
    if x11app.skip_unless(("Xvfb", "xdotool", "ip"), needs_root=True):
        return 0
    shutil.rmtree(work, ignore_errors=True)
    site = os.path.join(work, "site")
    for sub in ("lists", "files", "thumbs", "status", "hold", "release"):
        os.makedirs(os.path.join(site, sub))
    with open(os.path.join(site, "files", "v1"), "wb") as f:
        f.write(CONTENT)
    with open(os.path.join(site, "hold", "v1"), "w"):
        pass
    item = {"id": "v1", "name": "clip.mp4", "filesize": len(CONTENT), "type": "eccmovievideo",
            "rawfilename": "clip.mp4"}
    with open(os.path.join(site, "lists", "eccmovievideo.json"), "w") as f:
        json.dump({"items": [item]}, f)
    with open(os.path.join(site, "lists", "eccmoviefile.json"), "w") as f:
        json.dump({"items": []}, f)
    # One banner, where the application shows two pictures of its own until it comes.
    with open(os.path.join(site, "lists", "eccmoviebanner.json"), "w") as f:
        json.dump({"items": [{"id": "b1", "type": "eccmoviebanner"}]}, f)
    x11app.png(os.path.join(site, "files", "b1"), BANNER, 64, 24)

    home = os.path.join(work, "home")
    x11app.accepted_home(home, {
        "AppleLanguages": ["zh-Hans"],
        "relay.server.host": STATION + ":2999",
        "config.auto.import": False,
        "network.interfaces": {"veth0": {"ssid": "brindlow-lab", "bssid": "02:00:00:00:00:02"}},
    })
    station_home = os.path.join(work, "station")
    os.makedirs(station_home)

    children = []
    try:
        with Hotspot() as net, x11app.Display(1200, 1000) as display:
            standin = subprocess.Popen(net.command(net.station, "python3", STANDIN, site, STATION,
                                                   "2999"), stdout=subprocess.PIPE, text=True)
            children.append(standin)
            read_until(standin, "ready", "the stand-in station")
            core = subprocess.Popen(net.command(net.station, brindlow, "--home", station_home,
                                                "--name", "Station", "--json", "receive", "--yes"),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            children.append(core)
            read_until(core, '"ready"', "the station's sharing core")

            argv = net.command(net.phone, brindlow, "--home", home)
            with x11app.Program(display, argv, work, "brindlow") as app:
                app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
                app.wait(lambda: app.status().get("station_offered") == "on",
                         "the cloud configuration switching the station on")
                app.click(app.find("btnMenu"))
                app.wait(lambda: app.find("go_station") and app.find("go_station")[0] >= 0,
                         "the menu's station entry")
                app.settled("the menu sliding in")
                app.click(app.find("go_station"))
                app.wait(lambda: "controller=BWStationController top" in app.tree(),
                         "the station screen")
                app.wait(lambda: control_of(app.tree(), "clip.mp4") is not None,
                         "the station's catalogue listed")
                app.settled("the screen coming in")
                app.wait(lambda: banner_shown(app), "the station's banner shown")
                app.settled("the banner coming in")
                check_banner_covers_strip(app, work, "station-window")

                control = control_of(app.tree(), "clip.mp4")
                if control[0] != "btnDownload":
                    x11app.fail("the row shows %s before its download" % control[0])
                app.click(control[1])
                app.wait(lambda: (control_of(app.tree(), "clip.mp4") or ("",))[0] == "progressView",
                         "the row's progress while the station holds the file")
                with open(os.path.join(site, "release", "v1"), "w"):
                    pass
                app.wait(lambda: (control_of(app.tree(), "clip.mp4") or ("",))[0] == "btnOpen",
                         "the row's open button once the file is whole")
                # In the station folder of the received store (whose name is localized).
                landed = [os.path.join(top, "clip.mp4") for top, _, names in
                          os.walk(os.path.join(home, "Documents"))
                          if "clip.mp4" in names and os.path.basename(top) == "station"]
                if len(landed) != 1:
                    x11app.fail("the download is not in the station folder once: %r" % landed)
                with open(landed[0], "rb") as f:
                    if f.read() != CONTENT:
                        x11app.fail("the downloaded file differs from the station's")
                # Wider windows: the screen is laid out again, the banner as wide as each (the
                # strip keeps its height below the tablet width and grows from it).
                display.xdo("windowmove", app.wid, 0, 0)  # all of it on the display
                for width, height in ((700, 700), (1000, 760)):
                    display.xdo("windowsize", app.wid, width, height)
                    app.wait(lambda: [f and f[2] for f in strip_and_page(app.tree())] ==
                             [width, width], "the strip laid out again at %d" % width)
                    app.settled("the strip laid out again")
                    check_banner_covers_strip(app, work, "station-window-%d" % width)
                # The close button leads back to the main screen: the menu the screen was
                # opened from closed with it.
                app.click(app.find("btnClose"))
                app.wait(lambda: "controller=BWMainController top" in app.tree(),
                         "back on the main screen")
                if app.close() != 0:
                    x11app.fail("the program did not end cleanly:\n" + app.output()[-2000:])
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
