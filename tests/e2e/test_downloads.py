"""Downloads: a file the user clicks in a page of the service is saved into the download folder
under a safe, new name and announced; every other download is refused and writes nothing."""

import json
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


# Downloads a page of the service starts on the user's click: a link with the download
# attribute, and exports the page makes itself (an object URL, a data: address).
EXPORTS = [
    ("a-download", "note.txt", b"quorvel stand-in text note.txt\n"),
    ("export-blob", "export.csv", b"quorvel blob export\n"),
    ("export-data", "data-export.txt", b"quorvel data export\n"),
]


@pytest.mark.parametrize("element, saved_as, content", EXPORTS,
                         ids=[e[0] for e in EXPORTS])
def test_a_click_on_an_export_saves_and_tells(session, standin, element, saved_as, content):
    desktop, app, main = session
    target = os.path.join(_downloads(desktop), saved_as)
    assert not os.path.exists(target)
    before = _files(desktop)
    refusals = app.stderr().count(REFUSED)
    click_element(desktop, standin, main, "main", element)
    try:
        harness.wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20,
                           what=f"{saved_as} in the download folder")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")
    with open(target, "rb") as f:
        assert f.read() == content
    harness.wait_until(lambda: [n for n in desktop.notifications() if n[0] == saved_as], 15,
                       what=f"a notification naming {saved_as}")
    assert _files(desktop) - before <= {"Downloads", os.path.join("Downloads", saved_as)}
    assert app.stderr().count(REFUSED) == refusals


def _add_export_frame(standin, kind, host):
    """An iframe of `host` that is one export control from edge to edge; its rectangle."""
    code = ("var f = document.createElement('iframe'); f.id = 'export-frame-%s'; "
            "f.style.width = '240px'; f.style.height = '60px'; f.src = %s; "
            "document.body.insertBefore(f, document.body.firstChild); "
            "new Promise(function (ok) { f.onload = ok; }); 'added'"
            % (kind, json.dumps(standin.url("/__exports?kind=" + kind, host=host))))
    mark = standin.mark()
    standin.queue("main", "eval", code=code)
    standin.wait_report(10, after=mark, kind="eval", window="main")
    # The frame's page reports its load once its control is there.
    standin.wait_report(15, after=mark, kind="load", page="/__exports", frame="iframe")
    return standin.element_rect("main", "export-frame-" + kind)


def _remove_export_frame(standin, kind):
    mark = standin.mark()
    standin.queue("main", "eval",
                  code="document.getElementById('export-frame-%s').remove(); 'gone'" % kind)
    standin.wait_report(10, after=mark, kind="eval", window="main")


# A click of the user inside an iframe of another origin: its exports are not the service's.
FRAME_EXPORTS = [
    ("a-download", "not from a page of the service"),
    ("blob", "not from a page of the service"),
    ("data", "started in a frame"),
]


@pytest.mark.parametrize("kind, reason", FRAME_EXPORTS, ids=[f[0] for f in FRAME_EXPORTS])
def test_an_export_clicked_in_another_origins_frame_writes_nothing(session, standin, kind, reason):
    desktop, app, main = session
    before = _files(desktop)
    line = REFUSED + reason + ")"
    refusals = app.stderr().count(line)
    # A subdomain of the service host is an origin of its own.
    x, y, w, h = _add_export_frame(standin, kind, "a.localhost")
    try:
        gx, gy, _gw, _gh = desktop.geometry(main)
        desktop.click(gx + x + w // 2, gy + y + h // 2)
        wait_stderr_count(app, line, refusals + 1)
    finally:
        _remove_export_frame(standin, kind)
    round_trip(standin)
    assert _files(desktop) == before


# The same exports started by the page's own script, with no click of the user.
@pytest.mark.parametrize("element", [e[0] for e in EXPORTS])
def test_an_export_without_a_click_writes_nothing(session, standin, element):
    desktop, app, main = session
    before = _files(desktop)
    line = REFUSED + "not started by the user)"
    refusals = app.stderr().count(line)
    standin.queue("main", "click", id=element)
    wait_stderr_count(app, line, refusals + 1)
    round_trip(standin)
    assert _files(desktop) == before


def _top_windows(desktop):
    return set(desktop.run(["xwininfo", "-root", "-children"], check=False).stdout.splitlines())


def _menu_download(desktop, x, y):
    """The context menu's "Download Linked File" at a point, chosen by its mnemonic (robust to
    the order of the items)."""
    before = _top_windows(desktop)
    desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "3"])
    # The menu is a new top-level window of the application's class; once it is up it has the
    # keyboard.
    def menu_shown():
        new = [w.split()[0] for w in _top_windows(desktop) - before if '"Com.quorvel.desktop"' in w]
        return [w for w in new if desktop.mapped(int(w, 16))]
    harness.wait_until(menu_shown, 10, what="the context menu")
    desktop.key("d")


def test_the_context_menus_download_item_saves_a_service_link(session, standin):
    desktop, app, main = session
    target = os.path.join(_downloads(desktop), "linked.txt")
    before = _files(desktop)
    refusals = app.stderr().count(REFUSED)
    x, y, w, h = standin.element_rect("main", "plain-link")
    gx, gy, _gw, _gh = desktop.geometry(main)
    _menu_download(desktop, gx + x + w // 2, gy + y + h // 2)
    try:
        harness.wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20,
                           what="linked.txt in the download folder")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")
    with open(target, "rb") as f:
        assert f.read() == b"quorvel stand-in text linked.txt\n"
    harness.wait_until(lambda: [n for n in desktop.notifications() if n[0] == "linked.txt"], 15,
                       what="a notification naming linked.txt")
    assert _files(desktop) - before <= {"Downloads", os.path.join("Downloads", "linked.txt")}
    assert app.stderr().count(REFUSED) == refusals
