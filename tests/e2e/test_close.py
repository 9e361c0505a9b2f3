"""Closing the main window hides it; the first close shows the hint once."""

import os

import pytest

import harness
from conftest import round_trip, wait_main_page, wait_main_window


@pytest.mark.parametrize("wm", ["metacity", "openbox"])
def test_close_hides_main_window_and_hints_once(request, standin, wm):
    desktop = harness.Desktop(wm=wm)
    request.addfinalizer(desktop.close)
    mark = standin.mark()
    app = harness.App(desktop)
    wait_main_page(standin, app, mark)
    main = wait_main_window(desktop, app)
    marker = os.path.join(desktop.data_dir, "close-to-tray-hint-shown")
    assert not os.path.exists(marker)

    desktop.close_window(main)
    harness.wait_until(lambda: not desktop.mapped(main), 10, what="the main window to hide")
    notes = harness.wait_until(desktop.notifications, 10, what="the close hint")
    assert notes == [(harness.HINT_TITLE, harness.HINT_BODY)], app.stderr()
    assert os.path.isfile(marker) and os.path.getsize(marker) == 0
    assert app.running(), "closing the main window must not end the application"

    # A second launch shows it again; the next close only hides it.
    assert harness.App(desktop, name="second").wait(20) == 0
    harness.wait_until(lambda: desktop.mapped(main), 10, what="the main window to come back")
    desktop.close_window(main)
    harness.wait_until(lambda: not desktop.mapped(main), 10, what="the main window to hide")
    # The close request was handled (and a hint, had there been one, sent) before this.
    round_trip(standin)
    assert desktop.notifications() == [(harness.HINT_TITLE, harness.HINT_BODY)], \
        "the second close showed a notification"
    assert app.running()
    assert "[quorvel]" not in app.stderr(), app.stderr()
