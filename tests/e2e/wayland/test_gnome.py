"""The application on GNOME 43's Wayland session as Debian ships it (gnome-shell headless, its
portal backends, no shortcuts portal, no layer-shell): the toggle commands show quick capture
and task preview focused with typed keys arriving, what the shell does with their places, and
the notification overlay mapped only while it shows something, so that the overview and the
window list never carry it otherwise."""

import os
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.dirname(_HERE))
from gnomesession import GnomeDesktop  # noqa: E402
from harness import default_binary, wait_until  # noqa: E402
from test_sway import PREVIEW_UNAVAILABLE, RECORD_KEYS, UNAVAILABLE, page_eval  # noqa: E402
from waylandsession import HEIGHT, WIDTH, start_app  # noqa: E402

TITLES = {"capture": "Add a task", "preview": "View now"}
NOTIFY_TITLE = "Notifications"


@pytest.fixture
def gnome():
    d = GnomeDesktop()
    d.leave_overview()
    yield d
    d.close()


def titled(gnome, title):
    return [w for w in gnome.windows() if w["title"] == title]


def visibility(standin, window):
    return page_eval(standin, window, "document.visibilityState")


def toggle(gnome, flag):
    r = gnome.run([default_binary(), flag], timeout=20, check=False)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("window,flag", [("capture", "--toggle-capture"),
                                         ("preview", "--toggle-preview")])
def test_toggle_commands_show_the_window_focused_and_typed_keys_reach_it(gnome, standin, window,
                                                                         flag):
    app = start_app(gnome, standin, "--autostart")
    # No shortcuts portal on GNOME 43: said once per shortcut, with the command to bind.
    wait_until(lambda: PREVIEW_UNAVAILABLE in app.stderr(), 20, what="the shortcut lines")
    lines = [line for line in app.stderr().splitlines() if "shortcut unavailable" in line]
    assert lines[0].startswith(UNAVAILABLE + "the desktop portal offers no global shortcuts")
    assert "quorvel-desktop --toggle-capture" in lines[0], lines
    assert page_eval(standin, window, RECORD_KEYS) == "recording"
    title = TITLES[window]
    assert not titled(gnome, title)
    toggle(gnome, flag)
    wait_until(lambda: visibility(standin, window) == "visible", 15, interval=0.3,
               what=f"the {window} page shown")
    (shown,) = wait_until(lambda: titled(gnome, title), 15, interval=0.3,
                          what=f"{window} among the shell's windows")
    # Mutter places it itself (GTK 3 on Wayland cannot ask for a place), on the monitor.
    assert 0 <= shown["x"] and shown["x"] + shown["w"] <= WIDTH, shown
    assert 0 <= shown["y"] and shown["y"] + shown["h"] <= HEIGHT, shown
    gnome.type("hi5")
    typed = wait_until(lambda: (lambda t: t if t.endswith("5") else None)(
        page_eval(standin, window, "window.typed")), 10, interval=0.3, what="the last key")
    assert typed == "hi5"
    toggle(gnome, flag)
    wait_until(lambda: visibility(standin, window) == "hidden", 15, interval=0.3,
               what=f"the {window} page hidden")
    assert not titled(gnome, title)
    assert app.running(), app.stderr()


def test_the_overlay_is_a_window_only_while_it_shows_something(gnome, standin):
    # A visible start: the main window is one the overview shows.
    app = start_app(gnome, standin)
    main = wait_until(lambda: [w for w in gnome.windows() if w["title"] != NOTIFY_TITLE], 30,
                      interval=0.3, what="the main window")[0]["title"]
    assert not titled(gnome, NOTIFY_TITLE)
    gnome.eval("Main.overview.show()")
    wait_until(lambda: main in gnome.overview_titles(), 20, interval=0.3,
               what="the main window in the overview")
    assert NOTIFY_TITLE not in gnome.overview_titles()
    gnome.eval("Main.overview.hide()")
    wait_until(lambda: not gnome.in_overview(), 20, interval=0.3, what="the overview closed")
    page = standin.url("/desktop/notify")
    standin.navigate_and_wait("notify", f"{page}?desktop-notify=show")
    wait_until(lambda: titled(gnome, NOTIFY_TITLE), 15, interval=0.3, what="the overlay shown")
    standin.navigate_and_wait("notify", f"{page}?desktop-notify=dismiss")
    wait_until(lambda: not titled(gnome, NOTIFY_TITLE), 15, interval=0.3,
               what="the overlay gone once dismissed")
    assert app.running(), app.stderr()


def test_the_tray_item_shows_through_the_appindicator_extension(standin):
    gnome = GnomeDesktop(extensions=["ubuntu-appindicators@ubuntu.com"])
    try:
        # The extension is the tray watcher; without it the shell has none.
        wait_until(lambda: gnome.has_owner("org.kde.StatusNotifierWatcher"), 30, interval=0.3,
                   what="the extension's tray watcher")
        app = start_app(gnome, standin, "--autostart")
        # The shell's own view of it: an indicator actor in the top bar for our item.
        wait_until(lambda: gnome.eval(
            "Object.keys(Main.panel.statusArea).filter(k => k.startsWith('appindicator-'))"
            ".some(k => k.includes('StatusNotifierItem-' + %d + '-'))" % app.pid) == "true",
            30, interval=0.3, what="the tray item in the top bar")
        assert app.running(), app.stderr()
    finally:
        gnome.close()
