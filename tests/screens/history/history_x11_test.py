#!/usr/bin/env python3
"""The transfer history in the application's real window under Xvfb, reached as a person reaches
it: from the main screen a click on the menu button, then a click on the menu's history entry.
The screen lists the home's records newest first under their day headings; a click on a row's
button opens its command panel, Escape closes the panel, and a second Escape goes back to the
main screen. The window's frame with the panel open is kept in the build tree's gallery. The
command line's `history` then writes a record's size as the window's row did. Runs in a network
namespace of its own: nothing leaves the machine.

usage: history_x11_test.py BRINDLOW WORK_DIR GALLERY_DIR
"""
import os, shutil, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import (Display, Namespace, Program, accepted_home, fail, history_database,  # noqa: E402
                    prepare, views)

LOCAL_DEVICE = "x11-local-device"
PEER_DEVICE = "x11-peer-device"

# (history id, direction 0 sent / 1 received, time, content type, name, status, error code,
# size in bytes)
RECORDS = [
    ("h1", 1, "2024-03-11 17:05:00", "music", "Morning song.mp3", 2, -1, 2048),
    ("h2", 1, "2024-03-12 09:30:00", "file", "Quarterly report.pdf", 3, 6, 2048),
    ("h3", 0, "2024-03-12 18:40:00", "photo", "Beach at dusk.jpg", 2, -1, 3000000),
]
# What the screen lists, top to bottom: "# day" for a heading.
EXPECTED = ["# 2024-03-12", "Beach at dusk.jpg", "Quarterly report.pdf", "# 2024-03-11",
            "Morning song.mp3"]


def fill_home(home):
    """The disclaimer accepted, a fixed identity, and the records with their items."""
    accepted_home(home, {"user.deviceId": LOCAL_DEVICE, "user.userName": "Alice",
                         "user.userIcon": 1})
    db = history_database(home)
    for hid, direction, when, kind, name, status, error, size in RECORDS:
        source = PEER_DEVICE if direction else LOCAL_DEVICE
        db.execute("INSERT INTO history (history_id, history_type, timestamp, device_id, "
                   "device_name, status, error_code, record_type, content_type, content_id) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                   (hid, direction, when, PEER_DEVICE, "Bob", status, error, kind, "c-" + hid))
        db.execute("INSERT INTO item (source_device_id, item_type, item_id, file_size, name, "
                   "item_exist) VALUES (?, ?, ?, ?, ?, 0)", (source, kind, "c-" + hid, size, name))
    db.commit()
    db.close()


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


def row_status(tree, title):
    """The text under a history row's title: its size, or the reason it failed."""
    cells = []  # per row: [indent, {outlet: text}]
    for indent, cls, outlet, text, frame in views(tree):
        if cells and cells[-1][0] is not None and indent <= cells[-1][0]:
            cells.append([None, {}])
        if cls in ("BWHistorySendCell", "BWHistoryReceiveCell"):
            cells.append([indent, {}])
        elif cells and cells[-1][0] is not None and outlet:
            cells[-1][1][outlet] = text
    return next((labels.get("lblStatus") for _, labels in cells if labels.get("lblTitle") == title),
                None)


def main():
    brindlow, work, gallery = sys.argv[1:4]
    home = prepare(work)
    if not home:
        return 0
    os.makedirs(gallery, exist_ok=True)
    fill_home(home)
    try:
        with Namespace("bw-history-x11") as ns, Display() as display:
            app = Program(display, ns.command(brindlow, "--home", home), work, "app")
            with app:
                shown = history_checks(app, gallery)
                code = app.close()
                if code != 0:
                    fail("the program ended with %d: %s" % (code, app.output()))
            # The command line writes the record's size as the window did.
            listed = subprocess.run(ns.command(brindlow, "--home", home, "history"),
                                    capture_output=True, text=True, timeout=60)
            line = next((l for l in listed.stdout.splitlines() if "Beach at dusk.jpg" in l), "")
            if listed.returncode != 0 or shown != "3.0 MB" or "  3.0 MB  " not in line:
                fail("one size, two texts: the window's row says %r, the command line %r (%d)"
                     % (shown, line, listed.returncode))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def history_checks(app, gallery):
    def find(outlet):
        return next((v for v in views(app.tree()) if v[2] == outlet), None)

    def click(outlet, what):
        """A click in the middle of the view where it rests now."""
        app.settled(what + ": the screen")
        view = find(outlet)
        if not view:
            fail("%s: no view %s on screen:\n%s" % (what, outlet, app.tree()))
        app.click(view[4])

    app.wait(lambda: find("btnMenu"), "the main screen shown")
    # The menu, then its history entry once the menu has slid in.
    click("btnMenu", "the menu button")
    app.wait(lambda: find("go_history") and find("go_history")[4][0] >= 0, "the menu's history entry shown")
    click("go_history", "the menu's history entry")
    rows = []

    def listed():
        nonlocal rows
        t = app.tree()
        rows = history_rows(t)
        return rows == EXPECTED and "outlet=loadingCell" not in t
    app.wait(listed, "the history listed")
    print("listed:", rows)
    shown = row_status(app.tree(), "Beach at dusk.jpg")

    # A click on a record's button opens its panel.
    click("actionButton", "a row's button")
    app.wait(lambda: find("commandPanel") and find("commandPanelOutside"), "the command panel opened")
    app.settled("the panel's opening")
    shot = os.path.join(gallery, "history-x11-window.png")
    if not app.ask({"cmd": "png", "path": shot}).get("ok") or os.path.getsize(shot) < 1000:
        fail("the window's frame was not written")
    app.key("Escape")
    app.wait(lambda: not find("commandPanel"), "Escape closes the panel")
    if history_rows(app.tree()) != EXPECTED:
        fail("closing the panel changed the list: %s" % history_rows(app.tree()))
    app.key("Escape")
    app.wait(lambda: not history_rows(app.tree()) and find("btnMenu"), "Escape goes back to the main screen")
    return shown


if __name__ == "__main__":
    sys.exit(main())
