"""Ctrl+Shift+Space already grabbed by another X client when the application starts: one log
line, and Ctrl+Shift+Y still works."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import ADD_TASK_KEYS, CAPTURE, PREVIEW, PREVIEW_KEYS, Session  # noqa: E402

LINE = "[quorvel] global shortcut unavailable: "


def test_taken_add_task_shortcut_is_logged_and_preview_shortcut_still_works(desktop, standin):
    grabber = desktop.hold_key_grab()
    session = Session(desktop, standin)
    lines = [line for line in session.app.stderr().splitlines() if line.startswith("[quorvel]")]
    assert len([line for line in lines if line.startswith(LINE)]) == 1, lines
    assert len(lines[0]) > len(LINE), "the line carries no error text"
    assert not any("task preview shortcut unavailable" in line for line in lines), lines

    desktop.key(PREVIEW_KEYS)
    session.wait_shown(PREVIEW)
    desktop.key(PREVIEW_KEYS)
    session.wait_hidden(PREVIEW)
    # The other client keeps the combination: the capture window does not come up.
    desktop.key(ADD_TASK_KEYS)
    time.sleep(1.5)
    assert not session.mapped(CAPTURE)
    assert grabber.poll() is None and session.app.running()
