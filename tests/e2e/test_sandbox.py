"""WebKit's sandbox: the web content process runs in a mount namespace of its own, where the
user's sign-in (cookies.sqlite) and the program's folder do not exist, while every window still
loads its page with the desktop globals.

The user's home is where a real one is, under /home (a tmpfs of the test's own mount namespace),
not under /tmp, which the sandbox replaces as a whole; the program runs from the per-user
installation in that home, as install.sh lays it out."""

import os
import shutil
import subprocess
import tempfile

import pytest

import harness
from conftest import wait_main_page, wait_main_window

WINDOWS = {"main": "/me", "capture": "/desktop/quick-capture",
           "preview": "/desktop/task-preview", "notify": "/desktop/notify"}


@pytest.fixture(scope="module")
def home_folders():
    # The sandbox's mount namespace is private: the tmpfs hides the machine's /home from this
    # test alone and goes with it.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "quorvel-home", "/home"],
                   check=True)
    try:
        yield "/home"
    finally:
        subprocess.run(["umount", "-l", "/home"], check=False)


@pytest.fixture(scope="module")
def session(standin, binary, home_folders):
    desktop = harness.Desktop(workdir=tempfile.mkdtemp(prefix="quorvel-e2e-", dir=home_folders))
    try:
        version_dir = os.path.join(desktop.home, ".local", "lib", "quorvel-desktop", "0.0.0")
        os.makedirs(version_dir)
        program = os.path.join(version_dir, "quorvel-desktop")
        shutil.copy2(binary, program)
        mark = standin.mark()
        app = harness.App(desktop, binary=program)
        wait_main_page(standin, app, mark)
        wait_main_window(desktop, app)
        yield desktop, app, mark
    finally:
        desktop.close()


def test_every_window_loads_with_its_globals(session, standin):
    _desktop, app, mark = session
    for label, page in WINDOWS.items():
        report = standin.wait_report(30, after=mark, kind="load", page=page, window=label,
                                     frame="top")
        assert report["globals"]["__QUORVEL_DESKTOP_WINDOW__"]["value"] == label
    assert "without its sandbox" not in app.stderr()


def test_web_process_sees_neither_the_sign_in_nor_the_program(session):
    desktop, app, _mark = session
    processes = harness.wait_until(app.web_processes, 15, what="a web process")
    cookies = os.path.join(desktop.data_dir, "webkit", "cookies.sqlite")
    program_dir = os.path.dirname(app.binary)
    assert cookies.startswith("/home/") and program_dir.startswith("/home/")
    assert os.path.exists(cookies)
    for pid in processes:
        root = f"/proc/{pid}/root"
        assert os.readlink(f"/proc/{pid}/ns/mnt") != os.readlink(f"/proc/{app.pid}/ns/mnt")
        # The process's own view of the files is what is read here: the system's are in it.
        assert os.path.isfile(root + "/usr/share/mime/mime.cache")
        with pytest.raises(OSError):
            open(root + cookies, "rb").close()
        probe = os.path.join(program_dir, f"sandbox-probe-{pid}")
        with pytest.raises(OSError):
            os.close(os.open(root + probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        assert not os.path.exists(probe)
