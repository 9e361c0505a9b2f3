"""Outside links reach the user's handlers; the main window stays on its page."""


import pytest

import harness
import stand_in
from conftest import current_address, round_trip, wait_main_page, wait_main_window


@pytest.fixture(scope="module")
def session(standin):
    desktop = harness.Desktop()
    try:
        mark = standin.mark()
        app = harness.App(desktop)
        wait_main_page(standin, app, mark)
        main = wait_main_window(desktop, app)
        yield desktop, app, main
    finally:
        desktop.close()


def _wait_handled(desktop, before, timeout=10):
    return harness.wait_until(lambda: desktop.handled()[before:], timeout,
                              what="a recording handler to be called")


@pytest.mark.parametrize("url, kind", [
    ("mailto:someone@example.com?subject=hello", "mail"),
    ("tel:+15550100", "phone"),
])
def test_mailto_and_tel_reach_their_handlers(session, standin, url, kind):
    desktop, _app, _main = session
    home = current_address(standin, "main")
    before = len(desktop.handled())
    standin.navigate("main", url)
    assert _wait_handled(desktop, before) == [(kind, url)]
    assert current_address(standin, "main") == home


def test_link_with_target_to_another_host_opens_in_browser(session, standin):
    desktop, _app, main = session
    home = current_address(standin, "main")
    windows_before = {w["id"] for w in desktop.windows()}
    before = len(desktop.handled())
    mark = standin.mark()
    x, y, w, h = standin.element_rect("main", "other-target")
    gx, gy, _gw, _gh = desktop.geometry(main)
    desktop.click(gx + x + w // 2, gy + y + h // 2)
    assert _wait_handled(desktop, before) == [("browser", standin.url("/me", host="other.test"))]
    # A popup would have been made in the same decision as the hand-over; the round trip
    # proves that decision is over.
    after = round_trip(standin)
    assert {w["id"] for w in desktop.windows()} == windows_before, "a popup window appeared"
    assert not [e for e in standin.log(mark) if e["host"].startswith("other.test")]
    assert current_address(standin, "main") == after, "the link left the page (home %s)" % home


def test_desktop_sign_in_with_google_address_opens_provider_page(session, standin):
    desktop, _app, _main = session
    before = len(desktop.handled())
    mark = standin.mark()
    standin.navigate("main", stand_in.desktop_oauth_path(stand_in.GOOGLE_AUTH))
    assert _wait_handled(desktop, before) == [("browser", stand_in.GOOGLE_AUTH)]
    assert standin.requests("/auth/desktop-oauth", mark) == [], "the start page was loaded"


def test_invalid_desktop_sign_in_opens_nothing(session, standin):
    desktop, _app, _main = session
    home = current_address(standin, "main")
    before = len(desktop.handled())
    mark = standin.mark()
    standin.navigate("main", stand_in.desktop_oauth_path(stand_in.GOOGLE_AUTH_BAD_PORT))
    # The page's next navigation is decided after this one.
    after = round_trip(standin)
    assert desktop.handled()[before:] == []
    assert standin.requests("/auth/desktop-oauth", mark) == []
    assert home != after and current_address(standin, "main") == after
