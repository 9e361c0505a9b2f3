"""Downloads: a file the user clicks in a page of the service is saved into the download folder
under a safe, new name and announced; every other download is refused and writes nothing."""

import os

import pytest

import harness
from conftest import add_iframe, click_element, round_trip, wait_stderr_count

REFUSED = "[quorvel] refused a download ("


@pytest.fixture(scope="module")
def session(app_session):
    return app_session.desktop, app_session.app, app_session.main


def _files(desktop):
    """What the home folder and the download folder hold (names relative to the home)."""
    downloads = _downloads(desktop)
    out = set(os.listdir(desktop.home))
    if os.path.isdir(downloads):
        out |= {os.path.join("Downloads", f) for f in os.listdir(downloads)}
    return out


def _downloads(desktop):
    return os.path.join(desktop.home, "Downloads")


# A click on a link of the service page: the name the file is saved under.
SAVED = [
    ("download", "report.txt", "report.txt"),
    ("download", "report.txt", "report (1).txt"),  # a second copy never replaces the first
    ("download-dotfile", "aliases", "bash_aliases"),  # a dot-file is made visible
]


@pytest.mark.parametrize("element, served, saved_as", SAVED,
                         ids=["first", "second-copy", "dot-file"])
def test_a_click_saves_and_tells(session, standin, element, served, saved_as):
    desktop, app, main = session
    target = os.path.join(_downloads(desktop), saved_as)
    assert not os.path.exists(target)
    before = _files(desktop)
    click_element(desktop, standin, main, "main", element)
    harness.wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20,
                       what=f"{saved_as} in the download folder")
    with open(target, "rb") as f:
        assert f.read() == f"quorvel stand-in file {served}\n".encode()
    harness.wait_until(lambda: [n for n in desktop.notifications() if n[0] == saved_as], 15,
                       what=f"a notification naming {saved_as}")
    assert _files(desktop) - before <= {"Downloads", os.path.join("Downloads", saved_as)}
    assert REFUSED not in app.stderr()


def _by_script(standin, desktop, main):
    standin.navigate("main", standin.url("/files/report.txt"))


def _in_other_iframe(standin, desktop, main):
    # A subdomain of the service host is an origin of its own.
    add_iframe(standin, "main", standin.url("/files/report.txt", host="a.localhost"))


def _in_service_iframe(standin, desktop, main):
    add_iframe(standin, "main", standin.url("/files/report.txt"))


def _huge_by_click(standin, desktop, main):
    click_element(desktop, standin, main, "main", "download-huge")


REFUSED_CASES = [
    ("no-gesture", _by_script, "not started by the user"),
    ("other-origin-iframe", _in_other_iframe, "not from a page of the service"),
    ("service-iframe", _in_service_iframe, "started in a frame"),
    ("huge", _huge_by_click, "too large"),
]


@pytest.mark.parametrize("start, reason", [c[1:] for c in REFUSED_CASES],
                         ids=[c[0] for c in REFUSED_CASES])
def test_other_downloads_write_nothing(session, standin, start, reason):
    desktop, app, main = session
    before = _files(desktop)
    line = REFUSED + reason + ")"
    refusals = app.stderr().count(line)
    start(standin, desktop, main)
    # The line comes from the decision on the response: the download was handled.
    wait_stderr_count(app, line, refusals + 1)
    round_trip(standin)
    assert _files(desktop) == before
