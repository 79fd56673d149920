#!/usr/bin/env python3
"""The music screens in the application's real window under Xvfb, reached as a person reaches
them: from the main screen a click on the music button opens the music list over a folder of
three short generated songs with tags; a click on the first song opens the player screen playing
it; a click on forward plays the second; the cycle button steps the play order and says so; a
click on play pauses. While playing, two frames of the window differ (the disc turns and the time
runs); while paused, two frames are the same. The play-list button opens the editor: a drag on a
row's handle moves its song, a click on a row's delete control removes one, the close button
installs the edit (opened again, the editor shows it); Escape closes the editor, goes back to the
list and then to the main screen. On a bus of the test's own, the desktop's media controls
(MPRIS Play, Next and Pause) drive the player with the window focused, and its Metadata and
PlaybackStatus follow. The frames are kept in the build tree's gallery. Runs in a network
namespace of its own: nothing leaves the machine.

usage: music_x11_test.py BRINDLOW WORK_DIR GALLERY_DIR
"""
import os, shutil, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import Display, Namespace, Program, accepted_home, fail, find_line, prepare  # noqa
from x11app import views  # noqa: E402
from x11app import png_pixels as pixels  # noqa: E402

SONGS = [("Alpha", "Ann", 440), ("Beta", "Bob", 660), ("Gamma", "Cid", 880)]


def make_songs(folder):
    os.makedirs(folder)
    for title, artist, freq in SONGS:
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "sine=frequency=%d:duration=30" % freq, "-metadata", "title=" + title,
                        "-metadata", "artist=" + artist, "-c:a", "libmp3lame", "-b:a", "64k",
                        os.path.join(folder, title.lower() + ".mp3")], check=True)


def changed(first, second):
    """The pixels (x, y) that differ between two frames of the same size."""
    w, h, bpp, a = pixels(first)
    _, _, _, b = pixels(second)
    out = []
    for y in range(h):
        if a[y] != b[y]:
            out += [(x, y) for x in range(w)
                    if a[y][x * bpp:x * bpp + bpp] != b[y][x * bpp:x * bpp + bpp]]
    return out


def outside(points, frames):
    """The points that lie in none of the frames (x, y, w, h)."""
    return [(x, y) for x, y in points
            if not any(f[0] <= x < f[0] + f[2] and f[1] <= y < f[1] + f[3] for f in frames)]


def main():
    brindlow, work, gallery = sys.argv[1:4]
    home = prepare(work, ("Xvfb", "xdotool", "ip", "ffmpeg"))
    if not home:
        return 0
    os.makedirs(gallery, exist_ok=True)
    accepted_home(home)
    music = os.path.join(work, "music")
    make_songs(music)
    # A session bus of the test's own, on a socket path (an abstract socket would not reach
    # into the namespace).
    bus = "unix:path=" + os.path.join(work, "bus-socket")
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=" + bus, "--print-address"],
                              stdout=subprocess.PIPE, text=True)
    try:
        if not daemon.stdout.readline().strip():
            fail("the test's session bus did not start")
        with Namespace("bw-music-x11") as ns, Display() as display:
            app = Program(display, ns.command(brindlow, "--home", home, "--music", music), work,
                          "app", env={"SDL_AUDIODRIVER": "dummy",
                                      "DBUS_SESSION_BUS_ADDRESS": bus})
            with app:
                music_checks(app, work, gallery, bus)
                code = app.close()
                if code != 0:
                    fail("the program ended with %d: %s" % (code, app.output()))
    finally:
        daemon.terminate()
        daemon.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def music_checks(app, work, gallery, bus):
    def find(outlet=None, text=None):
        return next((v for v in views(app.tree())
                     if (outlet is None or v[2] == outlet) and (text is None or v[3] == text)
                     and v[4][2] > 0), None)

    def click(what, outlet=None, text=None):
        app.settled(what + ": the screen")
        view = find(outlet, text)
        if not view:
            fail("%s: nothing to click:\n%s" % (what, app.tree()))
        app.click(view[4])

    def shot(name):
        path = os.path.join(gallery, name + ".png")
        if not app.ask({"cmd": "png", "path": path}).get("ok"):
            fail("no frame written for " + name)
        return path

    def title_is(text):
        view = find("lblMusicTitle")
        return view and view[3] == text

    app.wait(lambda: find("btnMusic"), "the main screen shown")
    click("the music button", "btnMusic")
    app.wait(lambda: find(text="Alpha") and "controller=BWMusicListController top" in app.tree(),
             "the music list with the songs")
    click("the first song", text="Alpha")
    app.wait(lambda: title_is("Alpha") and find("btnPlay"), "the player screen on Alpha")
    app.wait(lambda: find("lblCurrentTime")[3] not in ("", "00:00"), "the time running")
    # Playing: between two frames only the disc and the time label change.
    app.settled("the player screen")
    first = shot("music-x11-playing-1")
    # The next frame that differs: the disc steps every 0.05 s.
    second = shot("music-x11-playing-2")
    app.wait(lambda: changed(first, shot("music-x11-playing-2")), "a frame that differs")
    moving = [find("imgCover")[4], find("lblCurrentTime")[4], find("sliderProgress")[4]]
    stray = outside(changed(first, second), moving)
    if stray:
        fail("a frame while playing changed outside the disc and the time: %r... not in %r" %
             (stray[:5], moving))

    click("forward", "btnForward")
    app.wait(lambda: title_is("Beta"), "the second song after forward")
    click("the cycle button", "btnCycle")
    app.wait(lambda: find(text="Play in order"), "the toast of the next play order")
    click("pause", "btnPlay")
    # Paused: once the toast has gone, frames stay the same.
    app.wait(lambda: not find(text="Play in order"), "the toast gone")
    app.settled("the paused screen")
    paused = shot("music-x11-paused-1")
    again = shot("music-x11-paused-2")
    moved = changed(paused, again)
    if moved:
        fail("two frames while paused differ at %r..." % (moved[:5],))
    media_controls(app, title_is, bus)
    edit_play_list(app, click, find, shot)
    app.key("Escape")
    app.wait(lambda: "controller=BWMusicListController top" in app.tree(), "Escape back to the list")
    app.key("Escape")
    app.wait(lambda: "controller=BWMainController top" in app.tree() and
             "BWMusicListController" not in app.tree(), "Escape back to the main screen")


def media_controls(app, title_is, bus):
    """The desktop's media controls over the bus, with the window focused: each call acts, and
    the screen, Metadata and PlaybackStatus follow."""
    def busctl(*args):
        return subprocess.run(["busctl", "--address=" + bus] + list(args), capture_output=True,
                              text=True, timeout=30)

    def call(method):
        done = busctl("call", "org.mpris.MediaPlayer2.brindlow", "/org/mpris/MediaPlayer2",
                      "org.mpris.MediaPlayer2.Player", method)
        if done.returncode != 0:
            fail("MPRIS %s: %s" % (method, done.stderr))

    def prop(name):
        return busctl("get-property", "org.mpris.MediaPlayer2.brindlow", "/org/mpris/MediaPlayer2",
                      "org.mpris.MediaPlayer2.Player", name).stdout

    app.wait(lambda: "Paused" in prop("PlaybackStatus"), "MPRIS telling the pause")
    call("Play")
    app.wait(lambda: "Playing" in prop("PlaybackStatus") and "image=ic_pl_pause" in
             line_of(app, "btnPlay"), "MPRIS Play playing")
    call("Next")
    app.wait(lambda: title_is("Gamma") and '"Gamma"' in prop("Metadata"), "MPRIS Next on Gamma")
    call("Pause")
    app.wait(lambda: "Paused" in prop("PlaybackStatus") and "image=ic_pl_play" in
             line_of(app, "btnPlay"), "MPRIS Pause paused")


def line_of(app, outlet):
    """The tree's line of the view with the outlet ("" when none)."""
    return find_line(app.tree(), outlet) or ""


def edit_play_list(app, click, find, shot):
    titles = [t for t, _, _ in SONGS]

    def table_views():
        """The views inside the editor's table (none unless the editor is the top screen)."""
        tree = app.tree()
        if "controller=BWPlayListController top" not in tree:
            return None
        all_views = views(tree)
        start = next((i for i, v in enumerate(all_views) if v[1].startswith("BWPlayListTable")),
                     None)
        if start is None:
            return None
        inside = []
        for v in all_views[start + 1:]:
            if v[0] <= all_views[start][0]:
                break
            inside.append(v)
        return inside

    def rows():
        """The editor's songs from top to bottom."""
        inside = table_views()
        if inside is None:
            return None
        shown = [v for v in inside if v[1] == "Label" and v[3] in titles and v[4][2] > 0]
        return [v[3] for v in sorted(shown, key=lambda v: v[4][1])]

    def row_control(title, outlet):
        """The frame of the control (its outlet) in the row showing that title."""
        inside = table_views() or []
        label = next(v for v in inside if v[1] == "Label" and v[3] == title and v[4][2] > 0)
        mid = label[4][1] + label[4][3] // 2
        return next(v[4] for v in inside
                    if v[2] == outlet and v[4][1] <= mid < v[4][1] + v[4][3])

    click("the play-list button", "btnPlayList")
    app.wait(lambda: rows() == titles, "the editor listing the play list")
    app.settled("the editor")
    # A drag on Alpha's handle two rows down: Beta, Gamma, Alpha.
    x, y, w, h = row_control("Alpha", "moveHandle")
    step = h  # one row
    app.move(x + w // 2, y + h // 2)
    app.display.xdo("mousedown", 1)
    # X delivers the moves in order: the last one is where the drag ends.
    for i in range(1, 9):
        app.display.xdo("mousemove", "--window", app.wid, x + w // 2, y + h // 2 + i * step // 4)
    app.display.xdo("mouseup", 1)
    app.wait(lambda: rows() == ["Beta", "Gamma", "Alpha"], "the dragged song two rows down")
    shot("music-x11-editor")
    app.click(row_control("Gamma", "btnRemove"))
    app.wait(lambda: rows() == ["Beta", "Alpha"], "the deleted song gone")
    click("close", "btnClose")
    app.wait(lambda: "controller=BWMusicPlayerController top" in app.tree(), "back on the player")
    click("the play-list button again", "btnPlayList")
    app.wait(lambda: rows() == ["Beta", "Alpha"], "the edit installed as the play list")
    app.key("Escape")
    app.wait(lambda: "controller=BWMusicPlayerController top" in app.tree(),
             "Escape back to the player")


if __name__ == "__main__":
    sys.exit(main())
