"""The application on KDE Plasma 5.27's Wayland session as Debian ships it (KWin's virtual
backend, kglobalaccel, the real KDE portal backend, kded5's tray watcher): both shortcuts bound
through the portal without the settings window, a press of the keys toggling quick capture and
task preview as layer surfaces where the placement rule puts them, typed keys arriving, a
restart keeping the keys, and the tray item registered."""

import os
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.dirname(_HERE))
from harness import default_binary, wait_until  # noqa: E402
from kdesession import CTRL, KEY_CODES, SHIFT, Y, KdeDesktop  # noqa: E402
from test_sway import (CAPTURE_RECT, NOTIFY_RECT, PREVIEW_RECT, PREVIEW_UNAVAILABLE,  # noqa: E402
                       RECORD_KEYS, UNAVAILABLE, page_eval)
from waylandsession import start_app  # noqa: E402

ADD_TASK = (CTRL, SHIFT, KEY_CODES[" "])
PREVIEW = (CTRL, SHIFT, Y)


@pytest.fixture
def kde():
    d = KdeDesktop()
    yield d
    d.close()


def ours(kde):
    return [(w["x"], w["y"], w["w"], w["h"]) for w in kde.windows()
            if w["cls"] == "quorvel-desktop"]


def visibility(standin, window):
    return page_eval(standin, window, "document.visibilityState")


def shown_by(kde, standin, window, rect, act):
    """act shows the window: its page becomes visible and KWin has it at rect."""
    act()
    wait_until(lambda: visibility(standin, window) == "visible", 15, interval=0.3,
               what=f"the {window} page shown")
    wait_until(lambda: rect in ours(kde), 15, interval=0.3, what=f"{window} at {rect} in KWin")


def hidden_by(kde, standin, window, rect, act):
    act()
    wait_until(lambda: visibility(standin, window) == "hidden", 15, interval=0.3,
               what=f"the {window} page hidden")
    assert rect not in ours(kde)


def typed_reaches(kde, standin, window, text):
    """Typed as soon as the window is shown, without waiting for the page to learn of the
    focus: every key arrives."""
    kde.type(text)
    return wait_until(lambda: (lambda t: t if t.endswith(text[-1]) else None)(
        page_eval(standin, window, "window.typed")), 10, interval=0.3, what="the last key")


def test_shortcuts_bind_without_the_settings_window_and_a_press_toggles_capture(kde, standin):
    # Another program's window holds the keyboard first, as on a real desktop.
    kde.window_beneath()
    for start in ("first", "restart"):
        app = start_app(kde, standin, "--autostart")
        assert page_eval(standin, "capture", RECORD_KEYS) == "recording"
        shown_by(kde, standin, "capture", CAPTURE_RECT, lambda: kde.press(*ADD_TASK))
        assert typed_reaches(kde, standin, "capture", "hi5") == "hi5", start
        hidden_by(kde, standin, "capture", CAPTURE_RECT, lambda: kde.press(*ADD_TASK))
        shown_by(kde, standin, "preview", PREVIEW_RECT, lambda: kde.press(*PREVIEW))
        hidden_by(kde, standin, "preview", PREVIEW_RECT, lambda: kde.press(*PREVIEW))
        log = app.stderr()
        assert UNAVAILABLE not in log and PREVIEW_UNAVAILABLE not in log, log
        app.stop()
    # The session named both shortcuts and bound them: KDE's answer to a bind request, its
    # settings window, never came up, and nothing but our windows and the one beneath exist.
    assert kde.portal_calls() == ["CreateSession", "CreateSession"]
    assert {w["cls"] for w in kde.windows()} <= {"quorvel-desktop", "clicks.py"}, kde.windows()


def test_a_click_into_another_window_hides_capture(kde, standin):
    """Quick capture holds the keyboard while shown (KWin 5.27 offers layer surfaces no
    on-demand keyboard), yet a click into another window takes it, and the focus-loss rule
    hides capture as on X11; the next press shows it with the keyboard again."""
    beneath = kde.window_beneath()
    app = start_app(kde, standin, "--autostart")
    assert page_eval(standin, "capture", RECORD_KEYS) == "recording"
    shown_by(kde, standin, "capture", CAPTURE_RECT, lambda: kde.press(*ADD_TASK))
    other = [w for w in kde.windows() if w["cls"] == "clicks.py"][0]
    _moves, presses = beneath()
    kde.click(other["x"] + 20, other["y"] + other["h"] // 2)
    wait_until(lambda: beneath()[1] > presses, 10, what="the click in the other window")
    wait_until(lambda: visibility(standin, "capture") == "hidden", 15, interval=0.3,
               what="capture hidden on focus loss")
    shown_by(kde, standin, "capture", CAPTURE_RECT, lambda: kde.press(*ADD_TASK))
    assert typed_reaches(kde, standin, "capture", "ab3") == "ab3"
    assert app.running(), app.stderr()


def test_toggle_commands_place_the_windows_and_the_first_key_reaches_them(kde, standin):
    app = start_app(kde, standin, "--autostart")
    for flag, window, rect in (("--toggle-capture", "capture", CAPTURE_RECT),
                               ("--toggle-preview", "preview", PREVIEW_RECT)):
        def act(flag=flag):
            r = kde.run([default_binary(), flag], timeout=20, check=False)
            assert r.returncode == 0, r.stderr
        assert page_eval(standin, window, RECORD_KEYS) == "recording"
        shown_by(kde, standin, window, rect, act)
        assert typed_reaches(kde, standin, window, "ok7") == "ok7", window
        hidden_by(kde, standin, window, rect, act)
    assert app.running(), app.stderr()


def test_the_overlay_stays_a_layer_surface_in_its_corner(kde, standin):
    app = start_app(kde, standin, "--autostart")
    page = standin.url("/desktop/notify")
    for signal in ("show", "dismiss"):
        standin.navigate_and_wait("notify", f"{page}?desktop-notify={signal}")
        # Dismissed, it stays mapped (clicks go through it) and out of the task manager.
        (overlay,) = wait_until(lambda: [w for w in kde.windows() if w["cls"] == "quorvel-desktop"
                                         and (w["x"], w["y"], w["w"], w["h"]) == NOTIFY_RECT],
                                15, interval=0.3, what=f"the overlay in its corner ({signal})")
        assert overlay["skip_taskbar"] and not overlay["active"], overlay
    assert app.running(), app.stderr()


def test_the_tray_item_registers_with_plasmas_watcher(kde, standin):
    kde.start_tray_watcher()
    app = start_app(kde, standin, "--autostart")

    def items():
        out = kde.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                       "--object-path", "/StatusNotifierWatcher", "--method",
                       "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                       "RegisteredStatusNotifierItems"]).stdout
        return f"'org.kde.StatusNotifierItem-{app.pid}-" in out
    wait_until(items, 30, interval=0.3, what="the tray item at kded5's watcher")
    assert app.running(), app.stderr()
