#!/usr/bin/env python3
"""The feedback conversation in the application's real window under Xvfb, reached as a person
reaches it: from the main screen a click on the menu button, then on the menu's feedback
entry. Two typed lines and a click on Send reach a stand-in of the feedback service on the
namespace's loopback, and the new bubble shows. At the next start the service asks the stand-in
about the message, which answers with a reply: the menu shows its dot, and the conversation the
reply. The program and the stand-in run in a network namespace of their own (with a default
route, so that the program counts the network as the internet): nothing leaves the machine.

usage: feedback_x11_test.py BRINDLOW WORK_DIR
       feedback_x11_test.py --relay WORK_DIR   (the stand-in, run inside the namespace)
"""
import json, os, shutil, subprocess, sys, time, urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import (Display, Namespace, Program, accepted_home, fail, find_line,  # noqa: E402
                    frame_of, poll, prepare, subtree)

FIRST, SECOND = "Hello from the window", "second line"
REPLY = "Thanks, we read it"
ID = 4242


def relay(work):
    """The stand-in: a post is stored in WORK/sent.jsonl and answered with its new id; a
    question about that id is answered with a reply."""
    sent = os.path.join(work, "sent.jsonl")

    class Handler(BaseHTTPRequestHandler):
        def answer(self, value):
            body = json.dumps(value).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode(), keep_blank_values=True)
            content = form.get("content", [""])[0]
            with open(sent, "a") as f:
                f.write(json.dumps({"content": content}) + "\n")
            self.answer({"feedbackId": ID, "content": content})

        def do_GET(self):
            self.answer({"feedbackId": ID, "reply": REPLY, "replyDate": "2026-04-02T09:30:00"})

        def log_message(self, *args):
            pass

    server = HTTPServer(("127.0.0.1", 0), Handler)
    with open(os.path.join(work, "relay.port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(work, "relay.port.tmp"), os.path.join(work, "relay.port"))
    server.serve_forever()


def main():
    if sys.argv[1] == "--relay":
        relay(sys.argv[2])
        return 0
    brindlow, work = sys.argv[1:3]
    home = prepare(work)
    if not home:
        return 0
    stand_in = None
    try:
        with Namespace("bw-feedback-x11") as ns, Display() as display:
            ns.add_lan()
            if subprocess.run(ns.command("ip", "route", "add", "default", "dev", "bw0")).returncode:
                fail("cannot add the namespace's default route")
            stand_in = subprocess.Popen(ns.command(sys.executable, os.path.abspath(__file__),
                                                   "--relay", work))
            port_file = os.path.join(work, "relay.port")
            poll(lambda: os.path.exists(port_file), "the stand-in listening", 60)
            port = open(port_file).read().strip()
            accepted_home(home, {"relay.server.host": "127.0.0.1:" + port})

            with Program(display, ns.command(brindlow, "--home", home), work, "first") as app:
                send_feedback(app, work)
                code = app.close()
                if code != 0:
                    fail("the program ended with %d: %s" % (code, app.output()))
            with Program(display, ns.command(brindlow, "--home", home), work, "again") as app:
                read_reply(app)
                code = app.close()
                if code != 0:
                    fail("the program ended with %d: %s" % (code, app.output()))
    finally:
        if stand_in:
            stand_in.kill()
            stand_in.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def open_feedback(app, wait_for_dot=False):
    app.wait(lambda: "controller=BWMainController top" in app.tree(), "the main screen")
    app.settled("the main screen")
    if frame_of(find_line(app.tree(), "btnMenu"))[0] < 100:
        app.click(find_line(app.tree(), "btnMenu"))
    app.wait(lambda: find_line(app.tree(), "go_feedback"), "the menu's feedback entry")
    if wait_for_dot:
        app.wait(lambda: find_line(app.tree(), "imgNewFeedback"), "the menu's new-reply dot")
    app.settled("the menu")
    app.click(find_line(app.tree(), "go_feedback"))
    app.wait(lambda: "controller=BWFeedbackController top" in app.tree(), "the feedback screen")
    app.settled("the feedback screen")


def screen(app):
    """The feedback screen's part of the tree (the main screen has a Send button too)."""
    return subtree(app.tree(), "controller=BWFeedbackController")


def send_feedback(app, work):
    open_feedback(app)
    app.wait(lambda: find_line(screen(app), "lblFeedback", pattern="Hello! Tell us"),
             "the welcome bubble")
    app.click(find_line(screen(app), "txtFeedback"))
    app.wait(lambda: find_line(screen(app), "txtFeedback", pattern=r"\bfocused\b"),
             "the feedback text focused")
    app.display.xdo("type", "--delay", 60, FIRST)
    # Shift+Return starts the second line; Return sends, as the field's hint says.
    app.key("shift+Return")
    app.display.xdo("type", "--delay", 60, SECOND)
    app.wait(lambda: find_line(screen(app), "txtFeedback", pattern=SECOND), "the typed lines shown")
    app.settled("the input panel's growth")
    app.key("Return")
    sent = os.path.join(work, "sent.jsonl")
    poll(lambda: os.path.exists(sent) and os.path.getsize(sent) > 0, "the text at the stand-in", 60)
    with open(sent) as f:
        got = [json.loads(line)["content"] for line in f if line.strip()]
    if got != [FIRST + "\n" + SECOND]:
        fail("the stand-in received %r" % got)
    app.wait(lambda: find_line(screen(app), "lblFeedback", pattern=SECOND), "the sent bubble")
    app.wait(lambda: not find_line(screen(app), "txtFeedback", pattern=SECOND), "the text emptied")


def read_reply(app):
    open_feedback(app, wait_for_dot=True)
    app.wait(lambda: find_line(screen(app), "lblFeedback", pattern=REPLY), "the fetched reply")
    app.wait(lambda: find_line(screen(app), "lblDatetime", text="2026-04-02"), "its date")
    app.key("Escape")
    app.wait(lambda: "controller=BWFeedbackController" not in app.tree(), "Escape closed it")


if __name__ == "__main__":
    sys.exit(main())
