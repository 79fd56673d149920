#!/usr/bin/env python3
"""The help, vote and about screens in the application's real window under Xvfb, reached as a
person reaches them: from the main screen a click on the menu button, then a click on the
menu's entry; each screen closed leaves the main screen with the menu closed. In the help a
click on a question opens its answer, whose "This helped" closes it; the vote's switch shows
its answer in words and Submit closes the screen; the about screen shows the version and its
back button closes it. Every step waits for what the window shows, never for a time. Runs in
a network namespace of its own: nothing leaves the machine.

usage: info_x11_test.py BRINDLOW WORK_DIR
"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from x11app import accepted_home, fail, find_line, frame_of, prepare, run_app  # noqa: E402


def main():
    brindlow, work = sys.argv[1:3]
    home = prepare(work)
    if not home:
        return 0
    accepted_home(home)
    return run_app(brindlow, work, home, "bw-info-x11", info_checks)


def info_checks(app):
    def on_top(controller):
        return "controller=%s" % controller in app.tree()

    def click(outlet=None, text=None, pattern=None, what=""):
        app.settled(what)
        line = find_line(app.tree(), outlet, text, pattern)
        if not line:
            fail("%s: nothing to click:\n%s" % (what, app.tree()))
        app.click(line)

    def open_from_menu(entry, controller):
        app.wait(lambda: on_top("BWMainController"), "the main screen")
        app.settled("the main screen")
        # A screen the menu opened closed the menu with it: the main screen shows whole, its
        # menu button at the left, not at the right of a menu left open.
        if frame_of(find_line(app.tree(), "btnMenu"))[0] >= 100:
            fail("the menu stayed open over the main screen:\n" + app.tree())
        click("btnMenu", what="the menu button")
        app.wait(lambda: find_line(app.tree(), entry), "the menu's entry " + entry)
        click(entry, what="the menu's entry " + entry)
        # The screen the menu opened is the one keys and the window's title go to, not the
        # menu under it.
        app.wait(lambda: "controller=%s top" % controller in app.tree(), controller + " on top")

    # The help: a question, its answer, the answer's feedback closes it.
    open_from_menu("go_faq", "BWFaqViewController")
    click(pattern=r"TableViewCell outlet=qa_cell", what="the first question")
    app.wait(lambda: on_top("BWQuestionViewController"), "the answer shown")
    app.wait(lambda: "1. " in app.tree(), "the answer's numbered items")
    click("btnLike", what="This helped")
    app.wait(lambda: not on_top("BWQuestionViewController"), "the answer closed")
    app.key("Escape")
    app.wait(lambda: not on_top("BWFaqViewController"), "Escape closed the help")

    # The vote: a switch and its answer in words; Submit closes the screen.
    open_from_menu("go_vote", "BWVoteViewController")
    click("switchPassword", what="the password switch")
    app.wait(lambda: 'outlet=lblSwtichPasswordValue text="Yes"' in app.tree(), "the answer Yes")
    click("btnCommit", what="Submit")
    app.wait(lambda: not on_top("BWVoteViewController"), "Submit closed the vote")

    # About: the version, and back.
    open_from_menu("go_about", "BWAboutController")
    app.wait(lambda: find_line(app.tree(), "lblAppVersion", pattern=r'text="v \d'), "the version shown")
    click("btnBack", what="back")
    app.wait(lambda: not on_top("BWAboutController"), "back closed the about screen")


if __name__ == "__main__":
    sys.exit(main())
