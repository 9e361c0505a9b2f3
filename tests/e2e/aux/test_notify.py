"""The notification overlay lets clicks through until its page says "show", then takes them at
the bottom right without taking the focus; "open" hands over to the main window and makes it
click-through again. Under two window managers that frame windows differently."""

import os
import sys
import time

import pytest

import harness
from harness import wait_until

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import NOTIFY, Session, expected_notify  # noqa: E402

COUNT_CLICKS = ("window.__downs = 0; document.addEventListener('mousedown', "
                "function () { window.__downs++; }, true); 'ok'")


def page_clicks(standin):
    mark = standin.mark()
    standin.queue(NOTIFY, "eval", code="String(window.__downs)")
    return int(standin.wait_report(10, after=mark, kind="eval", window=NOTIFY)["result"])


@pytest.mark.parametrize("wm", ["metacity", "openbox"])
def test_notify_overlay_click_through_show_and_open(request, standin, wm):
    desktop = harness.Desktop(wm=wm)
    request.addfinalizer(desktop.close)
    # The window below covers the bottom-right corner where the overlay sits.
    session = Session(desktop, standin, other=(980, 450, 940, 630))
    below = session.other
    page = standin.url("/desktop/notify")
    x, y, w, h = session.geometry(NOTIFY)
    assert (x, y, w, h) == expected_notify(desktop.work_area())
    bx, by, bw, bh = desktop.geometry(below.id)
    assert bx <= x and by <= y and x + w <= bx + bw and y + h <= by + bh, \
        f"the window below {(bx, by, bw, bh)} does not cover the overlay {(x, y, w, h)}"
    spot = (x + w // 2, y + h - 20)  # inside the card, away from its links
    mark = standin.mark()
    standin.queue(NOTIFY, "eval", code=COUNT_CLICKS)
    standin.wait_report(10, after=mark, kind="eval", window=NOTIFY)

    def click():
        before = len(below.presses())
        desktop.run(["xdotool", "mousemove", str(spot[0]), str(spot[1]), "click", "1"])
        time.sleep(0.7)
        return below.presses()[before:]

    # At start: the click reaches the window below.
    assert click() == [spot]
    assert page_clicks(standin) == 0
    assert desktop.focused_window() == below.id

    standin.navigate_and_wait(NOTIFY, f"{page}?desktop-notify=show")
    assert session.geometry(NOTIFY) == expected_notify(desktop.work_area())
    assert click() == [], "the shown overlay let a click through"
    assert page_clicks(standin) == 1
    assert desktop.focused_window() == below.id, "the overlay took the focus"
    assert desktop.active_window() == below.id

    mark = standin.mark()
    standin.navigate_and_wait(NOTIFY, f"{page}?desktop-notify=open&href=%2Fme%2Ftasks")
    report = standin.wait_report(20, after=mark, kind="load", window="main", frame="top",
                                 page="/me/tasks")
    assert report["search"] == ""
    assert session.mapped(NOTIFY), "open hid the overlay"
    main = desktop.labelled("main")
    assert main, "the main window is not shown"
    below.focus()  # the main window came up; the click test needs the window below in front
    assert click() == [spot], "after open the overlay still takes clicks"
    assert page_clicks(standin) == 1
    assert session.app.running()
