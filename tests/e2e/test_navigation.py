"""Outside links reach the user's handlers for what the user clicked, and nothing a page starts
by itself does; the main window stays on its page."""


import pytest

import harness
import stand_in
from conftest import add_iframe, click_element, current_address, round_trip, wait_stderr_count

REFUSED = "[quorvel] refused to open external URL without a user gesture: "


@pytest.fixture(scope="module")
def session(app_session):
    return app_session.desktop, app_session.app, app_session.main


def _wait_handled(desktop, before, timeout=10):
    return harness.wait_until(lambda: desktop.handled()[before:], timeout,
                              what="a recording handler to be called")


# A click of the user on an element of the service page: what the handler receives.
CLICKED = [
    ("mailto", ("mail", "mailto:someone@example.com?subject=hello")),
    ("tel", ("phone", "tel:+15550100")),
    # Only the standard fields reach the mail client.
    ("mailto-attach", ("mail", "mailto:someone@example.com?subject=hello&body=hi")),
    # Never a fragment: what follows "#" reaches nobody.
    ("mailto-fragment", ("mail", "mailto:someone@example.com?subject=hello")),
    # The service's sign-in button navigates by script in its click handler.
    ("sign-in", ("browser", stand_in.GOOGLE_AUTH)),
    ("sign-in-redirect", ("browser", stand_in.GOOGLE_AUTH)),
]


@pytest.mark.parametrize("element, expected", CLICKED, ids=[c[0] for c in CLICKED])
def test_a_click_hands_over(session, standin, element, expected):
    desktop, _app, main = session
    home = current_address(standin, "main")
    before = len(desktop.handled())
    mark = standin.mark()
    click_element(desktop, standin, main, "main", element)
    assert _wait_handled(desktop, before) == [expected]
    assert standin.requests("/auth/desktop-oauth", mark) == [], "the start page was loaded"
    assert current_address(standin, "main") == home


# An iframe the page adds by itself: the refusal's line names the scheme that was not opened.
# (Sign-in starts from frames: test_sign_in.py.)
FRAMED = [
    ("mailto", "mailto:someone@example.com?attach=/etc/passwd", "mailto"),
    ("tel", "tel:+15550100", "tel"),
]


@pytest.mark.parametrize("name, src, scheme", FRAMED, ids=[c[0] for c in FRAMED])
def test_an_iframe_opens_nothing(session, standin, name, src, scheme):
    desktop, app, _main = session
    if src.startswith("/"):
        src = standin.url(src)
    before = len(desktop.handled())
    refusals = app.stderr().count(REFUSED + scheme)
    add_iframe(standin, "main", src)
    # The line comes from the decision itself: the frame's navigation was handled.
    wait_stderr_count(app, REFUSED + scheme, refusals + 1)
    round_trip(standin)
    assert desktop.handled()[before:] == []


def test_a_mail_link_with_a_header_in_a_field_opens_nothing(session, standin):
    desktop, app, main = session
    refused = "[quorvel] refused a mail link: a line break in the field subject"
    before = len(desktop.handled())
    refusals = app.stderr().count(refused)
    click_element(desktop, standin, main, "main", "mailto-header")
    # The line comes from the decision on the click itself.
    wait_stderr_count(app, refused, refusals + 1)
    round_trip(standin)
    assert desktop.handled()[before:] == []


def test_link_with_target_to_another_host_opens_in_browser(session, standin):
    desktop, _app, main = session
    home = current_address(standin, "main")
    windows_before = {w["id"] for w in desktop.windows()}
    before = len(desktop.handled())
    mark = standin.mark()
    click_element(desktop, standin, main, "main", "other-target")
    assert _wait_handled(desktop, before) == [("browser", standin.url("/me", host="other.test"))]
    # A popup would have been made in the same decision as the hand-over; the round trip
    # proves that decision is over.
    after = round_trip(standin)
    assert {w["id"] for w in desktop.windows()} == windows_before, "a popup window appeared"
    assert not [e for e in standin.log(mark) if e["host"].startswith("other.test")]
    assert current_address(standin, "main") == after, "the link left the page (home %s)" % home


def test_invalid_desktop_sign_in_opens_nothing(session, standin):
    desktop, _app, main = session
    home = current_address(standin, "main")
    before = len(desktop.handled())
    mark = standin.mark()
    click_element(desktop, standin, main, "main", "oauth-invalid")
    # The page's next navigation is decided after this one.
    after = round_trip(standin)
    assert desktop.handled()[before:] == []
    assert standin.requests("/auth/desktop-oauth", mark) == []
    assert home != after and current_address(standin, "main") == after
