"""The quick capture and task preview windows driven by the two global shortcuts and by their
pages, while a window of another program has the focus (metacity --composite)."""

import os
import sys
import time

import pytest

import harness
from harness import wait_until

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import (ADD_TASK_KEYS, CAPTURE, PREVIEW, PREVIEW_KEYS, TASK_ID, Session,  # noqa: E402
                        expected_capture, expected_preview)


def settled(read, expected, timeout=3):
    """Waits for read() to give expected (window managers apply sizes asynchronously)."""
    try:
        wait_until(lambda: read() == expected, timeout, what=f"{expected}")
    except TimeoutError:
        assert read() == expected


@pytest.fixture
def session(desktop, standin):
    return Session(desktop, standin)


def test_add_task_shortcut_shows_capture_focused_at_bottom_centre_and_toggles(session, desktop):
    assert not session.mapped(CAPTURE)
    loads = session.standin.mark()
    for _ in range(2):
        desktop.key(ADD_TASK_KEYS)
        session.wait_shown(CAPTURE)
        assert session.geometry(CAPTURE) == expected_capture(desktop.work_area())
        desktop.key(ADD_TASK_KEYS)
        session.wait_hidden(CAPTURE)
    # Shown again with the page it had: no reload.
    assert session.page_loads(CAPTURE, loads) == []
    assert session.app.running()


def first_work_area(desktop):
    """The work area of the first monitor as the window manager publishes it for the first
    desktop (_GTK_WORKAREAS_D0), or None."""
    out = desktop.run(["xprop", "-root", "_GTK_WORKAREAS_D0"], check=False).stdout
    if "=" not in out:
        return None
    return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])


def test_capture_follows_the_work_area_and_stays_put_off_every_monitor(desktop, standin):
    """The work area changes while the application runs, after it placed the window once: the
    next showing lands at the bottom centre of the new one. A press with the pointer outside
    every monitor shows the window where it was last placed."""
    # One monitor on the left part of the screen only (a RandR 1.5 monitor over the output);
    # the rest of the screen belongs to no monitor the application knows.
    desktop.run(["xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen"])
    session = Session(desktop, standin)
    capture = session.ids[CAPTURE]

    def show_with_pointer_at(x, y):
        desktop.run(["xdotool", "mousemove", str(x), str(y)])
        wait_until(lambda: desktop.run(["xdotool", "getmouselocation"]).stdout.startswith(
            f"x:{x} y:{y} "), 10, what="the pointer to move")
        desktop.key(ADD_TASK_KEYS)
        session.wait_shown(CAPTURE)
        geometry = desktop.geometry(capture)
        desktop.key(ADD_TASK_KEYS)
        session.wait_hidden(CAPTURE)
        return geometry

    assert first_work_area(desktop) == (0, 0, 960, 1080)
    first = expected_capture((0, 0, 960, 1080))
    assert show_with_pointer_at(400, 300) == first
    # A bar of 100 pixels along the bottom (a strut of the other program's window).
    desktop.run(["xprop", "-id", hex(session.other.id), "-f", "_NET_WM_STRUT", "32c", "-set",
                 "_NET_WM_STRUT", "0,0,0,100"])
    wait_until(lambda: first_work_area(desktop) == (0, 0, 960, 980), 10,
               what="the work area above the bar")
    placed = expected_capture((0, 0, 960, 980))
    # The pointer off every monitor at the press: not placed again, so not where the rule
    # puts it now (the window manager may only push it out of the bar).
    off = show_with_pointer_at(1500, 500)
    assert off[0] == first[0] and off[1] != placed[1], off
    assert show_with_pointer_at(400, 300) == placed
    assert session.app.running()


@pytest.mark.parametrize("activation", ["shortcut", "command"])
def test_the_first_key_typed_as_capture_shows_reaches_its_page(session, desktop, activation):
    standin = session.standin
    mark = standin.mark()
    standin.queue(CAPTURE, "eval", code="window.typed = ''; document.addEventListener("
                  "'keydown', function (e) { window.typed += e.key; }, true); 'recording'")
    assert standin.wait_report(10, after=mark, kind="eval", window=CAPTURE)["result"] == "recording"
    if activation == "shortcut":
        desktop.key(ADD_TASK_KEYS)
    else:
        desktop.run([harness.default_binary(), "--toggle-capture"], timeout=20)
    # Typed as soon as it is mapped, before anything waits for the focus.
    session.wait_shown(CAPTURE, focused=False)
    desktop.run(["xdotool", "type", "--delay", "20", "hi5"])

    def typed():
        mark = standin.mark()
        standin.queue(CAPTURE, "eval", code="window.typed")
        return standin.wait_report(10, after=mark, kind="eval", window=CAPTURE)["result"]
    assert wait_until(lambda: (lambda t: t if t.endswith("5") else None)(typed()), 10,
                      interval=0.3, what="the last key") == "hi5"
    assert session.app.running()


def test_holding_the_add_task_keys_toggles_once(session, desktop):
    states = [session.mapped(CAPTURE)]
    assert states == [False]
    desktop.run(["xdotool", "keydown", "ctrl", "shift", "space"])
    try:
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            states.append(session.mapped(CAPTURE))
            time.sleep(0.05)
    finally:
        desktop.run(["xdotool", "keyup", "space", "shift", "ctrl"])
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        states.append(session.mapped(CAPTURE))
        time.sleep(0.05)
    changes = [i for i in range(1, len(states)) if states[i] != states[i - 1]]
    assert states[-1] and len(changes) == 1, f"capture shown/hidden over time: {states}"
    session.wait_shown(CAPTURE)


@pytest.mark.parametrize("value", ["created", "dismiss"])
def test_capture_page_signals_hide_it_and_keep_the_page(session, desktop, standin, value):
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)
    page = standin.url("/desktop/quick-capture")
    # Not signals: the letter case differs, a second pair follows. The window stays up.
    for query in (f"desktop-capture={value.capitalize()}", f"desktop-capture={value}&x=1"):
        mark = standin.mark()
        standin.navigate_and_wait(CAPTURE, f"{page}?{query}", settle=1.0)
        assert session.mapped(CAPTURE), query
        standin.wait_report(10, after=mark, kind="load", window=CAPTURE, search=f"?{query}")
    standin.navigate_and_wait(CAPTURE, page)
    mark = standin.mark()
    standin.navigate_and_wait(CAPTURE, f"{page}?desktop-capture={value}")
    session.wait_hidden(CAPTURE)
    assert session.address(CAPTURE) == page  # cancelled: the page stays on its content
    assert session.page_loads(CAPTURE, mark) == []
    assert standin.requests("/desktop/quick-capture", mark) == []


def test_clicking_into_another_window_hides_capture(session, desktop):
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)
    session.other.focus()
    session.wait_hidden(CAPTURE)
    # The next press shows it again.
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)


def _open_file_chooser(session, desktop, standin):
    x, y, w, h = standin.element_rect(CAPTURE, "attach-file")
    gx, gy, _gw, _gh = session.geometry(CAPTURE)
    desktop.click(gx + x + w // 2, gy + y + h // 2)


def _open_print_dialog(session, desktop, standin):
    # After the command's report: the page waits in print() while the dialog is up.
    mark = standin.mark()
    standin.queue(CAPTURE, "eval", code="setTimeout(function () { window.print(); }, 0); 'asked'")
    standin.wait_report(10, after=mark, kind="eval", window=CAPTURE)


# A dialog of the window's own (the page's file chooser, its print dialog) takes the focus.
# While the print dialog is up every page waits (they share one web process), so no round trip
# can be made then; capture being still there once the dialog is gone proves the same (the
# focus loss came first, and a hidden capture stays hidden).
@pytest.mark.parametrize("open_dialog, round_trip_while_open",
                         [(_open_file_chooser, True), (_open_print_dialog, False)],
                         ids=["file-chooser", "print-dialog"])
def test_capture_stays_while_its_own_dialog_is_open_and_hides_on_the_next_loss(
        session, desktop, standin, open_dialog, round_trip_while_open):
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)
    open_dialog(session, desktop, standin)
    known = {session.ids[CAPTURE], session.other.id}
    dialog = wait_until(lambda: (lambda f: f if f and f not in known else None)(
        desktop.focused_window()), 15, what="the dialog to take the focus")
    if round_trip_while_open:
        # The focus change has reached the application (a round trip through the capture
        # page), whose rule would have hidden capture.
        assert session.address(CAPTURE) == standin.url("/desktop/quick-capture")
        assert session.mapped(CAPTURE)
    desktop.key("Escape")  # closes the dialog; the focus returns to capture
    wait_until(lambda: not desktop.mapped(dialog), 15, what="the dialog to close")
    session.wait_shown(CAPTURE)
    session.other.focus()
    session.wait_hidden(CAPTURE)


def test_preview_shortcut_hides_capture_and_shows_preview_compact_at_top_centre(session, desktop):
    desktop.key(ADD_TASK_KEYS)
    session.wait_shown(CAPTURE)
    desktop.key(PREVIEW_KEYS)
    session.wait_hidden(CAPTURE)
    session.wait_shown(PREVIEW)
    assert session.geometry(PREVIEW) == expected_preview(desktop.work_area())
    desktop.key(PREVIEW_KEYS)
    session.wait_hidden(PREVIEW)
    # And the reverse: the add-task shortcut hides the preview.
    desktop.key(PREVIEW_KEYS)
    session.wait_shown(PREVIEW)
    desktop.key(ADD_TASK_KEYS)
    session.wait_hidden(PREVIEW)
    session.wait_shown(CAPTURE)


def test_preview_expands_in_place_and_comes_back_compact(session, desktop, standin):
    page = standin.url("/desktop/task-preview")
    desktop.key(PREVIEW_KEYS)
    session.wait_shown(PREVIEW)
    compact = session.geometry(PREVIEW)
    standin.navigate_and_wait(PREVIEW, f"{page}?desktop-preview=expanded", settle=1.0)
    expanded = session.geometry(PREVIEW)
    assert expanded == compact[:3] + (420,), (compact, expanded)
    assert expected_preview(desktop.work_area(), 420) == expanded
    desktop.key(PREVIEW_KEYS)
    session.wait_hidden(PREVIEW)
    desktop.key(PREVIEW_KEYS)
    session.wait_shown(PREVIEW)
    settled(lambda: session.geometry(PREVIEW), expected_preview(desktop.work_area()))


def test_preview_open_task_invalid_forms_and_links(session, desktop, standin):
    page = standin.url("/desktop/task-preview")
    desktop.key(PREVIEW_KEYS)
    session.wait_shown(PREVIEW)
    mark = standin.mark()
    invalid = [
        f"desktop-preview=open-task&task={TASK_ID.upper()}",
        f"task={TASK_ID}&desktop-preview=open-task",
        f"desktop-preview=open-task&task={TASK_ID}&x=1",
        f"desktop-preview=open-task&task={TASK_ID[:-1]}",
        f"desktop-preview=open-task&task={TASK_ID}0",
        "desktop-preview=unknown",
    ]
    links = [standin.url("/me/tasks"), standin.url("/me/tasks", host="127.0.0.1"),
             f"{page}?"]
    for target in [f"{page}?{q}" for q in invalid] + links:
        standin.navigate_and_wait(PREVIEW, target, settle=0.3)
    time.sleep(1.0)
    assert session.mapped(PREVIEW), "an invalid signal or a link changed the preview"
    assert session.address(PREVIEW) == page
    assert session.page_loads(PREVIEW, mark) == []
    assert standin.requests("/me/tasks", mark) == [], "a link of the preview page loaded"
    assert session.geometry(PREVIEW) == expected_preview(desktop.work_area())

    standin.navigate_and_wait(PREVIEW, f"{page}?desktop-preview=open-task&task={TASK_ID}")
    session.wait_hidden(PREVIEW)
    report = standin.wait_report(20, after=mark, kind="load", window="main", frame="top",
                                 page="/me/tasks")
    assert report["search"] == f"?d={TASK_ID}"
    assert [r["query"] for r in standin.requests("/me/tasks", mark)] == [f"d={TASK_ID}"]
