"""The program as the Debian package installs it, in the end-to-end sandbox (run by deb_test.sh
through tests/e2e/sandbox.py while the package is installed): a visible start loads the home
page, and the update check of a copy under /usr, which the package manager updates, offers no
download."""

import os
import sys


_E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e")
sys.path.insert(0, _E2E)
sys.path.insert(0, os.path.join(_E2E, "tray"))
sys.path.insert(0, os.path.join(_E2E, "update"))
import harness  # noqa: E402
from conftest import desktop, standin, wait_main_page, wait_main_window  # noqa: E402,F401
from test_update import CHECK_UPDATE, Publisher, sign  # noqa: E402
from tray_host import Watcher, wait_item  # noqa: E402

PROGRAM = "/usr/bin/quorvel-desktop"
NEWER = "9.0.0"


def test_visible_start_loads_the_home_page(desktop, standin):  # noqa: F811
    mark = standin.mark()
    app = harness.App(desktop, binary=PROGRAM)
    wait_main_page(standin, app, mark)
    wait_main_window(desktop, app)
    assert app.running(), app.stderr()


def test_update_check_offers_no_download(desktop, standin):  # noqa: F811
    # A genuine, newer release is on offer.
    publisher = Publisher(standin)
    name = f"quorvel-desktop-{NEWER}-linux-x86_64.tar"
    data = b"\0" * 1024
    publisher.put(name, data)
    publisher.offer(NEWER, publisher.url(name), sign(data, name, NEWER))

    watcher = Watcher(desktop.bus)
    try:
        app = harness.App(desktop, "--autostart", binary=PROGRAM)
        harness.wait_until(lambda: watcher.registered() or not app.running(), 60,
                           what="the tray item's registration")
        assert app.running(), app.stderr()
        item = wait_item(watcher, app)
        before = {w["id"] for w in desktop.windows()}
        mark = standin.mark()
        item.click(CHECK_UPDATE)

        def update_requests():
            return [e["path"] for e in standin.log(mark) if "report" not in e and
                    e["path"].startswith(("/api/desktop/update/", "/packages/"))]

        def answered():
            """What the click led to: a dialog, or requests for an update."""
            dialogs = [w for w in desktop.windows() if w["id"] not in before]
            return dialogs or update_requests()
        harness.wait_until(answered, 30, what="an answer to the update check")
        assert not update_requests(), "the update check asked the endpoint or downloaded"
        label = item.layout()[CHECK_UPDATE]["label"]
        assert NEWER not in label, f"the tray offers {label!r}"
        assert app.running(), app.stderr()
        item.close()
    finally:
        watcher.close()
