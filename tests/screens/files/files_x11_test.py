#!/usr/bin/env python3
"""The received-files browser in the application's real window under Xvfb, reached as a person
reaches it: from the main screen a click on the file-manager control. The browser lists the
received files; the left button held on a row opens its entry sheet once the press is long
enough, the right button opens it at once, and a click on "Delete" removes the row and the file.
A click on a text file hands it, byte for byte as it was (UTF-8 or GBK), to the desktop's
program (a stand-in xdg-open); one that no program takes says so in a toast naming it. The back
button leads to the main screen again. Runs in a network namespace of its own: nothing leaves
the machine.

usage: files_x11_test.py BRINDLOW WORK_DIR
"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import x11app  # noqa: E402

FILES = ["b-notes.txt", "a-report.pdf", "c-song.mp3"]


def row_titles(tree):
    """The titles of the browser's rows, top to bottom."""
    rows = []
    cell = None  # (indent, y) of the row being read
    for indent, cls, outlet, text, frame in x11app.views(tree):
        if cell and indent <= cell[0]:
            cell = None
        if cls in ("BWPickFileCell", "BWPickFolderCell"):
            cell = (indent, frame[1])
        elif cell and outlet == "lblTitle":
            rows.append((cell[1], text))
    return [title for _, title in sorted(rows)]


def desktop_stand_in(work):
    """The environment of a desktop whose program for text is a stand-in: xdg-open records
    what it is given and refuses a file named "refused" as xdg-open does when no program
    takes a file (a non-zero exit). No session bus: the opener goes to xdg-open."""
    bin_dir = os.path.join(work, "bin")
    apps = os.path.join(work, "data", "applications")
    config = os.path.join(work, "config")
    for folder in (bin_dir, apps, config):
        os.makedirs(folder, exist_ok=True)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write('#!/bin/sh\ncase "$1" in *refused*) exit 3;; esac\n'
                'printf \'%%s\\n\' "$1" >> \'%s\'\n' % os.path.join(work, "opened.txt"))
    os.chmod(opener, 0o755)
    with open(os.path.join(apps, "stand-in-editor.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in editor\nExec=true %f\n"
                "MimeType=text/plain;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=stand-in-editor.desktop\n")
    return {"PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CONFIG_HOME": config,
            "DBUS_SESSION_BUS_ADDRESS": "", "XDG_RUNTIME_DIR": ""}


def main():
    brindlow, work = sys.argv[1:3]
    home = x11app.prepare(work)
    if not home:
        return 0
    x11app.accepted_home(home)
    received = os.path.join(home, "Documents", "Received")
    os.makedirs(os.path.join(received, "folder"))
    for name in FILES:
        with open(os.path.join(received, name), "w") as f:
            f.write("bytes of " + name)

    texts = {"d-utf8.txt": "plain UTF-8 notes, 25 b.\n".encode(),
             "e-gbk.txt": b"\xc4\xe3\xba\xc3", "f-refused.txt": b"no program takes me\n"}
    for name, data in texts.items():
        with open(os.path.join(received, name), "wb") as f:
            f.write(data)
    env = desktop_stand_in(work)

    with x11app.Namespace("bw-files-x11") as ns, x11app.Display() as display:
        with x11app.Program(display, ns.command(brindlow, "--home", home), work, "brindlow",
                            env=env) as app:
            app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
            # The tool bar's file-manager control (the header's invitation shares its outlet).
            app.click(app.find(outlet="btnInvite", pattern=r"image=ic_main_file"))

            def on_disk():
                """The folder as the browser lists it: folders first, then files, by name."""
                names = [n for n in os.listdir(received) if not n.startswith(".")]
                folders = sorted((n for n in names if os.path.isdir(os.path.join(received, n))),
                                 key=str.lower)
                return folders + sorted((n for n in names if n not in folders), key=str.lower)

            app.wait(lambda: row_titles(app.tree()) == on_disk() and "folder" in on_disk(),
                     "the received files listed")

            def sheet_shown():
                tree = app.tree()
                return x11app.find(tree, text="Delete") and x11app.find(tree, text="Cancel")

            # The left button held: the sheet comes while it is still down.
            x, y = x11app.middle(app.find(outlet="lblTitle", text="a-report.pdf"))
            app.move(x, y)
            display.xdo("mousedown", 1)
            app.wait(lambda: sheet_shown(), "the sheet opened by a held press")
            display.xdo("mouseup", 1)
            app.click(app.find(text="Cancel"))
            app.wait(lambda: not app.find(text="Cancel"), "the sheet closed")

            # The right button: the sheet at once; Delete removes row and file.
            app.click(app.find(outlet="lblTitle", text="b-notes.txt"), button=3)
            app.wait(lambda: sheet_shown(), "the sheet opened by the right button")
            app.click(app.find(text="Delete"))
            app.wait(lambda: "b-notes.txt" not in row_titles(app.tree()) and
                     row_titles(app.tree()) == on_disk(), "the deleted row gone")
            if os.path.exists(os.path.join(received, "b-notes.txt")):
                x11app.fail("the deleted file is still on disk")
            for name in ("a-report.pdf", "c-song.mp3"):
                if not os.path.exists(os.path.join(received, name)):
                    x11app.fail("%s went with the deleted one" % name)

            opened = os.path.join(work, "opened.txt")
            for name in ("d-utf8.txt", "e-gbk.txt"):
                path = os.path.join(received, name)
                app.click(app.find(outlet="lblTitle", text=name))
                x11app.poll(lambda: os.path.exists(opened) and path in open(opened).read(),
                            "%s handed to the desktop's program" % name, 60)
                with open(path, "rb") as f:
                    if f.read() != texts[name]:
                        x11app.fail("opening %s changed it" % name)
            app.click(app.find(outlet="lblTitle", text="f-refused.txt"))
            app.wait(lambda: app.find(text="No program on this computer opens \u201cf-refused.txt\u201d."),
                     "the toast naming the file no program took")

            app.click(app.find("btnBack"))
            app.wait(lambda: "controller=BWMainController top" in app.tree(),
                     "back on the main screen")
            if app.close() != 0:
                x11app.fail("the program did not end cleanly:\n" + app.output()[-2000:])
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
