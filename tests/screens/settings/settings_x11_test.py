#!/usr/bin/env python3
"""The settings screen in the application's real window under Xvfb, reached as a person reaches
it: a click on the avatar of the main screen's header. A name typed with an accented letter,
Done and back is the name the main screen shows and the one stored. Then the avatar panel, its
photo-library button, the first photo of the library, and in the avatar cropper a drag and a
Ctrl+wheel zoom: OK writes the avatar as a JPEG of 270 by 270 pixels. The program runs in a
network namespace of its own: nothing leaves the machine.

usage: settings_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, struct, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import Display, Namespace, Program, accepted_home, fail, png, prepare  # noqa: E402

DEVICE = "x11-settings-device"
NAME = "Zo\u00eb"


def jpeg_size(path):
    """(width, height) from the JPEG's frame header."""
    data = open(path, "rb").read()
    if data[:2] != b"\xff\xd8":
        fail("%s is no JPEG" % path)
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            fail("%s: broken marker at %d" % (path, pos))
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            return width, height
        pos += 2 + length
    fail("%s has no frame header" % path)


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work)
    if not home:
        return 0
    photos = os.path.join(work, "photos")
    accepted_home(home, {"user.deviceId": DEVICE, "user.userName": "Alice", "user.userIcon": 1})
    png(os.path.join(photos, "sunset.png"), (230, 120, 40), 900, 600)

    with Namespace("bw-settings-x11") as ns, Display(800, 1200) as display, \
            Program(display, ns.command(brindlow, "--home", home, "--photos", photos), work,
                    "settings") as app:
        app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
        app.settled()
        app.click(app.find("btnAvatar"))
        app.wait(lambda: "controller=BWSettingsController top" in app.tree(), "the settings screen")
        app.settled()

        # The name: everything selected and typed over, an accented letter too; Done, back.
        app.click(app.find("txtUserName"))
        app.wait(lambda: app.find("btnDone"), "the Done bar over the keyboard")
        app.key("ctrl+a")
        app.display.xdo("type", "--delay", 200, NAME)
        app.wait(lambda: app.find("txtUserName", text=NAME), "the typed name shown")
        app.click(app.find("btnDone"))
        app.wait(lambda: not app.find("btnDone"), "the Done bar gone")
        app.click(app.find("btnBack"))
        app.wait(lambda: "controller=BWMainController top" in app.tree(), "back on the main screen")
        app.wait(lambda: app.find("lblUserName", text=NAME), "the new name on the main screen")
        app.settled()

        # The avatar cropper by way of the panel and the photo library.
        app.click(app.find("btnAvatar"))
        app.wait(lambda: "controller=BWSettingsController top" in app.tree(), "settings again")
        app.settled()
        app.click(app.find("btnAvatar"))
        app.settled("the panel's opening")
        app.click(app.find("btnAlbum"))
        app.wait(lambda: "controller=BWImagePickerController" in app.tree(), "the photo library")
        app.settled()
        lines = app.tree().splitlines()
        at = next((i for i, l in enumerate(lines) if "outlet=pickerGrid" in l), None)
        if at is None:
            fail("no photo grid:\n" + app.tree())
        cell = next((l for l in lines[at + 1:] if l.lstrip().startswith("Button ")), None)
        if not cell:
            fail("no photo in the library grid:\n" + app.tree())
        app.click(cell)
        app.wait(lambda: "controller=BWCustomAvatarController top" in app.tree(), "the avatar cropper")
        app.settled()

        mask = app.find("customAvatarMask")
        x, y, w, h = mask
        app.move(x + w // 2, y + h // 2)
        app.display.xdo("mousedown", 1)
        for step in range(1, 9):
            app.display.xdo("mousemove", "--window", app.wid, x + w // 2 + 8 * step, y + h // 2 + 4 * step)
        app.display.xdo("mouseup", 1)
        app.settled("the drag")
        app.display.xdo("keydown", "ctrl")
        app.display.xdo("click", 4)
        app.display.xdo("keyup", "ctrl")
        app.settled("the zoom")
        app.click(app.find("btnOk"))
        app.wait(lambda: "controller=BWSettingsController top" in app.tree(), "back on settings")

        avatar = os.path.join(home, "Documents", "avatar", DEVICE + ".jpg")
        app.wait(lambda: os.path.exists(avatar), "the avatar file written")
        if jpeg_size(avatar) != (270, 270):
            fail("the avatar is %dx%d, not 270x270" % jpeg_size(avatar))
        app.close()
    with open(os.path.join(home, "Library", "Preferences", "defaults.json")) as f:
        stored = json.load(f).get("user.userName")
    if stored != NAME:
        fail("the stored name is %r, not %r" % (stored, NAME))
    print("OK: the name typed with an accent is stored; the cropped avatar is 270x270")
    return 0


if __name__ == "__main__":
    sys.exit(main())
