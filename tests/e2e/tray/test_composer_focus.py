"""The quick composer is built shown, at its first use: its page takes the keyboard focus, so the
user can type at once (its webview joins the window only when the page commits)."""

import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.dirname(_HERE))
import harness  # noqa: E402
from test_tray import QUICK, TITLES, session  # noqa: E402,F401  (session is a fixture)


def test_new_composer_page_has_the_keyboard_focus(session, standin):
    s = session()
    app = s.start("--autostart")
    mark = standin.mark()
    s.item.click(QUICK)
    window = harness.wait_until(
        lambda: [w for w in s.desktop.windows() if w["title"] == TITLES["quick"]], 30,
        what="the composer window")[0]
    standin.wait_report(30, after=mark, kind="load", window="quick", frame="top")
    harness.wait_until(lambda: s.desktop.active_window() == window["id"], 10,
                       what="the composer to be the active window")

    def focused():
        probe = standin.mark()
        standin.queue("quick", "eval", code="document.hasFocus()")
        return standin.wait_report(10, after=probe, kind="eval", window="quick")["result"] == "true"

    # The page asks itself: it has the focus only when its webview is the window's focus widget.
    harness.wait_until(focused, 10, interval=0.3, what="the composer page to have the focus")
    assert app.running(), app.stderr()
