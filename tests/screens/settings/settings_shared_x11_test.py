#!/usr/bin/env python3
"""The preferences are shared by the window and the commands run beside it. With the window
open (1366x768, a window manager, in a network namespace of its own), `brindlow settings` sets
the relay's host and the support address, as the Feedback alert tells users to; then two of the
window's own settings are switched by clicks in its Settings screen ("Confirm before receiving"
and the import of received media). The preferences file keeps all four: no writer puts back a
copy that drops what another one wrote. The window reads the command's value too: a value the
command changes is what the window's next write keeps.

usage: settings_shared_x11_test.py BRINDLOW WORK_DIR
"""
import json, os, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import Display, Namespace, Program, accepted_home, fail, prepare  # noqa: E402

DEVICE = "x11-shared-settings"


def stored(home):
    with open(os.path.join(home, "Library", "Preferences", "defaults.json")) as f:
        return json.load(f)


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work, tools=("Xvfb", "xdotool", "ip", "openbox"))
    if not home:
        return 0
    accepted_home(home, {"user.deviceId": DEVICE, "user.userName": "Alice", "user.userIcon": 1})

    def command(*args):
        done = subprocess.run([brindlow, "--home", home, "settings"] + list(args),
                              capture_output=True, text=True)
        if done.returncode != 0:
            fail("`settings %s` ended with %d: %s" % (" ".join(args), done.returncode,
                                                      done.stdout + done.stderr))

    with Namespace("bw-shared-settings") as ns, Display(1366, 768, wm=True) as display, \
            Program(display, ns.command(brindlow, "--home", home), work, "window") as app:
        app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
        app.settled()
        app.click(app.find("btnAvatar"))
        app.wait(lambda: "controller=BWSettingsController top" in app.tree(), "the settings screen")
        app.settled()

        # The commands, while the window holds its settings open.
        command("relay.server.host", "127.0.0.1:9")
        command("mail.support", "help@example.org")
        if stored(home).get("relay.server.host") != "127.0.0.1:9":
            fail("the command did not store the relay's host: %r" % stored(home))

        # Two switches of the window, by clicks.
        for outlet, key, want in (("switchConfirmReceive", "config.confirm.receive", True),
                                  ("switchAutoImport", "config.auto.import", False)):
            app.click(app.find(outlet))
            app.wait(lambda: stored(home).get(key) is want, "%s stored as %s" % (key, want))
        values = stored(home)
        for key, want in (("relay.server.host", "127.0.0.1:9"),
                          ("mail.support", "help@example.org"),
                          ("config.confirm.receive", True), ("config.auto.import", False),
                          ("user.userName", "Alice")):
            if values.get(key) != want:
                fail("after the window's writes %s is %r, not %r:\n%s" %
                     (key, values.get(key), want, json.dumps(values, indent=2)))

        # A command that changes one of the window's own settings: the window's next write
        # keeps it, as it keeps the others.
        command("config.confirm.receive", "false")
        app.click(app.find("switchAutoImport"))
        app.wait(lambda: stored(home).get("config.auto.import") is True, "the import stored on")
        values = stored(home)
        if values.get("config.confirm.receive") is not False or \
                values.get("relay.server.host") != "127.0.0.1:9":
            fail("the window's write undid the command's:\n%s" % json.dumps(values, indent=2))
        if app.close() != 0:
            fail("the window did not end well: %s" % app.output()[-2000:])
    print("OK: the command's settings and the window's two switches are all in the file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
