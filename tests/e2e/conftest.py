"""Fixtures of the end-to-end tests. Run them through sandbox.py (CTest does), which provides
the stand-in service on a private loopback and the trusted test CA."""

import itertools
import json
import os
import shutil
import sys
import time

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(_HERE)), "tools", "stand-in-service"))
import harness  # noqa: E402

MAIN_TITLE = "quorvel"


def pytest_configure(config):
    config.addinivalue_line("markers", "wm(name): run the test under the named window manager")


@pytest.fixture(scope="session")
def standin():
    if "QUORVEL_STANDIN_DIR" not in os.environ:
        pytest.exit("run the end-to-end tests through tests/e2e/sandbox.py", returncode=2)
    return harness.StandIn()


@pytest.fixture(scope="session")
def binary():
    path = harness.default_binary()
    if not os.path.exists(path):
        pytest.fail(f"application binary missing: {path} (set QUORVEL_DESKTOP_BIN)")
    return path


def _artifacts_dir():
    d = os.environ.get("QUORVEL_E2E_ARTIFACTS")
    if d:
        os.makedirs(d, exist_ok=True)
    return d


@pytest.fixture
def desktop(request, standin):
    """A fresh desktop session and user home for one test."""
    marker = request.node.get_closest_marker("wm")
    wm = marker.args[0] if marker else os.environ.get("QUORVEL_E2E_WM", "metacity")
    d = harness.Desktop(wm=wm)
    yield d
    artifacts = _artifacts_dir()
    failed = getattr(request.node, "rep_call", None) is not None and request.node.rep_call.failed
    if artifacts and failed:
        name = request.node.name.replace("/", "_")
        try:
            d.screenshot(os.path.join(artifacts, f"{name}.png"))
        except Exception:
            pass
        for f in os.listdir(d.dir):
            if f.endswith((".stderr", ".log")):
                shutil.copy(os.path.join(d.dir, f), os.path.join(artifacts, f"{name}-{f}"))
    d.close()
    standin.delay("/me", 0)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


class AppSession:
    """One desktop with one run of the application whose main window shows its first page."""

    def __init__(self, standin):
        self.desktop = harness.Desktop()
        try:
            self.mark = standin.mark()
            self.app = harness.App(self.desktop)
            wait_main_page(standin, self.app, self.mark)
            self.main = wait_main_window(self.desktop, self.app)
        except BaseException:
            self.desktop.close()
            raise


@pytest.fixture(scope="module")
def app_session(standin):
    """An AppSession shared by the tests of a module."""
    s = AppSession(standin)
    yield s
    s.desktop.close()


# -- helpers shared by the test modules ----------------------------------------------------------


def main_titled(desktop):
    """Visible windows titled "quorvel": the splash and the main window."""
    return [w for w in desktop.windows() if w["title"] == MAIN_TITLE]


def wait_main_window(desktop, app, timeout=30):
    """Id of the visible main window (label "main", title "quorvel")."""
    def find():
        for w in desktop.labelled("main"):
            assert w["title"] == MAIN_TITLE, w
            return w["id"]
        return None
    try:
        return harness.wait_until(find, timeout, what="the main window")
    except TimeoutError as e:
        raise AssertionError(f"{e}; windows {desktop.windows()}; stderr:\n{app.stderr()}")


def wait_main_page(standin, app, after, page="/me", timeout=30):
    """The load report of a service page in the main window's top frame."""
    try:
        return standin.wait_report(timeout, after=after, kind="load", page=page, window="main",
                                   frame="top")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")


def current_address(standin, window, timeout=10):
    """The address the top page of `window` shows, as the page itself reports it."""
    mark = standin.mark()
    standin.queue(window, "eval", code="location.href")
    return standin.wait_report(timeout, after=mark, kind="eval", window=window)["result"]


def click_element(desktop, standin, window_id, label, element_id):
    """Clicks an element of the page in a window with the X server's pointer: a click of the
    user, unlike the page's own `element.click()`."""
    x, y, w, h = standin.element_rect(label, element_id)
    gx, gy, _gw, _gh = desktop.geometry(window_id)
    desktop.click(gx + x + w // 2, gy + y + h // 2)


def add_iframe(standin, window, src):
    """The page in `window` adds an iframe with `src` by script, with no user gesture."""
    code = ("var f = document.createElement('iframe'); f.src = %s; "
            "document.body.appendChild(f); 'added'" % json.dumps(src))
    mark = standin.mark()
    standin.queue(window, "eval", code=code)
    standin.wait_report(10, after=mark, kind="eval", window=window)


def wait_stderr_count(app, text, count, timeout=15):
    """Waits until the application's stderr holds `text` `count` times."""
    try:
        harness.wait_until(lambda: app.stderr().count(text) >= count, timeout,
                           what=f"{count} x {text!r} on stderr")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")


_round_trips = itertools.count(1)


def round_trip(standin, window="main", timeout=30):
    """Proves that the application has handled every event that reached it before this call,
    for checks that something did NOT happen. The page in `window` navigates to a page of the
    service; the application decides that navigation on its event loop, after everything
    queued before it, and the new page reports its load. Returns the page's address."""
    search = f"?round-trip={next(_round_trips)}"
    mark = standin.mark()
    standin.navigate(window, standin.url("/me" + search))
    standin.wait_report(timeout, after=mark, kind="load", page="/me", search=search,
                        window=window, frame="top")
    return standin.url("/me" + search)


def settle(seconds=1.0):
    time.sleep(seconds)
