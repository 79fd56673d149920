#!/usr/bin/env python3
"""The video player in the application's real window under Xvfb, reached as a person reaches it:
a "zh-Hans" user clicks the menu button on the main screen, the menu's history entry, then the
row of a received H.264/AAC clip. The player plays it: X screenshots a second apart differ inside
the picture and show the colour bars in place; the sound goes to SDL's disk output and holds the
clip's tone at its frequency. A click on the picture hides the heads-up display and holds off the
screen saver, another brings both back; a click on "OK" closes the player, and opening the clip
again resumes where it was left; two memory warnings end it with the out-of-memory alert (in Chinese), and
Escape closes it. The player's frames at the window's size
and at 768x1024 go to the build tree's gallery. Runs in a network namespace of its own: nothing
leaves the machine.

usage: video_x11_test.py BRINDLOW WORK_DIR GALLERY_DIR
"""
import os, shutil, struct, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import (Display, Namespace, Program, accepted_home, fail, history_database,  # noqa: E402
                    prepare, views)

LOCAL_DEVICE = "x11-local-device"
PEER_DEVICE = "x11-peer-device"
TONE_HZ = 1000
RATE = 48000  # the player's output: 48 kHz, two channels of 32-bit floats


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
    accepted_home(home, {"user.deviceId": LOCAL_DEVICE, "user.userName": "Alice",
                         "user.userIcon": 1, "AppleLanguages": ["zh-Hans"]})
    documents = os.path.join(home, "Documents")
    os.makedirs(documents)
    make_clip(os.path.join(documents, "clip.mp4"))
    db = history_database(home)
    db.execute("INSERT INTO history (history_id, history_type, timestamp, device_id, device_name, "
               "status, error_code, record_type, content_type, content_id) "
               "VALUES ('h1', 1, '2024-03-12 09:30:00', ?, 'Bob', 2, -1, 0, 'video', 'c-h1')",
               (PEER_DEVICE,))
    db.execute("INSERT INTO item (source_device_id, item_type, item_id, file_size, file_path, name, "
               "item_exist) VALUES (?, 'video', 'c-h1', ?, 'NSDocumentDirectory:/clip.mp4', "
               "'clip.mp4', 1)", (PEER_DEVICE, os.path.getsize(os.path.join(documents, "clip.mp4"))))
    db.commit()
    db.close()


def alpha_of(tree, outlet):
    """The alpha the tree dump gives the view (1 when it says none)."""
    for line in tree.splitlines():
        if " outlet=%s " % outlet in line + " ":
            for field in line.split():
                if field.startswith("alpha="):
                    return float(field[len("alpha="):])
            return 1.0
    return None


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
    writes silence while the player is paused."""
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


def screenshot(display, path):
    """The whole display as (width, height, RGB bytes)."""
    subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + path], env=display.env,
                   check=True)
    return read_ppm(path)


def main():
    brindlow, work, gallery = sys.argv[1:4]
    home = prepare(work, ("Xvfb", "xdotool", "ip", "ffmpeg", "import"))
    if not home:
        return 0
    os.makedirs(gallery, exist_ok=True)
    sound = os.path.join(work, "sound.raw")
    fill_home(home)
    with Namespace("bw-video-x11") as ns, Display(1400, 1300) as display:
        app = Program(display, ns.command(brindlow, "--home", home), work, "app",
                      env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": sound})
        with app:
            player_checks(app, display, work, gallery, sound)
            code = app.close()
            if code != 0:
                fail("the program ended with %d: %s" % (code, app.output()[-2000:]))
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def player_checks(app, display, work, gallery, sound):
    def view(outlet=None, text=None):
        """(class, outlet, text, frame) of the first view with that outlet and/or text."""
        return next((v[1:] for v in views(app.tree())
                     if (outlet is None or v[2] == outlet) and (text is None or v[3] == text)),
                    None)

    def click(what, outlet=None, text=None):
        """A click in the middle of the view where it rests now."""
        app.settled(what)
        found = view(outlet, text)
        if not found:
            fail("%s: nothing shows %s:\n%s" % (what, outlet or text, app.tree()))
        app.click(found[3])

    def open_clip(what):
        """From the main screen through the menu to the history, or from the history."""
        if not view(text="clip.mp4"):
            click(what + ": the menu button", outlet="btnMenu")
            app.wait(lambda: view("go_history") and view("go_history")[3][0] >= 0,
                     what + ": the menu's history entry")
            click(what + ": the history entry", outlet="go_history")
            app.wait(lambda: view(text="clip.mp4"), what + ": the clip's row")
        click(what + ": the clip's row", text="clip.mp4")
        app.wait(lambda: view("pauseBtn") and view("progressSlider"), what + ": the player playing")

    def closed():
        return not view("doneButton")

    def elapsed():
        found = view("progressLabel")
        text = found[2] if found else ""
        if ":" not in text:
            return -1
        minutes, seconds = text.split(":")[-2:]
        return int(minutes) * 60 + int(seconds)

    app.wait(lambda: view("btnMenu"), "the main screen shown")
    open_clip("first opening")
    app.wait(lambda: elapsed() >= 1, "the clock past a second")
    px, py, pw, ph = view("imageView")[3]
    print("ok: the player plays the clip from the history, the picture %dx%d pixels" % (pw, ph))

    # The picture moves on, and the bars are in place: the top row's first column light grey,
    # the last blue (the picture fits the view's width, centred).
    wx, wy = app.client_geometry()[:2]
    width, _, a = screenshot(display, os.path.join(work, "a.ppm"))
    time.sleep(1)  # the clip's own time: a second of it between the two pictures
    b = screenshot(display, os.path.join(work, "b.ppm"))[2]
    shown_h = pw * 360 // 640
    top = py + (ph - shown_h) // 2

    def pixel(data, x, y):
        i = ((wy + y) * width + wx + x) * 3
        return tuple(data[i:i + 3])
    differ = sum(1 for y in range(top, top + shown_h, 4) for x in range(px, px + pw, 4)
                 if pixel(a, x, y) != pixel(b, x, y))
    if differ == 0:
        fail("two screenshots a second apart show the same picture")
    bar_y = top + shown_h // 4
    first, last = pixel(b, px + pw // 28, bar_y), pixel(b, px + pw - pw // 28, bar_y)
    if not (min(first) > 150 and max(first) - min(first) < 40):
        fail("the first bar is %s, not grey" % (first,))
    if not (last[2] > 150 and last[0] < 90 and last[1] < 90):
        fail("the last bar is %s, not blue" % (last,))
    print("ok: the picture moves (%d samples differ) and shows the bars in place" % differ)
    # What the output played so far (it closes with the player, and the next opening's output
    # starts the file anew).
    frequency, samples = tone_frequency(sound)
    if abs(frequency - TONE_HZ) > TONE_HZ * 0.03:
        fail("the sound output holds %.0f Hz over %d samples, not the clip's %d Hz" %
             (frequency, samples, TONE_HZ))
    print("ok: the sound output holds the clip's tone (%.0f Hz over %.1f s)" %
          (frequency, samples / RATE))
    app.ask({"cmd": "png", "path": os.path.join(gallery, "video-window-desktop.png")})

    # The tablet's size: the display laid out from the window.
    display.xdo("windowsize", app.wid, 768, 1024)
    app.wait(lambda: view("bottomBar")[3][2] == 768 * app.scale(), "the player laid out 768 wide")
    app.settled("the player's layout")
    app.ask({"cmd": "png", "path": os.path.join(gallery, "video-window-768x1024.png")})
    px, py, pw, ph = view("imageView")[3]

    # A click on the picture hides the display and holds off the screen saver.
    if app.status().get("screen_saver") != "on":
        fail("the screen saver is off while the display shows")
    app.click((px, py, pw, ph))
    app.wait(lambda: alpha_of(app.tree(), "bottomBar") == 0 and
             app.status()["screen_saver"] == "off",
             "the display hidden and the screen saver held off")
    app.click((px, py, pw, ph))
    app.wait(lambda: alpha_of(app.tree(), "bottomBar") == 1 and
             app.status()["screen_saver"] == "on",
             "the display back with the screen saver")
    print("ok: a click hides the display and holds off the screen saver; another brings both back")

    # "OK" closes; the clip opened again goes on from where it was left.
    click("the OK button", outlet="doneButton")
    app.wait(closed, "the player closed by its OK button")
    if app.status().get("screen_saver") != "on":
        fail("the screen saver stays off after the player closed")
    open_clip("second opening")
    app.wait(lambda: elapsed() >= 0, "the elapsed time shown")
    if elapsed() < 2:
        fail("the second opening starts at %s, not where the first was left" % elapsed())
    print("ok: opened again, the clip goes on at %d s" % elapsed())

    # The system short of memory twice while playing: the buffer goes first, then the decoder,
    # and the player says so.
    app.ask({"cmd": "memorywarning"})
    app.ask({"cmd": "memorywarning"})
    # In the user's language, as every text of the alert.
    out_of_memory = "内存不足，已停止播放"
    app.wait(lambda: view(text=out_of_memory) and view(text="播放失败"), "the out-of-memory alert")
    click("the alert's Close", text="关闭")
    app.wait(lambda: not view(text=out_of_memory), "the alert closed")
    print("ok: two memory warnings end playing with the out-of-memory alert")
    app.key("Escape")
    app.wait(closed, "the player closed by Escape")
    print("ok: Escape closes the player")


if __name__ == "__main__":
    sys.exit(main())
