"""`quorvel-desktop --toggle-capture` and `--toggle-preview`, the commands users bind where the
desktop binds no global shortcuts: from a second process they toggle the window of the running
instance and end; with no instance running they start one hidden and then toggle."""

import os
import sys

import pytest

from harness import App, default_binary, wait_until

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import CAPTURE, PREVIEW, Session, expected_capture, expected_preview  # noqa: E402

COMMANDS = [("--toggle-capture", CAPTURE, PREVIEW, expected_capture),
            ("--toggle-preview", PREVIEW, CAPTURE, expected_preview)]


def command(desktop, flag):
    """A second launch with the command; it hands over and ends with 0."""
    done = desktop.run([default_binary(), flag], timeout=20, check=False)
    assert done.returncode == 0, done.stderr
    assert "[quorvel]" not in done.stderr, done.stderr


@pytest.mark.parametrize("flag,label,other,expected", COMMANDS)
def test_command_from_a_second_process_toggles_the_running_instance(desktop, standin, flag,
                                                                    label, other, expected):
    session = Session(desktop, standin)
    loads = standin.mark()
    for _ in range(2):
        command(desktop, flag)
        session.wait_shown(label)
        assert session.geometry(label) == expected(desktop.work_area())
        assert not session.mapped(other)
        command(desktop, flag)
        session.wait_hidden(label)
    # Not the ordinary hand-over: the main window stays where it was, no page loads again.
    assert session.page_loads(label, loads) == []
    assert session.app.running()


@pytest.mark.parametrize("flag,label,other,expected", COMMANDS)
def test_command_without_an_instance_starts_hidden_then_toggles(desktop, standin, flag, label,
                                                                other, expected):
    app = App(desktop, flag)
    wid = desktop.window_by_label(label)
    wait_until(lambda: desktop.mapped(wid), 40, what=f"{label} to show")
    assert desktop.geometry(wid) == expected(desktop.work_area())
    # A hidden start: no splash, the main window built but not shown.
    assert not desktop.labelled("splash")
    assert not desktop.mapped(desktop.window_by_label("main"))
    assert not desktop.mapped(desktop.window_by_label(other))
    command(desktop, flag)
    wait_until(lambda: not desktop.mapped(wid), 10, what=f"{label} to hide")
    assert app.running(), app.stderr()
