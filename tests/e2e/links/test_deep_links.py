"""Links of the "quorvel" scheme: the sign-in round trip through the user's browser, the Slack
callback, the quick composer as target, a cold start with a link, rejected links, and the
installed desktop entry that lets `xdg-open` hand a link to the running application."""

import os
import subprocess
import sys
import urllib.parse

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "tray"))
import harness  # noqa: E402
import stand_in  # noqa: E402
from conftest import (click_element, current_address, round_trip, wait_main_page,  # noqa: E402
                      wait_main_window)
from tray_host import Watcher, wait_item  # noqa: E402

QUICK_ITEM = 2  # "Create a request" in the tray menu
ENTRY = "com.quorvel.desktop.desktop"
CALLBACK_PATHS = ("/auth/callback", "/api/integrations/slack/callback",
                  "/api/integrations/slack/org-callback")


def build_dir_of(binary):
    """The CMake build tree the binary under test comes from."""
    d = os.path.dirname(os.path.abspath(binary))
    while d != "/":
        if os.path.exists(os.path.join(d, "CMakeCache.txt")):
            return d
        d = os.path.dirname(d)
    raise AssertionError(f"no CMake build tree above {binary}")


def install_entry(desktop, binary):
    """Installs the build into the test user's own prefix: the entry lands in
    XDG_DATA_HOME/applications and the install step makes it the scheme's default handler."""
    prefix = os.path.join(desktop.home, ".local")
    r = desktop.run(["cmake", "--install", build_dir_of(binary), "--prefix", prefix],
                    timeout=120, check=False)
    assert r.returncode == 0, r.stdout + r.stderr
    entry = os.path.join(desktop.xdg["XDG_DATA_HOME"], "applications", ENTRY)
    installed = os.path.join(prefix, "bin", "quorvel-desktop")
    with open(entry, encoding="utf-8") as f:
        assert f"\nExec={installed} %u\n" in f.read()
    assert os.access(installed, os.X_OK)
    query = desktop.run(["xdg-mime", "query", "default", "x-scheme-handler/quorvel"])
    assert query.stdout.strip() == ENTRY


def pairs(query):
    return urllib.parse.parse_qsl(query, keep_blank_values=True)


class Session:
    """A desktop with a tray host, and the application started visibly in it."""

    def __init__(self, standin):
        self.standin = standin
        self.desktop = harness.Desktop(wm=os.environ.get("QUORVEL_E2E_WM", "metacity"))
        self.watcher = None
        try:
            self.watcher = Watcher(self.desktop.bus)
            mark = standin.mark()
            self.app = harness.App(self.desktop)
            wait_main_page(standin, self.app, mark)
            self.main = wait_main_window(self.desktop, self.app)
            self.item = wait_item(self.watcher, self.app)
        except BaseException:
            self.close()
            raise
        self.launches = 0

    def hide_main(self):
        """Closes the main window as the title bar's button does: it goes to the tray."""
        self.desktop.close_window(self.main)
        harness.wait_until(lambda: not self.desktop.mapped(self.main), 10,
                           what="the main window to hide")

    def second_launch(self, *args):
        """Runs the program again with `args`; it hands them over and must end with 0."""
        self.launches += 1
        second = harness.App(self.desktop, *args, name=f"second{self.launches}")
        code = second.wait(20)
        assert code == 0, f"second launch ended with {code}:\n{second.stderr()}"
        assert self.app.running(), self.app.stderr()
        return second

    def wait_main_shown(self):
        harness.wait_until(lambda: self.desktop.mapped(self.main), 15,
                           what="the main window to be shown")
        assert [w["id"] for w in self.desktop.labelled("main")] == [self.main]

    def wait_callback(self, mark, path, window, timeout=20):
        """The service's log entry for the request of `path`, and the load report of that page
        in the window labelled `window`."""
        try:
            report = self.standin.wait_report(timeout, after=mark, kind="load", page=path,
                                              window=window, frame="top")
        except TimeoutError as e:
            raise AssertionError(f"{e}; stderr:\n{self.app.stderr()}")
        requests = self.standin.requests(path, mark)
        assert len(requests) == 1, requests
        return requests[0], report

    def callback_requests(self, mark):
        return [e for p in CALLBACK_PATHS for e in self.standin.requests(p, mark)]

    def close(self):
        if getattr(self, "item", None):
            self.item.close()
        if self.watcher:
            self.watcher.close()
        self.desktop.close()


@pytest.fixture(scope="module")
def session(standin):
    s = Session(standin)
    yield s
    s.close()


def test_sign_in_round_trip_through_the_browser_and_a_second_launch(session, standin):
    s = session
    before = len(s.desktop.handled())
    mark = standin.mark()
    # The user starts a desktop sign-in on the service page; the provider's page goes to the
    # browser.
    click_element(s.desktop, standin, s.main, "main", "sign-in")
    received = harness.wait_until(lambda: s.desktop.handled()[before:], 15,
                                  what="the browser to receive the provider address")
    assert received == [("browser", stand_in.GOOGLE_AUTH)]
    assert urllib.parse.parse_qs(urllib.parse.urlsplit(received[0][1]).query)["redirect_uri"] == [
        "https://quorvelproj.supabase.co/auth/v1/callback"]

    # The browser finishes and opens the link; the main window is in the tray meanwhile.
    s.hide_main()
    mark = standin.mark()
    s.second_launch("quorvel://auth-callback?code=4f9a-Sg.1&next=/me/tasks")
    request, report = s.wait_callback(mark, "/auth/callback", "main")
    assert pairs(request["query"]) == [("code", "4f9a-Sg.1"), ("next", "/me/tasks")]
    assert report["search"] == "?code=4f9a-Sg.1&next=%2Fme%2Ftasks"
    s.wait_main_shown()
    assert s.callback_requests(mark) == [request]


def test_installed_entry_hands_a_link_to_the_running_application(session, standin, binary):
    s = session
    install_entry(s.desktop, binary)
    # xdg-open reads the entry with its own shell code, GIO (as many browsers use) with
    # GDesktopAppInfo: both must reach the running instance through the Exec line.
    for opener, code in ((["xdg-open"], "xdg-7"), (["gio", "open"], "gio-8")):
        s.hide_main()
        mark = standin.mark()
        opened = s.desktop.run(opener + [f"quorvel://auth-callback?code={code}&next=/me/tasks"],
                               timeout=30, check=False)
        assert opened.returncode == 0, opener + [opened.stdout, opened.stderr]
        request, _report = s.wait_callback(mark, "/auth/callback", "main")
        assert pairs(request["query"]) == [("code", code), ("next", "/me/tasks")]
        s.wait_main_shown()
        assert s.app.running()


def test_sign_in_target_window_follows_the_window_pair(session, standin):
    s = session
    # No composer yet: "window=quick" falls back to the main window.
    mark = standin.mark()
    s.second_launch("quorvel://auth-callback?window=quick&code=no-composer")
    request, _ = s.wait_callback(mark, "/auth/callback", "main")
    assert pairs(request["query"]) == [("code", "no-composer")]

    # Open the composer from the tray, as a user does.
    mark = standin.mark()
    s.item.click(QUICK_ITEM)
    standin.wait_report(30, after=mark, kind="load", window="quick", frame="top")
    composer = harness.wait_until(lambda: s.desktop.labelled("quick"), 15,
                                  what="the composer window")[0]

    mark = standin.mark()
    s.second_launch("quorvel://auth-callback?code=to-composer&window=quick&next=/me")
    request, _ = s.wait_callback(mark, "/auth/callback", "quick")
    assert pairs(request["query"]) == [("code", "to-composer"), ("next", "/me")]
    assert not standin.reports(mark, kind="load", page="/auth/callback", window="main")
    assert s.desktop.mapped(composer["id"])

    # With the composer open, a link without the pair still goes to the main window.
    mark = standin.mark()
    s.second_launch("quorvel://auth-callback?code=to-main")
    request, _ = s.wait_callback(mark, "/auth/callback", "main")
    assert pairs(request["query"]) == [("code", "to-main")]
    assert not standin.reports(mark, kind="load", page="/auth/callback", window="quick")


def test_slack_callback_loads_in_the_main_window_with_pairs_in_order(session, standin):
    s = session
    s.hide_main()
    mark = standin.mark()
    s.second_launch("quorvel://integration-callback?code=C0de.9_x&provider=slack&state=St-4")
    request, report = s.wait_callback(mark, "/api/integrations/slack/callback", "main")
    assert request["query"] == "desktop=1&state=St-4&code=C0de.9_x"
    assert report["search"] == "?desktop=1&state=St-4&code=C0de.9_x"
    s.wait_main_shown()
    assert s.callback_requests(mark) == [request]


# Links a second launch may bring that must not load anything, and links at the edge of the
# rules that must: (link, expected path, expected pairs).
CODE_512 = "a1-._" * 102 + "xy"
EDGE_CASES = [
    ("quorvel://auth-callback?code=a&code=b", None, None),
    ("quorvel://auth-callback?code=a&prompt=none", None, None),
    ("quorvel://integration-callback?provider=slack&state=s&code=" + "a" * 513, None, None),
    ("quorvel://integration-callback?provider=slack&state=s&state=t&code=c", None, None),
    ("quorvel://auth-callback?code=two-slashes&next=//evil.example/me", "/auth/callback",
     [("code", "two-slashes")]),
    ("quorvel://integration-callback?provider=slack&state=s&code=" + CODE_512,
     "/api/integrations/slack/callback", [("desktop", "1"), ("state", "s"), ("code", CODE_512)]),
]


@pytest.mark.parametrize("link, path, expected", EDGE_CASES,
                         ids=["repeated-key", "unknown-key", "code-513-bytes", "repeated-state",
                              "next-two-slashes", "code-512-bytes"])
def test_link_rules_at_a_second_launch(session, standin, link, path, expected):
    s = session
    assert len(CODE_512) == 512
    s.hide_main()
    home = current_address(standin, "main")
    mark = standin.mark()
    s.second_launch(link)
    s.wait_main_shown()
    if path is None:
        # The link was handled before the window was shown; a navigation it started would
        # have reached the stand-in before the page's own next one loads.
        after = round_trip(standin)
        assert s.callback_requests(mark) == [], s.app.stderr()
        assert home != after and current_address(standin, "main") == after
    else:
        request, _ = s.wait_callback(mark, path, "main")
        assert pairs(request["query"]) == expected
        assert s.callback_requests(mark) == [request]
    assert "[quorvel]" not in s.app.stderr(), s.app.stderr()


@pytest.mark.parametrize("args", [[], ["quorvel://auth-callback?code=a", "--extra"]],
                         ids=["no-argument", "two-arguments"])
def test_second_launch_without_a_single_link_only_shows_the_main_window(session, standin, args):
    s = session
    s.hide_main()
    home = current_address(standin, "main")
    mark = standin.mark()
    s.second_launch(*args)
    s.wait_main_shown()
    after = round_trip(standin)
    assert s.callback_requests(mark) == []
    assert home != after and current_address(standin, "main") == after


@pytest.mark.parametrize("link, path, query", [
    ("quorvel://auth-callback?next=/me/tasks&code=cold-1", "/auth/callback",
     "next=%2Fme%2Ftasks&code=cold-1"),
    ("quorvel://integration-callback?state=cold&provider=slack-org&error=access_denied",
     "/api/integrations/slack/org-callback", "desktop=1&state=cold&error=access_denied"),
], ids=["sign-in", "slack-org"])
def test_cold_start_with_a_link_handles_it_once_the_windows_exist(desktop, standin, link, path,
                                                                  query):
    mark = standin.mark()
    app = harness.App(desktop, link)
    report = standin.wait_report(30, after=mark, kind="load", page=path, window="main",
                                 frame="top")
    assert report["search"] == "?" + query
    requests = standin.requests(path, mark)
    assert [e["query"] for e in requests] == [query]
    main = wait_main_window(desktop, app)
    assert desktop.mapped(main)
    round_trip(standin)
    assert len(standin.requests(path, mark)) == 1, "the start link was handled twice"
    assert app.running(), app.stderr()


def test_cold_start_sign_in_keeps_the_splash_in_front_until_the_page_loads(desktop, standin):
    # The callback page is held back: the splash must stay the only visible window meanwhile.
    standin.delay("/auth/callback", 3)
    try:
        mark = standin.mark()
        app = harness.App(desktop, "quorvel://auth-callback?code=splash-1")
        splash = harness.wait_until(lambda: desktop.labelled("splash"), 20,
                                    what="the splash window")[0]
        harness.wait_until(lambda: standin.requests("/auth/callback", mark), 20,
                           what="the callback request")
        assert desktop.labelled("main") == [], "the main window came up before its page"
        assert desktop.mapped(splash["id"])
        harness.wait_until(lambda: desktop.active_window() == splash["id"], 5,
                           what="the splash in front")
        report = standin.wait_report(30, after=mark, kind="load", page="/auth/callback",
                                     window="main", frame="top")
        assert report["search"] == "?code=splash-1"
        main = wait_main_window(desktop, app)
        harness.wait_until(lambda: not desktop.labelled("splash"), 10, what="the splash to go")
        assert desktop.mapped(main)
    finally:
        standin.delay("/auth/callback", 0)


def test_xdg_open_starts_the_application_with_the_link(desktop, standin, binary):
    install_entry(desktop, binary)
    mark = standin.mark()
    # xdg-open runs the Exec line in the foreground: its process group is the application's,
    # and the session ends it.
    opener = subprocess.Popen(["xdg-open", "quorvel://integration-callback?provider=slack"
                               "&state=cold-xdg&code=c-1"], env=desktop.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    desktop.procs.append(opener)
    report = standin.wait_report(30, after=mark, kind="load",
                                 page="/api/integrations/slack/callback", window="main",
                                 frame="top")
    assert report["search"] == "?desktop=1&state=cold-xdg&code=c-1"
    harness.wait_until(lambda: [w for w in desktop.labelled("main") if desktop.mapped(w["id"])],
                       30, what="the main window")
    assert opener.poll() is None, "the application started by xdg-open is gone"
