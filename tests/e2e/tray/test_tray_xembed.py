"""The XEmbed tray (no StatusNotifierWatcher on the bus): the icon docks in trayer, a right click
opens the menu, a left click shows the main window."""

import os
import re
import subprocess
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
import harness  # noqa: E402
from conftest import wait_main_window  # noqa: E402

import pytest  # noqa: E402


def _children(desktop, wid):
    """(id, x, y, w, h) of the direct and nested children of a window, root coordinates."""
    out = desktop.run(["xwininfo", "-tree", "-id", str(wid)], check=False).stdout
    found = []
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                         out, re.M):
        found.append((int(m.group(1), 16), int(m.group(4)), int(m.group(5)), int(m.group(2)),
                      int(m.group(3))))
    return found


def _trayer_window(desktop):
    r = desktop.run(["xdotool", "search", "--class", "trayer"], check=False)
    ids = [int(x) for x in r.stdout.split()]
    return ids[0] if ids else None


def _icon(desktop, panel):
    """The docked icon: a square child window of trayer's panel that is mapped."""
    out = desktop.run(["xwininfo", "-tree", "-id", str(panel)], check=False).stdout
    if "child" not in out:
        return None
    out = desktop.run(["xwininfo", "-children", "-tree", "-id", str(panel)], check=False).stdout
    cands = [c for c in _children(desktop, panel) if 16 <= c[3] <= 64 and c[3] == c[4]]
    return cands[-1] if cands else None


def _start_trayer(desktop):
    desktop._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                    "--width", "120", "--heighttype", "pixel", "--height", "32",
                    "--SetDockType", "true", "--expand", "false", "--transparent", "false",
                    "--tint", "0xdddddd", "--monitor", "primary"], "trayer")
    return harness.wait_until(lambda: _trayer_window(desktop), 15, what="trayer's panel")


@pytest.fixture
def xembed_desktop(request, standin):
    desktop = harness.Desktop(language=os.environ.get("QUORVEL_TRAY_LANGUAGE", "ja"))
    request.addfinalizer(desktop.close)
    return desktop


def test_xembed_icon_menu_and_left_click(xembed_desktop):
    desktop = xembed_desktop
    panel = _start_trayer(desktop)
    app = harness.App(desktop, "--autostart")
    icon = harness.wait_until(lambda: _icon(desktop, panel), 30, what="the icon in trayer")
    _, x, y, w, h = icon
    cx, cy = x + w // 2, y + h // 2

    desktop.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"])
    time.sleep(1.0)
    # The popup is an override-redirect window of the application on top of everything.
    shot = os.environ.get("QUORVEL_TRAY_SCREENSHOT") or os.path.join(
        os.environ.get("QUORVEL_E2E_ARTIFACTS") or desktop.dir, "tray-menu-xembed.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    desktop.screenshot(shot)
    menus = desktop.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name",
                         ".*"], check=False).stdout.split()
    assert menus, f"no visible window after the right click; stderr:\n{app.stderr()}"
    assert not [w for w in desktop.windows() if w["title"] == "quorvel"], \
        "a right click must not show the main window"

    # Close the menu, then a left click shows the main window.
    desktop.run(["xdotool", "key", "Escape"], check=False)
    time.sleep(0.5)
    desktop.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"])
    wait_main_window(desktop, app)
    assert app.running()
    print(f"screenshot: {shot}")
