"""Shared set-up of the auxiliary window tests: a desktop with a window of another program
that has the focus, and the application with its main, capture, preview and notify pages
loaded."""

import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402

CAPTURE, PREVIEW, NOTIFY = "capture", "preview", "notify"
ADD_TASK_KEYS, PREVIEW_KEYS = "ctrl+shift+space", "ctrl+shift+y"
TASK_ID = "0f8fad5b-d9cb-469f-a165-70867728950e"


class Session:
    def __init__(self, desktop, standin, other=(100, 100, 1700, 950), app_env=None):
        self.desktop = desktop
        self.standin = standin
        self.other = desktop.test_window("other", *other)
        self.mark = standin.mark()
        self.app = harness.App(desktop, env=app_env)
        try:
            for label in ("main", CAPTURE, PREVIEW, NOTIFY):
                standin.wait_report(40, after=self.mark, kind="load", window=label, frame="top")
        except TimeoutError as e:
            raise AssertionError(f"{e}; stderr:\n{self.app.stderr()}")
        # The main window replaces the splash and takes the focus; only then is the stage set.
        wait_until(lambda: desktop.labelled("main") and not desktop.labelled("splash"), 30,
                   what="the main window in place of the splash")
        self.ids = {label: desktop.window_by_label(label) for label in (CAPTURE, PREVIEW, NOTIFY)}
        self.other.focus()

    def mapped(self, label):
        return self.desktop.mapped(self.ids[label])

    def focused(self, label):
        return self.desktop.focused_window() == self.ids[label]

    def wait_shown(self, label, focused=True, timeout=10):
        wid = self.ids[label]
        wait_until(lambda: self.desktop.mapped(wid), timeout, what=f"{label} to show")
        if focused:
            try:
                wait_until(lambda: self.focused(label), timeout, what=f"{label} to take the focus")
            except TimeoutError as e:
                raise AssertionError(f"{e}: focus on {self.desktop.focused_window()}, "
                                     f"{label} is {wid}")

    def wait_hidden(self, label, timeout=10):
        wid = self.ids[label]
        wait_until(lambda: not self.desktop.mapped(wid), timeout, what=f"{label} to hide")

    def geometry(self, label):
        return self.desktop.geometry(self.ids[label])

    def page_loads(self, label, after):
        return self.standin.reports(after, kind="load", window=label, frame="top")

    def address(self, label):
        mark = self.standin.mark()
        self.standin.queue(label, "eval", code="location.href")
        return self.standin.wait_report(10, after=mark, kind="eval", window=label)["result"]


def expected_capture(work_area):
    x, y, w, h = work_area
    return (x + (w - 540) // 2, y + h - 132 - 24, 540, 132)


def expected_preview(work_area, height=340):
    x, y, w, _h = work_area
    return (x + (w - 540) // 2, y + 80, 540, height)


def expected_notify(work_area):
    x, y, w, h = work_area
    return (x + w - 380 - 12, y + h - 116 - 12, 380, 116)
