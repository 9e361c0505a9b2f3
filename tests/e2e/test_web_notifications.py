"""Web notifications: a page of the service in a window's top frame may show them, through the
desktop's notification daemon (dunst here); activating one brings its window to the front and
fires the page's click event. Pages of other origins are denied, and so are location requests."""

import json
import subprocess

import pytest

import harness
from conftest import click_element, round_trip


@pytest.fixture(scope="module")
def session(app_session):
    return app_session.desktop, app_session.app, app_session.main


def _ask(standin, window, code, kind, timeout=15):
    """Runs `code` (which must end by reporting `kind` with a field "result") in the top page
    of `window`; the report."""
    mark = standin.mark()
    standin.queue(window, "eval", code=code + "; 'asked'")
    return standin.wait_report(timeout, after=mark, kind=kind)


def _report_js(kind, value):
    return ("fetch('/__report?' + new URLSearchParams({kind: %s, result: String(%s)}), "
            "{cache: 'no-store'})" % (json.dumps(kind), value))


REQUEST = ("Notification.requestPermission().then(function (p) { %s; })"
           % _report_js("permission", "p"))


def _ask_on_a_click(desktop, standin, main, window):
    """The page in `window` asks for notifications from a button the user clicks (WebKit
    answers "denied" by itself to a request made without a gesture); its answer."""
    add = ("var b = document.createElement('button'); b.id = 'ask-notifications';"
           " b.textContent = 'notify me'; b.onclick = function () { %s; };"
           " document.body.insertBefore(b, document.body.firstChild); 'added'" % REQUEST)
    mark = standin.mark()
    standin.queue(window, "eval", code=add)
    standin.wait_report(10, after=mark, kind="eval", window=window)
    click_element(desktop, standin, main, window, "ask-notifications")
    return standin.wait_report(15, after=mark, kind="permission")["result"]


def _displayed(desktop):
    r = desktop.run(["dunstctl", "count", "displayed"], check=False)
    return int(r.stdout.strip() or 0) if r.returncode == 0 else 0


def test_a_service_notification_reaches_the_desktop_and_its_activation_fronts_the_window(
        session, standin):
    desktop, app, main = session
    assert _ask_on_a_click(desktop, standin, main, "main") == "granted"
    desktop.run(["dunstctl", "close-all"], check=False)
    harness.wait_until(lambda: _displayed(desktop) == 0, 10, what="no notification displayed")
    # Another window takes the front: the main window is minimised.
    desktop.run(["xdotool", "windowminimize", "--sync", str(main)])
    harness.wait_until(lambda: desktop.active_window() != main, 10, what="main not active")
    show = ("var n = new Notification('quorvel web notification', {body: 'sent by <b>the</b> service'});"
            " n.onclick = function () { %s; }" % _report_js("notification-click", "'clicked'"))
    mark = standin.mark()
    standin.queue("main", "eval", code=show + "; 'shown'")
    standin.wait_report(10, after=mark, kind="eval", window="main")
    harness.wait_until(lambda: _displayed(desktop) == 1, 15, what="the notification on screen")
    # The user activates it (dunst sends ActionInvoked with the default action).
    desktop.run(["dunstctl", "action", "0"])
    standin.wait_report(15, after=mark, kind="notification-click")
    harness.wait_until(lambda: desktop.active_window() == main, 15, what="main window in front")
    # dunst reads markup in bodies (it says so with "body-markup") and keeps a body as it
    # arrived: the page's tags reach it escaped, as text.
    shown = [n for n in desktop.notifications() if n[0] == "quorvel web notification"]
    assert shown == [("quorvel web notification", "sent by &lt;b&gt;the&lt;/b&gt; service")]


def test_another_origins_page_is_denied(session, standin):
    desktop, app, main = session
    # A subdomain of the service host is an origin of its own; the page has no desktop globals,
    # so its window is addressed as "none".
    mark = standin.mark()
    standin.navigate("main", standin.url("/me", host="a.localhost"))
    standin.wait_report(20, after=mark, kind="load", page="/me", frame="top", window="none")
    try:
        assert _ask_on_a_click(desktop, standin, main, "none") == "denied"
        mark = standin.mark()
        standin.queue("none", "eval", code="String(Notification.permission)")
        assert standin.wait_report(10, after=mark, kind="eval", window="none")["result"] == "denied"
    finally:
        mark = standin.mark()
        standin.navigate("none", standin.url("/me"))
        standin.wait_report(20, after=mark, kind="load", page="/me", frame="top", window="main")


def test_location_is_denied_to_the_service_too(session, standin):
    desktop, app, main = session
    ask = ("navigator.geolocation.getCurrentPosition(function () { %s; }, "
           "function (e) { %s; })" % (_report_js("location", "'position'"),
                                      _report_js("location", "'error ' + e.code")))
    # Code 1 is PERMISSION_DENIED: the request was asked and refused.
    assert _ask(standin, "main", ask, "location")["result"] == "error 1"
    round_trip(standin)
