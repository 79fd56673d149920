#!/usr/bin/env python3
"""The application's window in a real X server (Xvfb), driven as a person would with xdotool:
`brindlow` opens the main screen; a click on the menu button and a swipe from the left edge
open the side menu, Escape closes it; a click on Receive starts sharing (the control port
55283 listens in the namespace) and Escape returns to the main screen, which stops it; a second
`brindlow open FILE` hands its file to the running window, which comes back from minimised and
above a window that covered it, shows the scan screen with that file, and ends with 0; ending
the window (as the window manager's close or Ctrl-C do) ends the process with 0. Runs inside a
network namespace of its own (a dummy LAN, so that sharing can start): nothing leaves the
machine.

usage: app_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, shutil, socket, subprocess, sys, time

def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)

def main():
    brindlow, work = sys.argv[1:3]
    for tool in ("Xvfb", "xdotool", "xlogo", "xprop", "xwininfo", "ip"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup installs it)" % tool)
            return 0
    if os.geteuid() != 0:
        print("SKIP: needs root for its network namespace")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(work, "home")
    control = os.path.join(work, "control.sock")
    doc = os.path.join(work, "report.txt")
    open(doc, "w").write("a document\n")
    ns = "bw-app-x11-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    # A LAN of the namespace's own: sharing starts only on a local network.
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "add", "bw0", "type", "veth", "peer", "name", "bw1"],
                ["ip", "addr", "add", "10.213.0.2/24", "dev", "bw0"], ["ip", "link", "set", "bw0", "up"],
                ["ip", "link", "set", "bw1", "up"]):
        if subprocess.run(["ip", "netns", "exec", ns] + cmd).returncode != 0:
            subprocess.run(["ip", "netns", "del", ns])
            fail("cannot set up the namespace's LAN: %s" % " ".join(cmd))
    display = next(n for n in range(141, 190) if not os.path.exists("/tmp/.X%d-lock" % n))
    # The window system's libraries that SDL loads at run time leak at exit from frames that can
    # no longer be named once unloaded; the shell's own code runs under LeakSanitizer in
    # shell_tests.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8",
               LANGUAGE="zh-Hans", BRINDLOW_UI_CONTROL=control, BRINDLOW_SCALE="2",
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "800x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    scan_seen = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.05)
        run = ["ip", "netns", "exec", ns, brindlow, "--home", home]
        app = subprocess.Popen(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        def ask(request):
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(control)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            return json.loads(data)
        def tree():
            return ask({"cmd": "dump"}).get("tree", "")
        def wait_for(pred, what, timeout=20):
            end = time.time() + timeout
            while time.time() < end:
                if app.poll() is not None:
                    fail("%s: the program ended: %s" % (what, app.stdout.read()))
                try:
                    if pred():
                        return
                except OSError:
                    pass
                time.sleep(0.1)
            fail(what + " did not happen")
        wait_for(lambda: "BWMainController" in tree() or "btnMenu" in tree(), "main screen shown")
        # The moment the main screen was first drawn is told (the start-up benchmark reads it).
        wait_for(lambda: int(ask({"cmd": "status"}).get("main_first_frame_ns", "0")) > 0,
                 "the main screen's first frame told")
        def menu_open():
            line = next(l for l in tree().splitlines() if "btnMenu" in l)
            return " x=0 " not in line and "(0," not in line
        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True)
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Brindlow"], env=env,
                             capture_output=True, text=True, check=True, timeout=15).stdout.split()[0]
        closed_line = next(l for l in tree().splitlines() if "btnMenu" in l)
        # The menu button (top left of the title bar), at its centre in window pixels.
        x, y, w, h = (int(v) for v in closed_line.split(" frame=")[1].split()[0].split(","))
        xdo("mousemove", "--window", wid, x + w // 2, y + h // 2); xdo("click", 1)
        wait_for(lambda: next(l for l in tree().splitlines() if "btnMenu" in l) != closed_line, "menu opened by a click")
        xdo("key", "Escape")
        wait_for(lambda: next(l for l in tree().splitlines() if "btnMenu" in l) == closed_line, "Escape closes the menu")
        # A swipe from the left edge.
        xdo("mousemove", "--window", wid, 4, 600); xdo("mousedown", 1)
        for x in range(20, 400, 40):
            xdo("mousemove", "--window", wid, x, 600); time.sleep(0.02)
        xdo("mouseup", 1)
        wait_for(lambda: next(l for l in tree().splitlines() if "btnMenu" in l) != closed_line, "menu opened by a swipe")
        xdo("key", "Escape")
        wait_for(lambda: next(l for l in tree().splitlines() if "btnMenu" in l) == closed_line, "Escape closes it again")
        # Receive starts sharing: the control port listens in the namespace; Escape goes back
        # to the main screen, which stops it.
        def listening():
            tcp = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/tcp"], capture_output=True,
                                 text=True).stdout
            return any(l.split()[1].endswith(":D7F3") and l.split()[3] == "0A" for l in tcp.splitlines()[1:])
        line = next(l for l in tree().splitlines() if "btnReceive" in l)
        x, y, w, h = [float(v) for v in line.split("frame=")[1].split()[0].split(",")]
        xdo("mousemove", "--window", wid, int(x + w / 2), int(y + h / 2)); xdo("click", 1)
        # The waiting screen's radar (the tree names views by their outlets).
        wait_for(lambda: "outlet=radarView" in tree(), "the waiting screen shown by a click on Receive")
        wait_for(listening, "sharing started (TCP 55283 listening)")
        xdo("key", "Escape")
        wait_for(lambda: "outlet=radarView" not in tree(), "Escape returns to the main screen")
        wait_for(lambda: not listening(), "sharing stopped on the main screen")
        # Another window covers it, then it is minimised as a window manager does it (marked
        # hidden, unmapped); the X server here has no window manager of its own.
        cover = subprocess.Popen(["xlogo", "-geometry", "700x1100+0+0"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def top_level():
            # Top-level windows, the topmost first.
            listing = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                                     text=True, check=True).stdout
            return [l.split()[0] for l in listing.splitlines() if l.strip().startswith("0x") and '"' in l]
        def map_state():
            info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
            return next((l.split(":", 1)[1].strip() for l in info.splitlines() if "Map State" in l), "")
        try:
            wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], env=env,
                                            capture_output=True).returncode == 0, "the covering window shown")
            subprocess.run(["xprop", "-id", wid, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                            "_NET_WM_STATE_HIDDEN"], env=env, check=True)
            xdo("windowunmap", wid)
            wait_for(lambda: map_state() == "IsUnMapped", "the window minimised")
            # A second start for the same home hands its file over and ends with 0...
            second = subprocess.run(run + ["open", doc], env=dict(env, BRINDLOW_UI_CONTROL=""),
                                    capture_output=True, text=True, timeout=30)
            if second.returncode != 0:
                fail("second open ended with %d: %s" % (second.returncode, second.stdout + second.stderr))
            # ...and the running window comes back, above the one that covered it.
            wait_for(lambda: map_state() == "IsViewable", "the window shown again after the second open")
            wait_for(lambda: top_level() and int(top_level()[0], 16) == int(wid),
                     "the window raised above the others after the second open")
            # The scan screen comes up with the file: one item of its 11 bytes.
            wait_for(lambda: "outlet=scanUsersView" in tree(), "the scan screen shown for the opened file")
            scan_seen = tree()
            summary = next((l for l in scan_seen.splitlines() if "lblSelectedInfo" in l), "")
            if "11 B" not in summary:
                fail("the scan screen came up without the opened file: %s" % summary)
        finally:
            cover.kill()
            cover.wait(5)
        # Ending the window: the program stops sharing and ends with 0.
        app.terminate()
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end")
        out = app.stdout.read()
        if code != 0:
            fail("the program ended with %d: %s" % (code, out))
        if scan_seen is None:
            fail("the second open's file never reached the scan screen: %s" % out)
        print("PASS")
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
        xvfb.terminate()
        xvfb.wait(5)
        subprocess.run(["ip", "netns", "del", ns])

if __name__ == "__main__":
    sys.exit(main())
