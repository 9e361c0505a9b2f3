"""The XEmbed tray (no StatusNotifierWatcher on the bus): the icon docks in trayer, a right click
opens the menu, a left click shows the main window."""

import os
import re
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
import harness  # noqa: E402
from conftest import wait_main_window  # noqa: E402

import pytest  # noqa: E402


def _tree(desktop):
    return desktop.run(["xwininfo", "-root", "-tree"], check=False).stdout


def _panel(desktop):
    """trayer's panel window (trayer also maps helper windows of its own)."""
    m = re.search(r'^\s+(0x[0-9a-f]+) "panel": \("panel" "trayer"\)', _tree(desktop), re.M)
    return int(m.group(1), 16) if m else None


def _icon(desktop):
    """Root-relative (x, y, w, h) of our docked icon: the embedded window that GtkStatusIcon
    names after the application."""
    m = re.search(r'"quorvel": \("quorvel" "quorvel"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                  r'\+(-?\d+)\+(-?\d+)', _tree(desktop))
    if not m:
        return None
    w, h, x, y = (int(g) for g in m.groups())
    return (x, y, w, h)


def _popups(desktop):
    """Viewable override-redirect top-level windows (menus), as (id, w, h)."""
    found = []
    for m in re.finditer(r"^     (0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+", _tree(desktop), re.M):
        info = desktop.run(["xwininfo", "-id", m.group(1)], check=False).stdout
        if "IsViewable" in info and "Override Redirect State: yes" in info:
            found.append((int(m.group(1), 16), int(m.group(2)), int(m.group(3))))
    return found


def _start_trayer(desktop):
    desktop._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                    "--width", "120", "--heighttype", "pixel", "--height", "32",
                    "--SetDockType", "true", "--expand", "false", "--transparent", "false",
                    "--tint", "0xdddddd", "--monitor", "primary"], "trayer")
    return harness.wait_until(lambda: _panel(desktop), 15, what="trayer's panel")


@pytest.fixture
def xembed_desktop(request, standin):
    desktop = harness.Desktop(language=os.environ.get("QUORVEL_TRAY_LANGUAGE", "ja"))
    request.addfinalizer(desktop.close)
    return desktop


def test_xembed_icon_menu_and_left_click(xembed_desktop):
    desktop = xembed_desktop
    _start_trayer(desktop)
    app = harness.App(desktop, "--autostart")
    icon = harness.wait_until(lambda: _icon(desktop), 30, what="the icon in trayer")
    x, y, w, h = icon
    cx, cy = x + w // 2, y + h // 2

    before = _popups(desktop)
    desktop.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"])
    # GTK maps small helper windows of its own too; the menu is the large one.
    def new_menus():
        return [p for p in _popups(desktop) if p not in before and p[1] > 100 and p[2] > 100]

    menu = harness.wait_until(new_menus, 10, what="the tray menu")
    assert len(menu) == 1, menu
    time.sleep(0.5)  # let the menu finish drawing
    shot = os.environ.get("QUORVEL_TRAY_SCREENSHOT") or os.path.join(
        os.environ.get("QUORVEL_E2E_ARTIFACTS") or desktop.dir, "tray-menu-xembed.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    desktop.screenshot(shot)
    assert not [w for w in desktop.windows() if w["title"] == "quorvel"], \
        "a right click must not show the main window"

    # Close the menu, then a left click shows the main window. (xdotool's --sync waits for a
    # pointer motion, so move away first.)
    desktop.run(["xdotool", "key", "Escape"], check=False)
    harness.wait_until(lambda: not new_menus(), 10, what="the menu to close")
    desktop.run(["xdotool", "mousemove", "--sync", "10", "500"])
    desktop.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"])
    wait_main_window(desktop, app)
    assert app.running()
    print(f"screenshot: {shot}")
