"""`quorvel-desktop --toggle-capture` and `--toggle-preview`, the commands users bind where the
desktop binds no global shortcuts: from a second process they toggle the window of the running
instance and end; with no instance running they start one hidden and then toggle. A launcher's
activation token (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID on X11) reaches the instance that
shows the window; on X11 that instance ends the launch's startup notification with it."""

import os
import sys
import uuid

import pytest

from harness import App, default_binary, process_tree, wait_until

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import CAPTURE, PREVIEW, Session, expected_capture, expected_preview  # noqa: E402

COMMANDS = [("--toggle-capture", CAPTURE, PREVIEW, expected_capture),
            ("--toggle-preview", PREVIEW, CAPTURE, expected_preview)]


def command(desktop, flag, **env):
    """A second launch with the command; it hands over and ends with 0."""
    done = desktop.run([default_binary(), flag], timeout=20, check=False, **env)
    assert done.returncode == 0, done.stderr
    assert "[quorvel]" not in done.stderr, done.stderr
    for value in env.values():
        assert value not in done.stdout + done.stderr, "the launch logged its token"


def token():
    # A space and a quote, which the startup message must escape.
    return f'quorvel e2e "{uuid.uuid4().hex}"'


def environment_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().decode(errors="replace").split("\0")
    except OSError:
        return []  # ended meanwhile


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


# How a launcher hands its token over: XDG_ACTIVATION_TOKEN (the activation protocol, which GDK
# does not read itself) or DESKTOP_STARTUP_ID (X11 startup notification).
TOKEN_CASES = [("--toggle-capture", CAPTURE, "XDG_ACTIVATION_TOKEN"),
               ("--toggle-preview", PREVIEW, "XDG_ACTIVATION_TOKEN"),
               ("--toggle-capture", CAPTURE, "DESKTOP_STARTUP_ID")]


@pytest.mark.parametrize("flag,label,variable", TOKEN_CASES)
def test_command_hands_the_launchers_token_to_the_running_instance(desktop, standin, flag,
                                                                   label, variable):
    session = Session(desktop, standin)
    startup = desktop.watch_startup_info()
    # Showing and hiding each end their own launch's startup sequence, with that launch's id.
    shown, hidden = token(), token()
    command(desktop, flag, **{variable: shown})
    session.wait_shown(label)
    first = startup.wait_for("remove", ID=shown)
    command(desktop, flag, **{variable: hidden})
    session.wait_hidden(label)
    assert startup.wait_for("remove", ID=hidden) > first
    assert shown not in session.app.stderr() and hidden not in session.app.stderr()
    assert session.app.running()


@pytest.mark.parametrize("flag,label", [("--toggle-capture", CAPTURE),
                                        ("--toggle-preview", PREVIEW)])
def test_first_start_through_a_command_uses_the_launchers_token(desktop, standin, flag, label):
    startup = desktop.watch_startup_info()
    given = token()
    app = App(desktop, flag, env={"XDG_ACTIVATION_TOKEN": given})
    wid = desktop.window_by_label(label)
    wait_until(lambda: desktop.mapped(wid), 40, what=f"{label} to show")
    startup.wait_for("remove", timeout=40, ID=given)
    # Neither variable reaches the programs the application starts (WebKit's processes and
    # their sandbox among them), and the token is never logged.
    children = wait_until(lambda: app.web_processes() and process_tree(app.pid)[1:], 40,
                          what="the web processes")
    for pid in children:
        leaked = [v for v in environment_of(pid)
                  if v.startswith(("XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID=")) or given in v]
        assert leaked == [], f"process {pid} inherited {leaked}"
    assert given not in app.stderr()
    assert app.running(), app.stderr()
