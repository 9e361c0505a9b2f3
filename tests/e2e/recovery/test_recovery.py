"""Recovery of the real binary: the session kept across restarts, the offline page while the
service cannot be reached (and every window back by itself afterwards), the web content process
ending, a certificate nobody trusts, and gateway statuses."""

import os
import signal
import stat
import sys
import time

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "tray"))
import harness  # noqa: E402
from conftest import wait_main_page, wait_main_window  # noqa: E402
from harness import wait_until  # noqa: E402

WINDOWS = ("main", "capture", "preview", "notify")
UNREACHABLE = "quorvel can't reach the service right now. It will reconnect by itself."
NOT_PRIVATE = "This connection is not private, so quorvel won't open the page."
KEEPS_ENDING = "The page stopped working several times, so quorvel paused it."
PERSISTENT = "qv_session=persist1; Max-Age=2592000; Secure; HttpOnly; Path=/; SameSite=Lax"
SESSION_ONLY = "qv_temp=session1; Secure; HttpOnly; Path=/; SameSite=Lax"
# Service back: the longest back-off step a window can be waiting in after the short outages
# of these tests (3 s, 6 s, 12 s, 24 s, each +20 %), plus the page loads on a busy machine.
BACKOFF_BOUND = 60
ENDED = "[quorvel] web content process ended: "


@pytest.fixture(autouse=True)
def service_restored(desktop, standin):
    """Each test leaves the stand-in as it found it: running, trusted, every path 200 (before
    the desktop's own clean-up talks to it)."""
    yield
    if standin.reachable() and not standin.untrusted:
        standin.status("/me", 0)
        standin.set_cookie("/me")
        return
    if standin.reachable():
        standin.stop()
    standin.start()


def artifact(name):
    d = os.environ.get("QUORVEL_E2E_ARTIFACTS")
    if not d:
        return None
    os.makedirs(d, exist_ok=True)
    return os.path.join(d, name)


def page_text(desktop, wid):
    """The text of the page in window `wid`, as the user can copy it (select all, copy)."""
    desktop.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
    desktop.key("ctrl+a")
    desktop.key("ctrl+c")
    return desktop.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10).stdout


def wait_page_text(desktop, wid, text, timeout=30):
    seen = [""]

    def shows():
        seen[0] = page_text(desktop, wid)
        return text in seen[0]
    try:
        wait_until(shows, timeout, interval=0.5, what=f"the text {text!r}")
    except TimeoutError as e:
        raise AssertionError(f"{e}; the page reads {seen[0]!r}") from None


def press_try_again(desktop, wid):
    """The only link of the offline page takes the keyboard focus first."""
    desktop.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
    desktop.key("Tab")
    desktop.key("Return")


def running(pid):
    """False once the process has ended, also while it waits to be reaped."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return "zombie" not in f.read()
    except OSError:
        return False


def kill_web_processes(app):
    pids = app.web_processes()
    assert pids, "no web content process to end"
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return time.monotonic()


def wait_all_loaded(standin, app, after, timeout):
    """Waits until every window has reported its page since `after`; returns the time (stand-in
    clock, the system's monotonic clock) of the last report."""
    last = 0.0
    for label in WINDOWS:
        try:
            report = standin.wait_report(timeout, after=after, kind="load", window=label,
                                         frame="top")
        except TimeoutError as e:
            seen = [(x["path"], x.get("report", {}).get("window")) for x in standin.log(after)]
            raise AssertionError(f"{e}; the stand-in saw {seen}; stderr:\n{app.stderr()}") from None
        last = max(last, report["t"])
    return last


def start_and_wait(desktop, standin, *args, name="app"):
    mark = standin.mark()
    app = harness.App(desktop, *args, name=name)
    wait_all_loaded(standin, app, mark, 60)
    return app


def page_eval(standin, window, code):
    mark = standin.mark()
    standin.queue(window, "eval", code=code)
    return standin.wait_report(20, after=mark, kind="eval", window=window)["result"]


def ended_lines(app):
    return [line for line in app.stderr().splitlines() if line.startswith(ENDED)]


# ---------------------------------------------------------------------------------------------
# The session


def test_session_survives_quit_sigterm_and_web_process_end(desktop, standin):
    from tray_host import Watcher, wait_item  # the tray's Quit, as a StatusNotifierItem host

    watcher = Watcher(desktop.bus)
    try:
        standin.set_cookie("/me", PERSISTENT)
        standin.set_cookie("/me", SESSION_ONLY)
        mark = standin.mark()
        first = harness.App(desktop, name="first")
        wait_main_page(standin, first, mark)
        standin.set_cookie("/me")
        assert standin.cookies("/me", mark)[0] == {}, "a fresh user sends no cookie"
        # Both cookies were taken: the next request of the same run sends them.
        mark = standin.mark()
        standin.queue("main", "reload")
        wait_main_page(standin, first, mark)
        assert standin.cookies("/me", mark)[-1] == {"qv_session": "persist1",
                                                    "qv_temp": "session1"}

        # The icon of every window is the application's.
        main = wait_main_window(desktop, first)
        icon = desktop.run(["xprop", "-id", str(main), "_NET_WM_ICON"], check=False).stdout
        assert "Icon (32 x 32)" in icon or "32, 32" in icon, icon[:200]

        # Private folders of the application's own.
        data = os.path.join(desktop.data_dir, "webkit")
        cache = os.path.join(desktop.xdg["XDG_CACHE_HOME"], harness.DATA_DIR_NAME, "webkit")
        for folder in (data, cache):
            assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, folder
        store = os.path.join(data, "cookies.sqlite")
        assert stat.S_IMODE(os.stat(store).st_mode) == 0o600

        # Site data too: local storage written in each run is read in the next.
        assert page_eval(standin, "main", "localStorage.setItem('qv', 'run1'); 'set'") == "set"

        # "Quit" from the tray, then a new start: the persistent cookie only.
        item = wait_item(watcher, first)
        item.click(8)  # Quit
        assert first.wait(20) == 0, first.stderr()
        item.close()
        mark = standin.mark()
        second = harness.App(desktop, name="second")
        wait_main_page(standin, second, mark, timeout=60)
        assert standin.cookies("/me", mark)[0] == {"qv_session": "persist1"}
        assert page_eval(standin, "main", "localStorage.getItem('qv')") == "run1"
        assert page_eval(standin, "main", "localStorage.setItem('qv', 'run2'); 'set'") == "set"

        # Ended by the session (SIGTERM at logout) rather than by Quit.
        second.proc.send_signal(signal.SIGTERM)
        assert second.wait(20) == 0, second.stderr()
        mark = standin.mark()
        third = harness.App(desktop, "--autostart", name="third")
        wait_main_page(standin, third, mark, timeout=60)
        assert standin.cookies("/me", mark)[0] == {"qv_session": "persist1"}
        assert page_eval(standin, "main", "localStorage.getItem('qv')") == "run2"

        # The web content process killed: the reloaded page still sends it.
        mark = standin.mark()
        kill_web_processes(third)
        wait_main_page(standin, third, mark, timeout=60)
        assert standin.cookies("/me", mark)[0] == {"qv_session": "persist1"}
        assert stat.S_IMODE(os.stat(store).st_mode) == 0o600
    finally:
        watcher.close()


# ---------------------------------------------------------------------------------------------
# The service away


def test_offline_start_then_every_window_comes_back(desktop, standin):
    mark = standin.mark()
    standin.stop()
    app = harness.App(desktop)
    # The splash does not stay: the main window takes its place with the offline page.
    main = wait_main_window(desktop, app, timeout=60)
    wait_until(lambda: not desktop.labelled("splash"), 20, what="the splash to go")
    wait_page_text(desktop, main, UNREACHABLE)
    assert "Try again" in page_text(desktop, main)
    assert "Could not connect" not in page_text(desktop, main)
    shot = artifact("offline-main.png")
    if shot:
        desktop.screenshot(shot)
    assert "[quorvel] failed to load the page of the main window: " in app.stderr()

    standin.start()
    back = time.monotonic()
    last = wait_all_loaded(standin, app, mark, BACKOFF_BOUND)
    print(f"service back -> every window loaded: {last - back:.2f} s")

    # The overlay's page works again: its "open" signal shows a page in the main window.
    mark = standin.mark()
    page = standin.url("/desktop/notify")
    standin.navigate_and_wait("notify", f"{page}?desktop-notify=open&href=%2Fme%2Ftasks")
    wait_main_page(standin, app, mark, page="/me/tasks")
    assert app.running()


def test_untrusted_certificate_shows_not_private_and_never_goes_on(desktop, standin):
    mark = standin.mark()
    standin.stop()
    standin.start(untrusted=True)
    app = harness.App(desktop)
    main = wait_main_window(desktop, app, timeout=60)
    wait_page_text(desktop, main, NOT_PRIVATE)

    # "Try again" checks the certificate again, and fails again: the stand-in sees the
    # handshake refused and no request.
    def refused():
        return len([e for e in standin.log(mark) if "tls_error" in e or "no_request" in e])
    before = refused()
    assert before >= 1, "the stand-in saw no connection"
    press_try_again(desktop, main)
    wait_until(lambda: refused() > before, 20, what="another connection refused by the client")
    wait_page_text(desktop, main, NOT_PRIVATE)
    requests = [e for e in standin.log(mark) if e["path"]]
    assert requests == [], requests
    shot = artifact("not-private-main.png")
    if shot:
        desktop.screenshot(shot)


@pytest.mark.parametrize("status", [503])
def test_gateway_status_shows_the_offline_page(desktop, standin, status):
    standin.status("/me", status)
    mark = standin.mark()
    app = harness.App(desktop)
    main = wait_main_window(desktop, app, timeout=60)
    wait_page_text(desktop, main, UNREACHABLE)
    assert f"failed to load the page of the main window: HTTP status {status}" in app.stderr()
    assert standin.requests("/me", mark), "the service was asked"
    # The service answers again: the window comes back by itself.
    mark = standin.mark()
    standin.status("/me", 0)
    wait_main_page(standin, app, mark, timeout=BACKOFF_BOUND)


@pytest.mark.parametrize("status", [404, 500])
def test_pages_the_service_renders_itself_stay(desktop, standin, status):
    standin.status("/me", status)
    mark = standin.mark()
    app = harness.App(desktop)
    report = wait_main_page(standin, app, mark)
    assert report["page"] == "/me"
    main = wait_main_window(desktop, app)
    wait_page_text(desktop, main, f"status {status}: home")
    assert "failed to load the page" not in app.stderr()


# ---------------------------------------------------------------------------------------------
# The web content process ending


def test_killed_web_process_every_window_reloads(desktop, standin):
    app = start_and_wait(desktop, standin)
    mark = standin.mark()
    killed = kill_web_processes(app)
    last = wait_all_loaded(standin, app, mark, 30)
    # How fast is bench/recovery's to measure; here every window comes back.
    print(f"web process killed -> every window loaded: {last - killed:.2f} s")
    assert ended_lines(app) == [ENDED + "crashed"], app.stderr()


def test_crash_loop_shows_the_offline_page_until_try_again(desktop, standin):
    app = start_and_wait(desktop, standin)
    main = wait_main_window(desktop, app)
    for ends in (1, 2):
        mark = standin.mark()
        kill_web_processes(app)
        wait_all_loaded(standin, app, mark, 30)
        assert len(ended_lines(app)) == ends
    kill_web_processes(app)
    wait_until(lambda: len(ended_lines(app)) >= 3, 20, what="the third end to be handled")
    assert len(ended_lines(app)) == 3, app.stderr()
    wait_page_text(desktop, main, KEEPS_ENDING)
    mark = standin.mark()
    press_try_again(desktop, main)
    # The main window loads, and the first success brings the others back as well.
    wait_all_loaded(standin, app, mark, 30)


def test_hung_web_process_is_ended_and_every_window_reloads(desktop, standin):
    app = start_and_wait(desktop, standin)
    mark = standin.mark()
    stopped = app.web_processes()
    for pid in stopped:
        os.kill(pid, signal.SIGSTOP)  # alive, but answers nothing
    try:
        # WebKit notices the silence when the page does not take the user's input within a
        # few seconds; ten seconds after that the process is ended.
        main = wait_main_window(desktop, app)
        desktop.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
        x, y, w, h = desktop.geometry(main)
        desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h - 40)])
        desktop.key("shift")
        wait_until(lambda: ended_lines(app), 40, what="the hung process to be ended")
        hung = time.monotonic()
        assert ended_lines(app) == [ENDED + "unresponsive"], app.stderr()
        # The end is reported as the application asks for it; the kernel takes its time.
        wait_until(lambda: all(not running(pid) for pid in stopped), 20,
                   what="the stopped web processes to end")
        wait_all_loaded(standin, app, mark, 30)
        assert time.monotonic() - hung < 30
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass


def test_overlay_offline_shows_nothing_and_lets_clicks_through(desktop, standin):
    sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "aux"))
    from auxsession import expected_notify  # noqa: E402

    below = desktop.test_window("below", 980, 450, 940, 630)
    app = start_and_wait(desktop, standin)
    notify = desktop.window_by_label("notify")
    x, y, w, h = desktop.geometry(notify)
    assert (x, y, w, h) == expected_notify(desktop.work_area())
    spot = (x + w // 2, y + h - 20)
    below.focus()

    def click():
        before = len(below.presses())
        desktop.run(["xdotool", "mousemove", str(spot[0]), str(spot[1]), "click", "1"])
        time.sleep(0.7)
        return below.presses()[before:]

    # The page asks for the mouse ("show"): the click lands on the overlay's page.
    assert page_eval(standin, "notify", "window.__downs = 0; document.addEventListener("
                     "'mousedown', function () { window.__downs++; }, true); 'ok'") == "ok"
    standin.navigate_and_wait("notify", standin.url("/desktop/notify") + "?desktop-notify=show")
    assert click() == []
    assert page_eval(standin, "notify", "String(window.__downs)") == "1"

    # The service goes away and the overlay's page with it: the overlay shows nothing and
    # lets the click through to the window below.
    mark = standin.mark()
    standin.stop()
    kill_web_processes(app)
    wait_until(lambda: "failed to load the page of the notify window" in app.stderr(), 30,
               what="the overlay's page to fail")
    wait_until(lambda: click() == [spot], 10, interval=0.5, what="the click to pass through")
    standin.start()
    standin.wait_report(BACKOFF_BOUND, after=mark, kind="load", window="notify", frame="top")
