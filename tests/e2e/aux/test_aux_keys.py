"""The quick capture window keeps only zoom and the clipboard of a browser tab's keys: Ctrl+plus
and Ctrl+0 zoom its page, while Ctrl+F, Ctrl+R, F5 and Ctrl+P stay with the page and open,
reload or print nothing."""

import json
import os
import sys

import pytest

from harness import wait_until

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import ADD_TASK_KEYS, CAPTURE, Session  # noqa: E402


@pytest.fixture
def session(desktop, standin):
    return Session(desktop, standin)


def evaluate(standin, code):
    mark = standin.mark()
    standin.queue(CAPTURE, "eval", code=code)
    return standin.wait_report(15, after=mark, kind="eval", window=CAPTURE)["result"]


def css_width(standin):
    mark = standin.mark()
    standin.queue(CAPTURE, "rects")
    return int(standin.wait_report(15, after=mark, kind="rects",
                                   window=CAPTURE)["inner"].split("x")[0])


def test_capture_zooms_and_leaves_the_other_keys_to_its_page(session, desktop, standin):
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)
    wait_until(lambda: evaluate(standin, "document.hasFocus()") == "true", 15,
               what="the capture page to have the keyboard")
    evaluate(standin, "window.__keys = []; document.addEventListener('keydown', function (e) {"
                      " window.__keys.push((e.ctrlKey ? 'C-' : '') + e.key); }, true); 'ok'")
    base = css_width(standin)
    mark = standin.mark()
    loads = len(session.page_loads(CAPTURE, mark))
    desktop.key("ctrl+f", "ctrl+r", "F5", "ctrl+p")
    # A zoom key after them: once the page sees its zoom, the window has had the keys before.
    desktop.key("ctrl+plus")
    wait_until(lambda: css_width(standin) < base, 15, what="the capture page to zoom in")
    keys = json.loads(evaluate(standin, "JSON.stringify(window.__keys)"))
    assert [k for k in keys if k not in ("C-Control", "C-Shift")] == ["C-f", "C-r", "F5", "C-p",
                                                                      "C-+"]
    # No find bar took the keyboard, no print dialog opened, nothing was loaded again.
    assert evaluate(standin, "document.hasFocus()") == "true"
    assert session.focused(CAPTURE)
    assert len(session.page_loads(CAPTURE, mark)) == loads
    assert not [r for r in standin.requests("/desktop/quick-capture", after=mark)]
    desktop.key("ctrl+0")
    wait_until(lambda: css_width(standin) == base, 15, what="the capture page back at 100 %")
