"""Windows shown as they are built: the window maps at once, its page joins it when it arrives.

The webview of such a window is added to the window only when its first page commits (a first
paint before that blocked the application's event loop; see src/platform/gtk/first_paint_gtk.cpp).
These tests hold a page back at the stand-in and check both halves: the window is on screen
while its page is still pending, and the page, once there, is shown in it.
"""

import harness
from conftest import wait_main_page, wait_main_window


def page_eval(standin, window, code, timeout=10):
    mark = standin.mark()
    standin.queue(window, "eval", code=code)
    return standin.wait_report(timeout, after=mark, kind="eval", window=window)["result"]


def wait_visibility(standin, window, expected, timeout=10):
    """The page's own document.visibilityState: "hidden" for a webview outside a mapped window,
    so also for one that never joined its window."""
    seen = []

    def check():
        seen.append(page_eval(standin, window, "document.visibilityState"))
        return seen[-1] == expected
    try:
        harness.wait_until(check, timeout, interval=0.2, what=f"{window} {expected}")
    except TimeoutError:
        raise AssertionError(f"the page in {window} stays {seen[-1]!r}, not {expected!r}")


def test_notification_overlay_maps_before_its_page_and_shows_it(desktop, standin):
    standin.delay("/desktop/notify", 3)
    try:
        mark = standin.mark()
        app = harness.App(desktop)
        overlay = desktop.window_by_label("notify", timeout=30)
        harness.wait_until(lambda: desktop.mapped(overlay), 20, what="the overlay mapped")
        # The request is being held: the window is mapped before its page exists.
        harness.wait_until(lambda: standin.requests("/desktop/notify", mark), 20,
                           what="the overlay's page request")
        assert not standin.reports(mark, kind="load", window="notify"), \
            "the overlay's page loaded before the test could see the window without it"
        standin.wait_report(30, after=mark, kind="load", window="notify", frame="top")
        wait_visibility(standin, "notify", "visible")
        assert desktop.mapped(overlay)
        # Meanwhile the rest of the start went on: splash, then the main window.
        wait_main_page(standin, app, mark)
        wait_main_window(desktop, app)
        assert app.running()
    finally:
        standin.delay("/desktop/notify", 0)


def test_each_window_shows_its_page_when_it_is_shown(desktop, standin):
    # Every service page arrives late and together; the splash covers the wait.
    paths = ("/me", "/desktop/quick-capture", "/desktop/task-preview", "/desktop/notify")
    for path in paths:
        standin.delay(path, 2)
    try:
        mark = standin.mark()
        app = harness.App(desktop)
        splash = harness.wait_until(lambda: desktop.labelled("splash"), 20,
                                    what="the splash window")[0]
        assert (splash["w"], splash["h"]) == (1280, 800)
        assert not standin.reports(mark, kind="load", page="/me", window="main")
        # Built hidden: their pages load out of sight. Shown at creation: in sight.
        for label in ("capture", "preview", "notify"):
            standin.wait_report(30, after=mark, kind="load", window=label, frame="top")
        for label, expected in (("capture", "hidden"), ("preview", "hidden"),
                                ("notify", "visible")):
            wait_visibility(standin, label, expected)
        wait_main_window(desktop, app)
        harness.wait_until(lambda: not desktop.labelled("splash"), 10, what="the splash to go")
        # The main window, shown by the splash finish, shows its page.
        wait_visibility(standin, "main", "visible")
        assert app.running()
    finally:
        for path in paths:
            standin.delay(path, 0)
