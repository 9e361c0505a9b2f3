"""Start-up: visible start with the splash, hidden starts, single instance."""

import os
import time

import pytest

import harness
from conftest import main_titled, wait_main_page, wait_main_window


def relaunch_marker(desktop, age_seconds):
    os.makedirs(desktop.data_dir, exist_ok=True)
    path = os.path.join(desktop.data_dir, "relaunch-after-update")
    open(path, "w").close()
    stamp = time.time() - age_seconds
    os.utime(path, (stamp, stamp))
    return path


def test_visible_start_shows_splash_then_main_window(desktop, standin):
    # Hold the home page back so the splash is on screen long enough to be seen.
    standin.delay("/me", 3)
    mark = standin.mark()
    app = harness.App(desktop)

    def splash():
        found = desktop.labelled("splash")
        return found[0] if found else None

    first = harness.wait_until(splash, 20, interval=0.05, what="the splash window")
    assert not standin.reports(mark, kind="load", page="/me", window="main"), \
        "the main window's page had finished before the splash was seen"
    assert [w["id"] for w in main_titled(desktop)] == [first["id"]], \
        "only the splash is visible while the home page loads"
    assert first["title"] == "quorvel"
    assert (first["w"], first["h"]) == (1280, 800)
    assert desktop.is_fixed_size(first["id"]), "the user cannot resize the splash"
    if os.environ.get("QUORVEL_E2E_ARTIFACTS"):
        desktop.screenshot(os.path.join(os.environ["QUORVEL_E2E_ARTIFACTS"], "splash.png"))

    home = wait_main_page(standin, app, mark)
    main = wait_main_window(desktop, app)
    assert main != first["id"]
    # The home page loads alone: the other windows ask for their pages once it has loaded.
    for page in ("/desktop/quick-capture", "/desktop/task-preview", "/desktop/notify"):
        asked = harness.wait_until(lambda: standin.requests(page, mark), 20,
                                   what=f"the request for {page}")
        assert asked[0]["seq"] > home["seq"], f"{page} was asked for while the home page loaded"
    harness.wait_until(lambda: first["id"] not in [w["id"] for w in desktop.windows()], 10,
                       what="the splash to go")
    assert [w["id"] for w in main_titled(desktop)] == [main]
    # The first page of the main window is the home page, requested once.
    assert [e["query"] for e in standin.requests("/me", mark)] == [""]
    assert app.running()


def test_splash_does_not_wait_for_a_session_service_slow_to_start(desktop, standin):
    # The session bus starts the desktop portal on demand; here it is one that never comes up
    # (the bus would give up on it only after 25 s). The application asks for it early, since
    # WebKit's sandboxed processes use it, but nothing before the splash waits for it.
    services = os.path.join(desktop.xdg["XDG_RUNTIME_DIR"], "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    pidfile = os.path.join(desktop.dir, "slow-portal.pid")
    with open(os.path.join(services, "org.freedesktop.portal.Desktop.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n"
                f"Exec=/bin/sh -c 'echo $$ > {pidfile}; exec sleep 120'\n")
    desktop.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"])
    try:
        app = harness.App(desktop)
        harness.wait_until(lambda: desktop.labelled("splash"), 20, interval=0.05,
                           what="the splash window while the portal does not answer")
        harness.wait_until(lambda: os.path.exists(pidfile), 20,
                           what="the bus to start the portal's stand-in")
        assert app.running()
    finally:
        if os.path.exists(pidfile):
            with open(pidfile) as f:
                try:
                    os.kill(int(f.read().strip()), 15)
                except (ValueError, ProcessLookupError):
                    pass


@pytest.mark.parametrize("case", ["autostart-flag", "fresh-relaunch-marker"])
def test_hidden_start_shows_nothing(desktop, standin, case):
    args = []
    if case == "autostart-flag":
        args = ["--autostart"]
    else:
        relaunch_marker(desktop, age_seconds=5)
    mark = standin.mark()
    app = harness.App(desktop, *args)
    # The main window loads its page in the background ...
    wait_main_page(standin, app, mark)
    time.sleep(1.5)
    # ... and neither the splash nor the main window is ever mapped.
    assert main_titled(desktop) == [], app.stderr()
    assert app.running()


def test_stale_relaunch_marker_starts_visibly(desktop, standin):
    relaunch_marker(desktop, age_seconds=20 * 60)
    mark = standin.mark()
    app = harness.App(desktop)
    wait_main_page(standin, app, mark)
    wait_main_window(desktop, app)


def test_second_launch_shows_main_window_and_exits_0(desktop, standin):
    mark = standin.mark()
    app = harness.App(desktop, "--autostart")
    wait_main_page(standin, app, mark)
    assert main_titled(desktop) == []
    second = harness.App(desktop, name="second")
    assert second.wait(20) == 0, second.stderr()
    main = wait_main_window(desktop, app, timeout=15)
    assert desktop.mapped(main)
    assert app.running()
