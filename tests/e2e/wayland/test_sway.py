"""The application on a Wayland compositor with layer-shell (sway headless): both shortcuts
bound through Debian's xdg-desktop-portal 1.16 and a GlobalShortcuts backend double, their
activations toggling quick capture and task preview as layer surfaces at the placement rule's
place, the toggle commands from a second process, and what a refusing or missing backend
leaves in the log."""

import os
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
sys.path.insert(0, os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "tray"))
from tray_host import Watcher, wait_item  # noqa: E402
from harness import default_binary, wait_until  # noqa: E402
from waylandsession import HEIGHT, WIDTH, WaylandDesktop, start_app  # noqa: E402

# The placement rule's rectangles on a 1920x1080 output (no panel): capture 24 px above the
# bottom, preview 80 px below the top, both centred.
CAPTURE_RECT = ((WIDTH - 540) // 2, HEIGHT - 132 - 24, 540, 132)
PREVIEW_RECT = ((WIDTH - 540) // 2, 80, 540, 340)
NOTIFY_RECT = (WIDTH - 380 - 12, HEIGHT - 116 - 12, 380, 116)  # its corner, bottom right
UNAVAILABLE = "[quorvel] global shortcut unavailable: "
PREVIEW_UNAVAILABLE = "[quorvel] task preview shortcut unavailable: "


@pytest.fixture
def wayland(request):
    d = WaylandDesktop(backend=getattr(request, "param", "bind"))
    yield d
    d.close()


def start(wayland, standin):
    """A hidden start: nothing but the small windows is ever drawn."""
    return start_app(wayland, standin, "--autostart")


def edges(rect):
    """The outermost pixels of the rectangle on its four sides (middle of each side), and the
    pixels just outside them."""
    x, y, w, h = rect
    inside = [(x, y + h // 2), (x + w - 1, y + h // 2), (x + w // 2, y), (x + w // 2, y + h - 1)]
    outside = [(x - 1, y + h // 2), (x + w, y + h // 2), (x + w // 2, y - 1), (x + w // 2, y + h)]
    return inside, outside


# A point of the background: of the output, or of another program's window tiled over it
# (clear of sway's title bar and of the places of our windows).
BACKGROUND = (20, HEIGHT // 2)


def shown_at(wayland, rect):
    """True when the window is drawn exactly in rect, to the pixel: its outermost pixels differ
    from the background (the pages draw an edge there), the ones just outside do not."""
    inside, outside = edges(rect)
    background, *colours = wayland.pixels([BACKGROUND, *inside, *outside])
    return all(c != background for c in colours[:4]) and all(c == background for c in colours[4:])


def hidden(wayland, rect):
    inside, _ = edges(rect)
    background, *colours = wayland.pixels([BACKGROUND, *inside])
    return all(c == background for c in colours)


def toggles(wayland, rect, act):
    act()
    wait_until(lambda: shown_at(wayland, rect), 15, what=f"a window drawn at {rect}")
    act()
    wait_until(lambda: hidden(wayland, rect), 15, what=f"nothing drawn at {rect}")


def test_shortcuts_bound_through_the_portal_toggle_layer_surfaces(wayland, standin):
    app = start(wayland, standin)
    wait_until(lambda: any(c["call"] == "BindShortcuts" for c in wayland.backend_calls()), 20,
               what="BindShortcuts at the backend")
    binds = [c for c in wayland.backend_calls() if c["call"] == "BindShortcuts"]
    assert binds == [{"call": "BindShortcuts", "shortcuts": [
        {"id": "add-task", "description": "Add a task with quick capture",
         "trigger": "CTRL+SHIFT+space"},
        {"id": "task-preview", "description": "Show the task preview", "trigger": "CTRL+SHIFT+y"},
    ]}]
    toggles(wayland, CAPTURE_RECT, lambda: wayland.emit("Activated", "add-task"))
    toggles(wayland, PREVIEW_RECT, lambda: wayland.emit("Activated", "task-preview"))
    # Releases toggle nothing; the next press proves they were handled.
    wayland.emit("Deactivated", "add-task")
    wayland.emit("Activated", "add-task")
    wait_until(lambda: shown_at(wayland, CAPTURE_RECT), 15, what="capture after a release")
    # A layer surface, not a window of the tree (where the compositor would place it).
    assert not [n for n in wayland.tree() if n.get("visible")], wayland.tree()
    log = app.stderr()
    assert UNAVAILABLE not in log and PREVIEW_UNAVAILABLE not in log, log
    assert app.running()


def test_windows_carry_the_desktop_entrys_app_id(wayland, standin):
    # A visible start: the main window is a window of the compositor's tree, named by the id
    # the desktop entry and the portal know the application by.
    app = start_app(wayland, standin)
    windows = wait_until(lambda: [n for n in wayland.tree() if n.get("visible")], 30,
                         what="the main window in sway's tree")
    assert {n["app_id"] for n in windows} == {"com.quorvel.desktop"}, windows
    assert app.running()


def page_eval(standin, window, code):
    """The page's own answer to code, through the stand-in's command poll (a round trip)."""
    mark = standin.mark()
    standin.queue(window, "eval", code=code)
    return standin.wait_report(10, after=mark, kind="eval", window=window)["result"]


RECORD_KEYS = ("window.typed = ''; document.addEventListener('keydown', function (e) "
               "{ window.typed += e.key; }, true); 'recording'")


@pytest.mark.parametrize("shortcut,window,rect", [
    ("add-task", "capture", CAPTURE_RECT),
    ("task-preview", "preview", PREVIEW_RECT),
])
def test_activation_shows_the_window_focused_and_keys_typed_at_once_reach_it(
        wayland, standin, shortcut, window, rect):
    app = start(wayland, standin)
    assert page_eval(standin, window, RECORD_KEYS) == "recording"
    assert page_eval(standin, window, "document.hasFocus()") == "false"
    wayland.emit("Activated", shortcut)
    wait_until(lambda: shown_at(wayland, rect), 15, what=f"{window} at {rect}")
    # The page learns of the focus from the compositor's keyboard-enter; typing waits for it.
    wait_until(lambda: page_eval(standin, window, "document.hasFocus()") == "true", 10,
               interval=0.3, what=f"the {window} page to have the keyboard focus")
    wayland.run(["wtype", "hi5"])
    typed = wait_until(lambda: (lambda t: t if t.endswith("5") else None)(
        page_eval(standin, window, "window.typed")), 10, interval=0.3, what="the last key")
    assert typed == "hi5"
    assert page_eval(standin, window, "document.hasFocus()") == "true"
    assert app.running(), app.stderr()


def test_the_overlay_is_drawn_in_its_corner_when_its_page_says_show(wayland, standin):
    app = start(wayland, standin)
    standin.navigate_and_wait("notify", standin.url("/desktop/notify") + "?desktop-notify=show")
    wait_until(lambda: shown_at(wayland, NOTIFY_RECT), 15, what="the overlay in its corner")
    assert app.running(), app.stderr()


def test_the_overlay_takes_clicks_when_shown_and_lets_them_through_once_dismissed(
        wayland, standin):
    pointer = wayland.plug_pointer()
    beneath = wayland.window_beneath()  # a toplevel: the overlay layer stays above it
    app = start(wayland, standin)
    page = standin.url("/desktop/notify")
    count_presses = ("window.downs = 0; document.addEventListener('mousedown', "
                     "function () { window.downs++; }, true); 'counting'")
    assert page_eval(standin, "notify", count_presses) == "counting"
    standin.navigate_and_wait("notify", f"{page}?desktop-notify=show")
    x, y, w, h = NOTIFY_RECT
    beside, on = (x - 200, y + h // 2), (x + w // 2, y + h - 20)  # on: the card, no link
    card = (on[0] - 30, on[1])  # a pixel of the card left of the pointer's arrow
    colour = wait_until(lambda: (lambda p: p if p[0] != p[1] else None)(
        wayland.pixels([card, beside])), 15, what="the overlay drawn")[0]

    def lands_beneath(spot):
        """The window beneath reports the pointer at the spot before the click, then the press."""
        moved, pressed = beneath()
        pointer(f"move {spot[0]} {spot[1]}")
        wait_until(lambda: beneath()[0] > moved, 10, what=f"the pointer at {spot} beneath")
        pointer("click")
        wait_until(lambda: beneath()[1] > pressed, 10, what=f"the click at {spot} beneath")
        return beneath()[1] == pressed + 1

    # Beside the overlay: clicks reach the window beneath at all.
    assert lands_beneath(beside)
    # On the shown overlay: the page takes it (its count proves the click was handled).
    pressed = beneath()[1]
    pointer(f"move {on[0]} {on[1]}")
    pointer("click")
    wait_until(lambda: page_eval(standin, "notify", "window.downs") == "1", 10,
               what="the click in the overlay's page")
    assert beneath()[1] == pressed
    # Dismissed, the overlay stays drawn with an empty input region: the click goes beneath.
    standin.navigate_and_wait("notify", f"{page}?desktop-notify=dismiss")
    assert wayland.pixels([card]) == [colour]
    assert lands_beneath(beside)  # the pointer back beneath, its events all in
    assert lands_beneath(on)
    assert page_eval(standin, "notify", "window.downs") == "1"
    assert app.running(), app.stderr()


def test_toggle_commands_from_a_second_process(wayland, standin):
    app = start(wayland, standin)
    for flag, rect in (("--toggle-capture", CAPTURE_RECT), ("--toggle-preview", PREVIEW_RECT)):
        def act(flag=flag):
            r = wayland.run([default_binary(), flag], timeout=20, check=False)
            assert r.returncode == 0, r.stderr
        toggles(wayland, rect, act)
    assert app.running()


@pytest.mark.parametrize("wayland,why", [
    ("refuse", "the desktop refused to bind the shortcuts"),
    (None, "the desktop portal offers no global shortcuts"),
], indirect=["wayland"])
def test_shortcuts_the_desktop_does_not_bind_are_logged_and_shown_in_the_tray(wayland, standin,
                                                                             why):
    watcher = Watcher(wayland.bus)
    app = start(wayland, standin)
    item = wait_item(watcher, app)
    try:
        wait_until(lambda: item.readable_layout()[3] == "Add a task (shortcut unavailable)", 20,
                   what="the tray's add-task item to say the shortcut is unavailable")
    finally:
        item.close()
        watcher.close()
    wait_until(lambda: PREVIEW_UNAVAILABLE in app.stderr(), 20, what="the failure lines")
    lines = [line for line in app.stderr().splitlines() if "shortcut unavailable" in line]
    assert lines[0].startswith(UNAVAILABLE + why), lines
    assert "quorvel-desktop --toggle-capture" in lines[0], lines
    assert lines[1].startswith(PREVIEW_UNAVAILABLE + why), lines
    assert len(lines) == 2, lines
    # The command still works.
    toggles(wayland, CAPTURE_RECT, lambda: wayland.run([default_binary(), "--toggle-capture"],
                                                       timeout=20))
    assert app.running()


def command(flag):
    def act(wayland):
        r = wayland.run([default_binary(), flag], timeout=20, check=False)
        assert r.returncode == 0, r.stderr
    return act


def portal(shortcut):
    return lambda wayland: wayland.emit("Activated", shortcut)


@pytest.mark.parametrize("before", ["portal", "focus lost"])
def test_the_toggle_command_works_after_any_other_activation(wayland, standin, before):
    app = start(wayland, standin)
    if before == "portal":
        toggles(wayland, CAPTURE_RECT, lambda: portal("add-task")(wayland))
    else:
        # Shown, then the keyboard taken by another program's new window: the focus-loss rule
        # hides it.
        portal("add-task")(wayland)
        wait_until(lambda: shown_at(wayland, CAPTURE_RECT), 15, what="capture shown")
        wait_until(lambda: page_eval(standin, "capture", "document.hasFocus()") == "true", 10,
                   interval=0.3, what="the capture page to have the keyboard focus")
        wayland.window_beneath()
        wait_until(lambda: hidden(wayland, CAPTURE_RECT), 15, what="capture hidden on focus loss")
    toggles(wayland, CAPTURE_RECT, lambda: command("--toggle-capture")(wayland))
    assert app.running(), app.stderr()


@pytest.mark.parametrize("activate", [portal("add-task"), command("--toggle-capture")],
                         ids=["portal", "command"])
def test_the_first_key_after_an_activation_reaches_the_page(wayland, standin, activate):
    app = start(wayland, standin)
    assert page_eval(standin, "capture", RECORD_KEYS) == "recording"
    activate(wayland)
    # Typed as soon as the window is drawn, without waiting for the page to learn of the focus.
    wait_until(lambda: shown_at(wayland, CAPTURE_RECT), 15, what="capture shown")
    wayland.run(["wtype", "ab5"])
    typed = wait_until(lambda: (lambda t: t if t.endswith("5") else None)(
        page_eval(standin, "capture", "window.typed")), 10, interval=0.3, what="the last key")
    assert typed == "ab5"
    assert app.running(), app.stderr()
