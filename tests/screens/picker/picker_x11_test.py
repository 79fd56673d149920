#!/usr/bin/env python3
"""The media picker in the application's window under a real X server (Xvfb), reached as a person
reaches it: a click on Send on the main screen opens it on the photo page; a click on a photo
selects it and the badge shows 1; the right button on another photo (a long press) opens the
photo viewer on it, whose select button, once Escape is back in the picker, makes the badge 2;
Tab brings the focus ring to the photo grid, and Right and Space select the third photo (the
badge shows 1: the roll, whole, is one album); a click on a tab shows that page; Next brings the
scan screen with the photos (the whole roll, one album), and Escape comes back from it to the
picker; Escape goes back to the main screen; ending the window ends the process with 0. Runs
inside a network namespace of its own (sending starts when the picker opens): nothing leaves the
machine.

usage: picker_x11_test.py BRINDLOW WORK_DIR
"""
import os, re, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import Display, Namespace, Program, fail, frame_of, png, prepare, subtree  # noqa: E402


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work)
    if not home:
        return 0
    photos = os.path.join(work, "photos")
    for i, rgb in enumerate([(220, 80, 60), (60, 160, 90), (50, 110, 210)]):
        png(os.path.join(photos, "p%d.png" % i), rgb)
    png(os.path.join(photos, "Trip", "t.png"), (230, 190, 50))
    os.makedirs(os.path.join(work, "music"))
    os.makedirs(os.path.join(work, "contacts"))
    # A file in Documents: the file page comes first and the picker opens on the photo page.
    os.makedirs(os.path.join(home, "Documents"))
    open(os.path.join(home, "Documents", "notes.txt"), "w").write("notes\n")
    with Namespace("bw-picker-x11") as ns, Display() as display:
        run = ns.command(brindlow, "--home", home, "--photos", photos,
                         "--music", os.path.join(work, "music"),
                         "--contacts", os.path.join(work, "contacts"))
        app = Program(display, run, work, "app", {"LANGUAGE": "zh-Hans"})
        with app:
            picker_checks(app)
            code = app.close()
            if code != 0:
                fail("the program ended with %d: %s" % (code, app.output()))
    print("PASS")
    return 0


def picker_checks(app):
    def on_screen(line):
        f = frame_of(line)
        return f and f[0] >= 0 and f[0] + f[2] <= 640 and f[1] >= 0 and f[1] + f[3] <= 1136

    def find(pattern):
        for line in app.tree().splitlines():
            if re.search(pattern, line) and on_screen(line):
                return line
        return None

    def in_viewer(pattern):
        # The first line matching under the viewer's own view (the picker has a title and a
        # select button of its own).
        for line in subtree(app.tree(), "controller=BWViewPhotoController").splitlines()[1:]:
            if re.search(pattern, line):
                return line
        return None

    wait_for, click = app.wait, app.click
    tree = app.tree
    wait_for(lambda: find(r"outlet=btnSend\b"), "the main screen with Send")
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
    app.key("Escape")
    wait_for(lambda: not find(r"BWViewPhotoController") and
             find(r'outlet=lblSelectedNumber text="2"'), "Escape back to the picker with the badge at 2")
    # The keyboard reaches the photos: Tab brings the focus ring to the photo grid, on the
    # roll's first photo (this desktop has no camera, so no camera tile comes before it; the
    # photo is the one not yet selected: the two above were the last in the tree, the
    # rightmost cells) and Space selects it.
    def focused():
        return next((l.strip() for l in tree().splitlines() if re.search(r" focused\b", l)), "")
    reached = False
    for _ in range(40):
        before = focused()
        app.key("Tab")
        # A Tab that comes while the viewer's screen is still leaving finds nothing to focus
        # and is lost, as a user's press would be: the next press tries again, and only a
        # keyboard that never reaches the grid fails.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (focused() and focused() != before):
            time.sleep(0.1)
        if re.search(r"CollectionView outlet=collectionView\b", focused()):
            reached = True
            break
    if not reached:
        fail("Tab never reaches the photo grid:\n" + tree())
    app.key("space")
    # The third photo makes the roll whole: it goes as one album, and the badge counts it as
    # the Selected sheet and the scan screen do.
    wait_for(lambda: find(r'outlet=lblSelectedNumber text="1"'),
             "Space selecting a third photo, the roll whole")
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
    app.key("Escape")
    wait_for(lambda: not find(r"outlet=scanUsersView\b") and find(r"outlet=btnNext\b"),
             "Escape back to the picker")
    app.key("Escape")
    wait_for(lambda: find(r"outlet=btnSend\b") and not find(r"BWMediaPickerController|BWPicker"),
             "Escape back to the main screen")


if __name__ == "__main__":
    sys.exit(main())
