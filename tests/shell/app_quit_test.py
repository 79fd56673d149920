#!/usr/bin/env python3
"""Quitting the application while a denied write waits for its alert: the photo library cannot
be written (its folder is a plain file), a save left pending by an earlier run is taken up at
launch and reported denied, and the window shows the alert. Terminated then, the process ends
within 2 s, and the save is still pending in the database for the next start. Runs offscreen
in a network namespace of its own: nothing leaves the machine.

usage: app_quit_test.py BRINDLOW WORK_DIR
"""
import json, os, shutil, signal, socket, sqlite3, subprocess, sys, time

DENIED = "cannot write into the photo library"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def main():
    brindlow, work = sys.argv[1:3]
    if not shutil.which("ip"):
        print("SKIP: ip is not installed (scripts/setup installs it)")
        return 0
    if os.geteuid() != 0:
        print("SKIP: needs root for its network namespace")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(work, "home")
    control = os.path.join(work, "control.sock")
    library = os.path.join(work, "not-a-folder")
    open(library, "w").write("the photo library's place holds a file\n")
    photo = os.path.join(work, "photo.jpg")
    open(photo, "wb").write(b"\xff\xd8\xff\xe0 not much of a picture")
    ns = "bw-app-quit-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", LC_ALL="C.UTF-8", LANGUAGE="en",
               BRINDLOW_UI_CONTROL=control,
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    run = ["ip", "netns", "exec", ns, brindlow, "--home", home, "--photos", library]
    app = None
    try:
        # A first run makes the home and its database; its save table then gets a row, as a
        # run that ended with a save under way leaves it.
        first = subprocess.Popen(run, env=dict(env, BRINDLOW_UI_CONTROL=""),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        database = os.path.join(home, "Library", "Application Support", "brindlow.db")
        end = time.time() + 60
        while time.time() < end and not os.path.exists(database):
            if first.poll() is not None:
                fail("the first run ended: %s" % first.stdout.read())
            time.sleep(0.1)
        time.sleep(0.5)
        first.send_signal(signal.SIGTERM)
        first.wait(60)
        db = sqlite3.connect(database, timeout=30)
        db.execute("CREATE TABLE IF NOT EXISTS save (file_path TEXT PRIMARY KEY,album TEXT,"
                   "media_type INTEGER)")
        db.execute("INSERT INTO save (file_path, album, media_type) VALUES (?, ?, 1)",
                   (photo, "Trip"))
        db.commit()
        db.close()

        app = subprocess.Popen(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)

        def tree():
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(control)
            s.sendall(b'{"cmd": "dump"}\n')
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            return json.loads(data).get("tree", "")

        end = time.time() + 60
        shown = False
        while time.time() < end and not shown:
            if app.poll() is not None:
                fail("the program ended: %s" % app.stdout.read())
            try:
                shown = DENIED in tree()
            except OSError:
                pass
            time.sleep(0.1)
        if not shown:
            fail("the write-denied alert never showed")
        asked = time.monotonic()
        app.send_signal(signal.SIGTERM)
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end after SIGTERM")
        took = time.monotonic() - asked
        out = app.stdout.read()
        if code != 0:
            fail("the program ended with %d: %s" % (code, out))
        if took > 2.0:
            fail("the program took %.2f s to end after SIGTERM" % took)
        db = sqlite3.connect(database, timeout=30)
        rows = db.execute("SELECT file_path FROM save").fetchall()
        db.close()
        if (photo,) not in rows:
            fail("the pending save is gone: %s" % rows)
        print("PASS (ended %.2f s after SIGTERM)" % took)
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
        subprocess.run(["ip", "netns", "del", ns])


if __name__ == "__main__":
    sys.exit(main())
