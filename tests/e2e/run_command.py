"""tools/run.sh as a person runs it, in a terminal: Ctrl+C, a closed terminal and SIGTERM to the
script each end the application and everything the script started, within a few seconds.

Not run inside sandbox.py: the script makes its own. This test process is made a child
subreaper, so every process the script starts and leaves behind, however it detached itself
(a session or process group of its own, a parent that ended), stays its descendant."""

import ctypes
import os
import pty
import select
import signal
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PR_SET_CHILD_SUBREAPER = 36
READY = b"Ctrl+C ends it"
# The script bootstraps and builds first (nothing to do after the build CI has made), then the
# session and the first page; on a loaded machine that takes a while.
START_BOUND = 600
# The session's clean-up: the application quits, then the X server, the window manager, D-Bus,
# the notification daemon and the stand-in; whatever is left ends with the process namespace.
STOP_BOUND = 20


@pytest.fixture(scope="module", autouse=True)
def subreaper():
    if os.geteuid() != 0:
        pytest.skip("the run command's sandbox needs root")
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0, os.strerror(ctypes.get_errno())


def descendants():
    """Names of the living processes below this one, by pid."""
    table = harness.process_table()
    me = os.getpid()
    found = {}
    for pid, (parent, state, name) in table.items():
        seen = set()
        while parent not in (0, me) and parent in table and parent not in seen:
            seen.add(parent)
            parent = table[parent][0]
        if parent == me and state not in ("Z", "X"):
            found[pid] = name
    return found


def reap():
    """Collects the ended children (the script, and orphans handed to this subreaper)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def read_until(fd, text, timeout):
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"the run did not print {text!r}; it printed:\n"
                                 f"{seen.decode(errors='replace')[-4000:]}")
        ready, _, _ = select.select([fd], [], [], min(left, 1.0))
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("the run ended early:\n" + seen.decode(errors="replace"))
            seen += chunk
    return seen


def drain(fd):
    """Reads what the script writes meanwhile, so that it never blocks on a full terminal."""
    try:
        while select.select([fd], [], [], 0)[0]:
            if not os.read(fd, 65536):
                return
    except OSError:
        return


def close_terminal(_pid, fd):
    os.close(fd)
    return None


STOPS = {
    "ctrl_c": lambda pid, fd: (os.write(fd, b"\x03"), fd)[1],
    "terminal_closed": close_terminal,
    "sigterm": lambda pid, fd: (os.kill(pid, signal.SIGTERM), fd)[1],
}


@pytest.mark.parametrize("how", list(STOPS))
def test_the_run_ends_with_everything_it_started(how):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(ROOT)
        os.execvp("bash", ["bash", "tools/run.sh", "--headless", "--splash-seconds", "0"])
    try:
        read_until(fd, READY, START_BOUND)
        running = set(descendants().values())
        assert {"quorvel-desktop", "Xvfb", "dbus-daemon"} <= running, running

        stopped = time.monotonic()
        fd = STOPS[how](pid, fd)
        left = descendants()
        while left and time.monotonic() - stopped < STOP_BOUND:
            if fd is not None:
                drain(fd)
            reap()
            time.sleep(0.1)
            left = descendants()
        print(f"{how}: everything ended after {time.monotonic() - stopped:.1f} s")
        assert left == {}, f"left running {STOP_BOUND} s after {how}: {left}"
    finally:
        for leftover in descendants():
            try:
                os.kill(leftover, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if fd is not None:
            try:
                os.close(fd)
            except OSError:
                pass
        reap()
