"""The desktop globals: on service pages of the main window only, and read-only there."""

import pytest

import harness
from conftest import wait_main_page, wait_main_window

NAMES = ["__QUORVEL_DESKTOP__", "__QUORVEL_DESKTOP_WINDOW__",
         "__QUORVEL_DESKTOP_INTEGRATION_CALLBACK__"]
EXPECTED = {"__QUORVEL_DESKTOP__": True, "__QUORVEL_DESKTOP_WINDOW__": "main",
            "__QUORVEL_DESKTOP_INTEGRATION_CALLBACK__": True}


@pytest.fixture
def running(desktop, standin):
    mark = standin.mark()
    app = harness.App(desktop)
    report = wait_main_page(standin, app, mark)
    wait_main_window(desktop, app)
    return app, report, mark


def test_service_page_of_main_window_has_read_only_globals(running):
    _app, report, _mark = running
    g = report["globals"]
    for name in NAMES:
        view = g[name]
        assert view["present"], name
        assert view["value"] == EXPECTED[name], name
        assert (view["writable"], view["configurable"], view["enumerable"]) == (False, False, False)
        assert view["in_keys"] is False, name
        assert view["after_assign"] == EXPECTED[name], f"{name} was overwritten"
        assert view["strict_assign_threw"] is True, name
        assert view["delete_result"] is False and view["after_delete_present"], name
        assert view["unchanged"], name


def test_service_iframe_gets_no_globals_of_its_own(running, standin):
    _app, _report, mark = running
    frame = standin.wait_report(after=mark, kind="load", page="/__frame", frame="iframe")
    assert frame["origin"] == standin.origin
    assert all(not frame["globals"][n]["present"] for n in NAMES), frame["globals"]


# Another host by address (the WebKit network process does not resolve "other.test" from the
# sandbox's hosts file; *.localhost and addresses need no lookup) and a subdomain of the service.
@pytest.mark.parametrize("host", ["127.0.0.1", "a.localhost"])
def test_page_of_another_origin_gets_none_and_service_page_after_it_does(running, standin, host):
    app, _report, _mark = running
    mark = standin.mark()
    standin.navigate("main", standin.url("/me/tasks", host=host))
    foreign = standin.wait_report(after=mark, kind="load", page="/me/tasks", frame="top")
    assert foreign["host"].startswith(host), foreign
    assert foreign["window"] == "none"
    assert all(not foreign["globals"][n]["present"] for n in NAMES), foreign["globals"]
    # Back on the service origin the new document gets them again.
    mark = standin.mark()
    standin.navigate("none", standin.url("/me/tasks"))
    again = wait_main_page(standin, app, mark, page="/me/tasks")
    assert {n: again["globals"][n]["value"] for n in NAMES} == EXPECTED
