"""Where bubblewrap cannot make its namespaces (Ubuntu's AppArmor refuses unprivileged user
namespaces), the application starts without WebKit's sandbox, the tray icon's tooltip says so,
and a top-level navigation of the main window to another site goes to the browser instead of
loading without the sandbox; the service's own pages still load in the window.

The failing bubblewrap is bind-mounted over /usr/bin/bwrap in this test's own mount namespace
(sandbox.py makes one per module), so nothing outside the test sees it."""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "tray"))
import harness  # noqa: E402
from conftest import (click_element, current_address, round_trip, wait_main_page,  # noqa: E402
                      wait_main_window, wait_stderr_count)
from tray_host import Watcher, wait_item  # noqa: E402

BWRAP = "/usr/bin/bwrap"
UBUNTU_REFUSAL = "bwrap: setting up uid map: Permission denied"
OFF_LINE = ("[quorvel] web content runs without its sandbox: bubblewrap cannot make the "
            "namespaces: " + UBUNTU_REFUSAL)
# The tooltip's title is the name; its text, the line of the sandbox.
TOOLTIPS = {
    "en": "Web pages run without their sandbox, so other sites open in your browser",
    "ja": "ウェブページがサンドボックスなしで動いているため、ほかのサイトはブラウザで開きます",
    "vi": "Trang web đang chạy không có hộp cát bảo vệ, nên các trang khác sẽ mở trong trình duyệt",
}


@pytest.fixture(scope="module")
def refusing_bubblewrap():
    if not os.path.exists(BWRAP):
        pytest.skip(f"{BWRAP} is not installed")
    folder = tempfile.mkdtemp(prefix="quorvel-bwrap-")
    script = os.path.join(folder, "bwrap")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\necho '{UBUNTU_REFUSAL}' >&2\nexit 1\n")
    os.chmod(script, 0o755)
    subprocess.run(["mount", "--bind", script, BWRAP], check=True)
    try:
        refused = subprocess.run([BWRAP, "--unshare-all", "--", "/bin/true"],
                                 capture_output=True, text=True)
        assert refused.returncode == 1 and refused.stderr.strip() == UBUNTU_REFUSAL
        yield
    finally:
        subprocess.run(["umount", BWRAP], check=False)
        shutil.rmtree(folder, ignore_errors=True)


class Session:
    """A desktop with a tray host of the test's own, and the application started in it."""

    def __init__(self, standin, language):
        self.desktop = harness.Desktop(language=language)
        self.item = None
        try:
            self.watcher = Watcher(self.desktop.bus)
            self.mark = standin.mark()
            self.app = harness.App(self.desktop)
            wait_main_page(standin, self.app, self.mark)
            self.item = wait_item(self.watcher, self.app)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.item:
            self.item.close()
        self.desktop.close()


@pytest.fixture(scope="module")
def session(standin, refusing_bubblewrap):
    s = Session(standin, "en")
    yield s
    s.close()


def test_starts_and_says_why_on_stderr(session):
    assert session.app.running(), session.app.stderr()
    assert session.app.stderr().count(OFF_LINE) == 1, session.app.stderr()


def test_the_web_process_runs_in_the_applications_namespaces(session):
    processes = harness.wait_until(session.app.web_processes, 15, what="a web process")
    for pid in processes:
        assert os.readlink(f"/proc/{pid}/ns/mnt") == os.readlink(f"/proc/{session.app.pid}/ns/mnt")


def test_tooltip_says_the_sandbox_is_off(session):
    _icon, _pixmaps, title, description = session.item.property("ToolTip")
    assert (title, description) == ("quorvel", TOOLTIPS["en"])


@pytest.mark.parametrize("language", ["ja", "vi"])
def test_tooltip_in_the_users_language(standin, refusing_bubblewrap, language):
    s = Session(standin, language)
    try:
        _icon, _pixmaps, title, description = s.item.property("ToolTip")
        assert (title, description) == ("quorvel", TOOLTIPS[language])
    finally:
        s.close()


def test_another_site_goes_to_the_browser(session, standin):
    desktop = session.desktop
    main = wait_main_window(desktop, session.app)
    home = current_address(standin, "main")
    before = len(desktop.handled())
    click_element(desktop, standin, main, "main", "other-direct")
    other = standin.url("/me", host="other.test")
    assert harness.wait_until(lambda: desktop.handled()[before:], 10,
                              what="the browser to be called") == [("browser", other)]
    # The window answers from the page it was on: it did not leave for the other site.
    assert current_address(standin, "main") == home


def test_the_services_pages_still_load_in_the_window(session, standin):
    # round_trip navigates the main window to a page of the service and waits for its load.
    after = round_trip(standin)
    assert current_address(standin, "main") == after


def test_a_popup_of_the_service_loads_no_other_site(session, standin):
    app = session.app
    refused = "[quorvel] refused to load another site in a popup without the web sandbox"
    mark = standin.mark()
    main = wait_main_window(session.desktop, app)
    # A subdomain of the service: the main window allows it as a popup of its own.
    click_element(session.desktop, standin, main, "main", "open-sub")
    # The popup's page is of another origin than the service's: no window marker, "none".
    popup = standin.wait_report(20, after=mark, kind="load", page="/me", window="none",
                                frame="top")
    assert popup["origin"] == standin.url("", host="a.localhost").rstrip("/")
    refusals = app.stderr().count(refused)
    standin.navigate("none", standin.url("/me", host="other.test"))
    wait_stderr_count(app, refused, refusals + 1)
    # The service's own sites still load in it.
    mark = standin.mark()
    standin.navigate("none", standin.url("/me?again=1", host="b.a.localhost"))
    again = standin.wait_report(20, after=mark, kind="load", page="/me", window="none",
                                frame="top")
    assert again["origin"] == standin.url("", host="b.a.localhost").rstrip("/")
