"""The load watchdog of the real binary: a home page the service never answers gives way to the
offline page within the commit limit and comes back once the service answers; a first load lost
inside the shell (a fault a test build injects) is asked for again, once, with one log line."""

import os
import sys
import time

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
sys.path.insert(0, _HERE)
import harness  # noqa: E402
from conftest import wait_main_page, wait_main_window  # noqa: E402
from harness import wait_until  # noqa: E402
from test_recovery import BACKOFF_BOUND, UNREACHABLE, wait_all_loaded, wait_page_text  # noqa: E402

COMMIT_LIMIT = 30  # seconds; the application's own constant
ASKED_AGAIN = "did not start loading; asking again"


@pytest.fixture(autouse=True)
def nothing_held(desktop, standin):
    yield
    standin.hold("/me", on=False)


def test_unanswered_home_page_shows_the_offline_page_then_the_page(desktop, standin):
    standin.hold("/me")
    mark = standin.mark()
    app = harness.App(desktop)
    wait_until(lambda: standin.requests("/me", mark), 60, what="the home page to be asked for")
    asked = time.monotonic()
    # The splash gives way to the main window with the offline page, as for a refused connection.
    main = wait_main_window(desktop, app, timeout=COMMIT_LIMIT + 30)
    wait_page_text(desktop, main, UNREACHABLE, timeout=30)
    waited = time.monotonic() - asked
    print(f"home page asked for -> offline page read: {waited:.1f} s")
    assert waited < COMMIT_LIMIT + 15, f"{waited:.1f} s"
    assert ("[quorvel] failed to load the page of the main window: no answer within "
            f"{COMMIT_LIMIT} seconds") in app.stderr()
    assert not desktop.labelled("splash")

    # The service answers: the page comes (the held request, or the next retry).
    mark = standin.mark()
    standin.hold("/me", on=False)
    wait_main_page(standin, app, mark, timeout=COMMIT_LIMIT + BACKOFF_BOUND)
    assert ASKED_AGAIN not in app.stderr(), "every load started"


def test_a_lost_first_load_is_asked_again_once(desktop, standin):
    mark = standin.mark()
    app = harness.App(desktop, env={"QUORVEL_TEST_DROP_FIRST_LOAD": "main"})
    started = time.monotonic()
    wait_main_page(standin, app, mark, timeout=30)
    print(f"start -> main page loaded after its lost first load: {time.monotonic() - started:.1f} s")
    wait_all_loaded(standin, app, mark, 30)
    lines = [line for line in app.stderr().splitlines() if ASKED_AGAIN in line]
    assert lines == [f"[quorvel] the page of the main window {ASKED_AGAIN}"], app.stderr()
    # The lost load never reached the service; the one asked again did, once.
    assert len(standin.requests("/me", mark)) == 1, standin.requests("/me", mark)
    wait_main_window(desktop, app)
