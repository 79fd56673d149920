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
import os, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import Display, Namespace, Program, fail, frame_of, prepare  # noqa: E402


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work, ("Xvfb", "xdotool", "xlogo", "xprop", "xwininfo", "ip"))
    if not home:
        return 0
    doc = os.path.join(work, "report.txt")
    open(doc, "w").write("a document\n")
    with Namespace("bw-app-x11") as ns, Display() as display:
        # A LAN of the namespace's own: sharing starts only on a local network.
        ns.add_lan()
        run = ns.command(brindlow, "--home", home)
        app = Program(display, run, work, "app", {"LANGUAGE": "zh-Hans", "BRINDLOW_SCALE": "2"})
        with app:
            scan_seen = window_checks(app, ns, run, doc)
            # Ending the window: the program stops sharing and ends with 0.
            code = app.close()
            if code != 0:
                fail("the program ended with %d: %s" % (code, app.output()))
            if scan_seen is None:
                fail("the second open's file never reached the scan screen: %s" % app.output())
    print("PASS")
    return 0


def window_checks(app, ns, run, doc):
    tree, wait_for, xdo, wid, env = app.tree, app.wait, app.display.xdo, app.wid, app.env
    wait_for(lambda: "BWMainController" in tree() or "btnMenu" in tree(), "main screen shown")
    # The moment the main screen was first drawn is told (the start-up benchmark reads it).
    wait_for(lambda: int(app.status().get("main_first_frame_ns", "0")) > 0,
             "the main screen's first frame told")

    def menu_line():
        return next(l for l in tree().splitlines() if "btnMenu" in l)

    closed_line = menu_line()
    # The menu button (top left of the title bar).
    app.click(closed_line)
    wait_for(lambda: menu_line() != closed_line, "menu opened by a click")
    app.key("Escape")
    wait_for(lambda: menu_line() == closed_line, "Escape closes the menu")
    # A swipe from the left edge.
    app.move(4, 600)
    xdo("mousedown", 1)
    for x in range(20, 400, 40):
        xdo("mousemove", "--window", wid, x, 600)
        time.sleep(0.02)
    xdo("mouseup", 1)
    wait_for(lambda: menu_line() != closed_line, "menu opened by a swipe")
    app.key("Escape")
    wait_for(lambda: menu_line() == closed_line, "Escape closes it again")

    # Receive starts sharing: the control port listens in the namespace; Escape goes back to
    # the main screen, which stops it.
    def listening():
        tcp = subprocess.run(ns.command("cat", "/proc/net/tcp"), capture_output=True,
                             text=True).stdout
        return any(l.split()[1].endswith(":D7F3") and l.split()[3] == "0A"
                   for l in tcp.splitlines()[1:])
    app.click(next(l for l in tree().splitlines() if "btnReceive" in l and frame_of(l)))
    # The waiting screen's radar (the tree names views by their outlets).
    wait_for(lambda: "outlet=radarView" in tree(), "the waiting screen shown by a click on Receive")
    wait_for(listening, "sharing started (TCP 55283 listening)")
    app.key("Escape")
    wait_for(lambda: "outlet=radarView" not in tree(), "Escape returns to the main screen")
    wait_for(lambda: not listening(), "sharing stopped on the main screen")
    # Another window covers it, then it is minimised as a window manager does it (marked
    # hidden, unmapped); the X server here has no window manager of its own.
    cover = subprocess.Popen(["xlogo", "-geometry", "700x1100+0+0"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def top_level():
        # Top-level windows, the topmost first.
        listing = app.display.run("xwininfo", "-root", "-children")
        return [l.split()[0] for l in listing.splitlines() if l.strip().startswith("0x") and '"' in l]

    def map_state():
        info = app.display.run("xwininfo", "-id", wid, check=False)
        return next((l.split(":", 1)[1].strip() for l in info.splitlines() if "Map State" in l), "")
    try:
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"],
                                        env=env, capture_output=True).returncode == 0,
                 "the covering window shown")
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
        if "11 bytes" not in summary:
            fail("the scan screen came up without the opened file: %s" % summary)
        return scan_seen
    finally:
        cover.kill()
        cover.wait(5)


if __name__ == "__main__":
    sys.exit(main())
