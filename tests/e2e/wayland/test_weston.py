"""Smoke test on a Wayland compositor without layer-shell or a shortcuts portal (weston
headless): every window loads, the small windows are ordinary windows that the toggle commands
show and hide, and nothing crashes; where the web process could not reach the compositor from
WebKit's sandbox, the application starts without the sandbox rather than not at all."""

import os
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.dirname(_HERE))
from harness import default_binary, wait_until  # noqa: E402
from waylandsession import WaylandDesktop, start_app  # noqa: E402


@pytest.fixture
def weston():
    d = WaylandDesktop(backend=None, compositor="weston")
    yield d
    d.close()


def visibility(standin, window):
    mark = standin.mark()
    standin.queue(window, "eval", code="document.visibilityState")
    return standin.wait_report(10, after=mark, kind="eval", window=window)["result"]


def wait_states(standin, expected):
    seen = {}

    def check():
        seen.update({w: visibility(standin, w) for w in expected})
        return seen == expected
    try:
        wait_until(check, 15, interval=0.2, what=f"{expected}")
    except TimeoutError:
        raise AssertionError(f"pages are {seen}, not {expected}")


def test_windows_load_and_toggle_commands_work_without_layer_shell(weston, standin):
    app = start_app(weston, standin)
    wait_states(standin, {"main": "visible", "capture": "hidden", "preview": "hidden"})
    steps = [("--toggle-capture", {"capture": "visible", "preview": "hidden"}),
             ("--toggle-preview", {"capture": "hidden", "preview": "visible"}),
             ("--toggle-preview", {"capture": "hidden", "preview": "hidden"})]
    for flag, expected in steps:
        r = weston.run([default_binary(), flag], timeout=20, check=False)
        assert r.returncode == 0, r.stderr
        wait_states(standin, expected)
    log = app.stderr()
    assert "[quorvel] global shortcut unavailable: the desktop portal offers no global " \
           "shortcuts" in log, log
    assert app.running(), log


def test_a_compositor_named_by_path_starts_without_the_sandbox(weston, standin):
    # WebKit's sandbox gives the web process the compositor's socket only by its name in the
    # runtime folder; named by path, a sandboxed web process could not open the display.
    app = start_app(weston, standin, env={"WAYLAND_DISPLAY": weston.wayland_path},
                    sandboxed=False)
    log = app.stderr()
    assert ("[quorvel] web content runs without its sandbox: the compositor's socket "
            f"(WAYLAND_DISPLAY={weston.wayland_path}) is not a name in the runtime folder") in log, log
    assert app.running(), log
