"""Sign-in as the service's pages start it, with the auth client library they use
(@supabase/supabase-js from the npm registry): one real click on the sign-in button hands the
start to the user's browser even though the library awaits WebCrypto before it navigates; the
way back is the callback link as a second launch and the page's own code exchange against the
authentication project's token endpoint. The same starts asked for by an iframe of another
origin or by a page of another site in the main window open nothing."""

import json
import os
import re
import urllib.parse

import pytest

import harness
import stand_in
from conftest import add_iframe, click_element, current_address, round_trip, wait_stderr_count

REFUSED = "[quorvel] refused to open external URL without a user gesture: https"
RETURN = "quorvel://auth-callback"
AUTHORIZE = stand_in.PROJECT_URL + "/auth/v1/authorize"
# What a sign-in start asked for without a click names: the project's authorization returning
# to the application, and the desktop start carrying the provider's page.
PROJECT_START = AUTHORIZE + "?" + urllib.parse.urlencode({"provider": "google",
                                                          "redirect_to": RETURN})
DESKTOP_START = stand_in.desktop_oauth_path(stand_in.GOOGLE_AUTH)


@pytest.fixture(scope="module")
def session(app_session):
    assert os.path.isfile(stand_in.SUPABASE_JS), (
        f"the auth client library is missing ({stand_in.SUPABASE_JS}); tools/bootstrap.sh "
        "installs it from the npm registry")
    return app_session.desktop, app_session.app, app_session.main


def _open_sign_in(standin, flow, provider="google"):
    mark = standin.mark()
    search = "?" + urllib.parse.urlencode({"flow": flow, "provider": provider})
    standin.navigate("main", standin.url("/auth/sign-in" + search))
    standin.wait_report(30, after=mark, kind="load", page="/auth/sign-in", search=search,
                        window="main", frame="top")
    return standin.url("/auth/sign-in" + search)


def _grant_code(standin, **by):
    return json.loads(standin._get("/__grant-code", **by))["code"]


def _pkce_start(address, provider="google", return_address=RETURN):
    """The PKCE challenge of the library's own authorization address, after checking that the
    address is exactly the one the library builds for a sign-in with `provider` returning
    there."""
    query = urllib.parse.urlsplit(address).query
    challenge = dict(urllib.parse.parse_qsl(query)).get("code_challenge", "")
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", challenge), address
    expected = (AUTHORIZE + "?provider=" + provider + "&redirect_to=" +
                urllib.parse.quote(return_address, safe="") +
                "&code_challenge=" + challenge + "&code_challenge_method=s256")
    assert address == expected
    return challenge


def _check_pkce(address, provider):
    return {"challenge": _pkce_start(address, provider)}


def _check_flow_id(address, provider):
    redirect = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(address).query))["redirect_to"]
    flow_id = redirect[len(RETURN + "?sb_flow_id="):]
    assert re.fullmatch(r"[0-9a-f]{32}", flow_id), address
    return {"challenge": _pkce_start(address, provider, RETURN + "?sb_flow_id=" + flow_id),
            "pairs": {"sb_flow_id": flow_id}}


def _check_desktop(address, provider):
    base = stand_in.PROVIDER_AUTH[provider] + "&state="
    state = address[len(base):]
    assert address == base + state and re.fullmatch(r"[0-9a-f]{32}", state), address
    return {"state": state}


def _check_implicit(address, provider):
    assert address == AUTHORIZE + "?" + urllib.parse.urlencode(
        {"provider": provider, "redirect_to": RETURN}), address
    return None


# flow of the sign-in page, provider -> check of the address the browser received (what the
# way back needs, or None for the implicit flow, whose tokens come back in a fragment the link
# scheme does not carry)
FLOWS = [
    ("pkce", "google", _check_pkce),
    ("pkce", "github", _check_pkce),
    ("desktop", "google", _check_desktop),
    ("desktop", "github", _check_desktop),
    ("implicit", "google", _check_implicit),
    ("flow-id", "google", _check_flow_id),
]


def _wait_handled(desktop, before, app):
    try:
        return harness.wait_until(lambda: desktop.handled()[before:], 30,
                                  what="the browser to be handed the sign-in")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")


def _second_launch(desktop, link):
    second = harness.App(desktop, link, name="second")
    assert second.wait(30) == 0, second.stderr()


@pytest.mark.parametrize("flow, provider, check", FLOWS, ids=[f"{f[0]}-{f[1]}" for f in FLOWS])
def test_one_click_hands_the_library_sign_in_to_the_browser(session, standin, flow, provider,
                                                             check):
    desktop, app, main = session
    page = _open_sign_in(standin, flow, provider)
    before = len(desktop.handled())
    refusals = app.stderr().count(REFUSED)
    mark = standin.mark()
    click_element(desktop, standin, main, "main", "library-sign-in")
    handled = _wait_handled(desktop, before, app)
    assert len(handled) == 1 and handled[0][0] == "browser", handled
    back = check(handled[0][1], provider)
    # Handed over, not loaded: the window stays on the sign-in page.
    assert current_address(standin, "main") == page
    assert standin.requests("/auth/desktop-oauth", mark) == []
    assert [e for e in standin.log(mark) if e["path"] == "/auth/v1/authorize"] == []
    assert app.stderr().count(REFUSED) == refusals, app.stderr()
    if back is None:
        return

    # The way back: the provider returns through the project to the link scheme with a code.
    pairs = dict(back.pop("pairs", {}))
    code = _grant_code(standin, **back)
    assert code
    link = RETURN + "?" + urllib.parse.urlencode(dict(pairs, code=code))
    mark = standin.mark()
    _second_launch(desktop, link)
    exchange = standin.wait_report(30, after=mark, kind="exchange", page="/auth/callback")
    assert exchange.get("user") == "signed-in@example.com", exchange
    tokens = [e["token"] for e in standin.log(mark) if "token" in e]
    assert tokens == [{"grant_type": "pkce", "verified": True, "known_code": True}]


def test_a_code_for_another_challenge_is_not_exchanged(session, standin):
    """The token endpoint really checks the verifier: a code granted for another challenge
    fails the exchange the library makes with its stored verifier."""
    desktop, app, main = session
    _open_sign_in(standin, "pkce")
    before = len(desktop.handled())
    click_element(desktop, standin, main, "main", "library-sign-in")
    _pkce_start(_wait_handled(desktop, before, app)[0][1])
    code = _grant_code(standin, challenge=stand_in.s256("a verifier this webview never made"))
    mark = standin.mark()
    _second_launch(desktop, RETURN + "?" + urllib.parse.urlencode({"code": code}))
    exchange = standin.wait_report(30, after=mark, kind="exchange", page="/auth/callback")
    assert "user" not in exchange and exchange.get("error"), exchange
    tokens = [e["token"] for e in standin.log(mark) if "token" in e]
    assert tokens == [{"grant_type": "pkce", "verified": False, "known_code": True}]


STARTS = [("project-authorize", PROJECT_START), ("desktop-oauth", DESKTOP_START)]


def _absolute(standin, address):
    return standin.url(address) if address.startswith("/") else address


@pytest.mark.parametrize("name, start", STARTS, ids=[s[0] for s in STARTS])
def test_an_iframe_of_another_origin_opens_nothing(session, standin, name, start):
    desktop, app, _main = session
    round_trip(standin)  # a service page in the main window
    before = len(desktop.handled())
    refusals = app.stderr().count(REFUSED)
    frame = standin.url("/__frame?" + urllib.parse.urlencode(
        {"go": _absolute(standin, start)}), host="a.localhost")
    add_iframe(standin, "main", frame)
    # The line comes from the decision itself: the frame's navigation was handled.
    wait_stderr_count(app, REFUSED, refusals + 1)
    round_trip(standin)
    assert desktop.handled()[before:] == []


@pytest.mark.parametrize("name, start", STARTS, ids=[s[0] for s in STARTS])
def test_a_page_of_another_site_in_the_main_window_opens_nothing(session, standin, name, start):
    desktop, app, _main = session
    other = standin.url("/me", host="other.test")
    mark = standin.mark()
    standin.navigate("main", other)
    # Another site's page has no desktop globals: its commands are those of window "none".
    standin.wait_report(30, after=mark, kind="load", page="/me", origin=other[:-len("/me")],
                        frame="top")
    before = len(desktop.handled())
    refusals = app.stderr().count(REFUSED)
    standin.navigate("none", _absolute(standin, start))
    wait_stderr_count(app, REFUSED, refusals + 1)
    # Back to the service from that page; its load proves every earlier event was handled.
    mark = standin.mark()
    standin.navigate("none", standin.url("/me"))
    standin.wait_report(30, after=mark, kind="load", page="/me", window="main", frame="top")
    assert desktop.handled()[before:] == []
