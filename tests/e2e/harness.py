"""End-to-end harness: a private desktop session around the real quorvel desktop binary.

Used inside the sandbox of sandbox.py (which provides the stand-in service, the trusted test CA
and the private network). A `Desktop` is one user session: Xvfb, a compositing window manager
(metacity, or openbox), a private D-Bus session bus started inside the X session, dunst as the
notification daemon, and a fresh HOME with XDG folders whose default browser, mail and phone
handlers only record what they receive. `App` is one run of the binary in that session.
Everything started here is ended by `close()`, process group by process group.
"""

import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DATA_DIR_NAME = "com.quorvel.desktop"
HINT_TITLE = "quorvel is still running"
HINT_BODY = ("Press Ctrl+Shift+Space to add a task anytime. To quit, right-click the icon in the "
             "system tray.")


def default_binary():
    return os.environ.get("QUORVEL_DESKTOP_BIN") or os.path.join(
        ROOT, "build", "dev", "src", "app", "quorvel-desktop")


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    """Polls predicate until it returns a truthy value; returns it, or raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def process_table():
    """pid -> (parent pid, state letter, name) of every process the machine runs."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), fields[0], name)
    return table


def process_tree(pid):
    """pid and all its descendants."""
    children = {}
    for child, (parent, _, _) in process_table().items():
        children.setdefault(parent, []).append(child)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def _stop(proc, sig=signal.SIGTERM, grace=3.0):
    """Ends a process started with its own process group, and everything in that group."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(grace)
    try:  # children that outlived the leader still carry the group id
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# ---------------------------------------------------------------------------------------------


class StandIn:
    """Client of the stand-in service started by sandbox.py."""

    def __init__(self, state_dir=None, port=None):
        self.state_dir = state_dir or os.environ["QUORVEL_STANDIN_DIR"]
        self.port = int(port or os.environ.get("QUORVEL_STANDIN_PORT", "47443"))
        self.origin = f"https://localhost:{self.port}"
        self.ca = os.path.join(self.state_dir, "ca.pem")
        self._ctx = ssl.create_default_context(cafile=self.ca)
        self._untrusted_loaded = False
        self.untrusted = False  # serving the certificate nobody trusts

    def url(self, path, host="localhost"):
        return f"https://{host}:{self.port}{path}"

    def _get(self, endpoint, **params):
        # The test itself also trusts the CA of the stand-in's untrusted mode (the application
        # under test never does), so that it can drive the stand-in in either mode.
        untrusted_ca = os.path.join(self.state_dir, "untrusted", "ca.pem")
        if not self._untrusted_loaded and os.path.exists(untrusted_ca):
            self._ctx.load_verify_locations(cafile=untrusted_ca)
            self._untrusted_loaded = True
        q = ("?" + urllib.parse.urlencode(params)) if params else ""
        with urllib.request.urlopen(self.origin + endpoint + q, context=self._ctx, timeout=10) as r:
            return r.read().decode()

    def log(self, after=0):
        return [json.loads(line) for line in self._get("/__log", after=after).splitlines() if line]

    def mark(self):
        """Sequence number of the last entry; pass it as `after` to see only newer entries."""
        entries = self.log()
        return entries[-1]["seq"] if entries else 0

    def queue(self, window, op, **fields):
        """Queues a command for the top-level page whose desktop window label is `window`
        ("none" for pages without the desktop globals)."""
        self._get("/__queue", window=window, op=op, **fields)

    def navigate(self, window, url):
        self.queue(window, "navigate", url=url)

    def pending(self, window):
        return json.loads(self._get("/__pending", window=window))["pending"]

    def navigate_and_wait(self, window, url, settle=0.5, timeout=10):
        """Makes the page in `window` navigate to `url` and waits until the page has taken the
        command, then `settle` seconds for the application to act on the navigation."""
        self.navigate(window, url)
        wait_until(lambda: self.pending(window) == 0, timeout,
                   what=f"the page in {window} to take its command")
        time.sleep(settle)

    def delay(self, path, seconds):
        self._get("/__delay", path=path, seconds=seconds)

    def hold(self, path, on=True):
        """Leaves requests for `path` unanswered, their connections open, until released."""
        self._get("/__hold", path=path, on="1" if on else "0")

    def status(self, path, code):
        """Answers `path` with HTTP status `code` from now on (0 restores 200)."""
        self._get("/__status", path=path, code=code)

    def set_cookie(self, path, cookie=None):
        """Adds a Set-Cookie header to every answer for `path`; without a cookie, clears them."""
        if cookie is None:
            self._get("/__setcookie", path=path)
        else:
            self._get("/__setcookie", path=path, cookie=cookie)

    # -- the service going away and coming back ------------------------------------------------

    def _ready_file(self):
        return os.path.join(self.state_dir, f"ready-{self.port}")

    def reachable(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                return True
        except OSError:
            return False

    def stop(self):
        """Ends the running stand-in (the sandbox's or one started here); connections to its
        port are refused afterwards. The request log survives for the next start."""
        with open(self._ready_file()) as f:
            pid = int(f.read().strip())
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        wait_until(lambda: not self.reachable(), 15, what="the stand-in to stop")
        if self._own is not None:
            self._own.wait(10)
            self._own = None

    def start(self, untrusted=False):
        """Starts the stand-in again on the same port and state (the log goes on)."""
        import sandbox  # noqa: E402 (the sandbox module starts it the same way)
        self._own = sandbox.start_stand_in(self.state_dir, self.port,
                                           ["--untrusted"] if untrusted else [])
        self.untrusted = untrusted
        wait_until(self.reachable, 15, what="the stand-in to listen")

    _own = None

    def reports(self, after=0, **match):
        """Reports sent by pages (kind, page, window, frame, origin ...) matching all of `match`."""
        out = []
        for e in self.log(after):
            r = e.get("report")
            if r is not None and all(r.get(k) == v for k, v in match.items()):
                out.append(dict(r, seq=e["seq"], t=e["t"], host=e["host"]))
        return out

    def wait_report(self, timeout=20, after=0, **match):
        return wait_until(lambda: self.reports(after, **match), timeout,
                          what=f"a page report {match}")[0]

    def requests(self, path, after=0):
        return [e for e in self.log(after) if e["path"] == path and "report" not in e]

    def cookies(self, path, after=0):
        """The Cookie headers of the requests for `path`, as dicts name -> value."""
        out = []
        for e in self.requests(path, after):
            pairs = [c.strip().split("=", 1) for c in e.get("cookie", "").split(";") if c.strip()]
            out.append({p[0]: (p[1] if len(p) > 1 else "") for p in pairs})
        return out

    def element_rect(self, window, element_id, timeout=10):
        """Position of an element of the page in `window` (CSS pixels inside the webview)."""
        mark = self.mark()
        self.queue(window, "rects")
        r = self.wait_report(timeout, after=mark, kind="rects", window=window)
        return json.loads(r["rects"])[element_id]


# ---------------------------------------------------------------------------------------------


class Desktop:
    """One private desktop session with a fresh user home."""

    def __init__(self, wm="metacity", language="en", lang="C.UTF-8", size="1920x1080",
                 workdir=None):
        self.wm_name = wm
        self._prepare_home(workdir, "quorvel-e2e-")
        self.handler_log = os.path.join(self.dir, "handlers.log")
        open(self.handler_log, "w").close()
        self.language = language
        self.lang = lang
        self.display = None
        self.bus = None
        try:
            self._start_x(size)
            self._start_bus()
            self._start_wm()
            self._start_notifications()
            self._install_handlers()
        except BaseException:
            self.close()
            raise

    def _prepare_home(self, workdir, prefix):
        """The session's folder, a fresh user home and its XDG folders."""
        self.dir = workdir or tempfile.mkdtemp(prefix=prefix)
        self.procs = []
        self.home = os.path.join(self.dir, "home")
        self.xdg = {
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
        }
        for d in self.xdg.values():
            os.makedirs(d, exist_ok=True)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)

    # -- environment ----------------------------------------------------------------------------

    def env(self, **extra):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "SHELL": "/bin/sh",
            "LANGUAGE": self.language,
            "LANG": self.lang,
            "DISPLAY": self.display or "",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_SESSION_TYPE": "x11",
        }
        env.update(self.xdg)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    @property
    def data_dir(self):
        return os.path.join(self.xdg["XDG_DATA_HOME"], DATA_DIR_NAME)

    def _spawn(self, argv, name, **kw):
        log = open(os.path.join(self.dir, f"{name}.log"), "ab")
        proc = subprocess.Popen(argv, env=kw.pop("env", None) or self.env(), stdout=kw.pop(
            "stdout", log), stderr=log, stdin=kw.pop("stdin", subprocess.DEVNULL),
            start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=15, check=True, **extra_env):
        return subprocess.run(argv, env=self.env(**extra_env), capture_output=True, text=True,
                              timeout=timeout, check=check, stdin=subprocess.DEVNULL)

    # -- session pieces -------------------------------------------------------------------------

    def _start_x(self, size):
        r, w = os.pipe()
        proc = self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24",
                            "-nolisten", "tcp", "-noreset"], "xvfb", pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def _start_bus(self):
        # Started with DISPLAY in its environment, so services it activates reach this X server.
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1"], "dbus", stdout=subprocess.PIPE)
        self.bus = proc.stdout.readline().decode().strip()
        if not self.bus:
            raise RuntimeError("dbus-daemon did not start")

    def _start_wm(self):
        if self.wm_name == "metacity":
            argv = ["metacity", "--composite", "--sm-disable", "--replace"]
        elif self.wm_name == "openbox":
            argv = ["openbox", "--sm-disable"]
        elif self.wm_name == "none":
            return
        else:
            raise ValueError(self.wm_name)
        self._spawn(argv, self.wm_name)
        # The WM is up once it names itself on the root window (EWMH).
        wait_until(lambda: self.run(["wmctrl", "-m"], check=False).returncode == 0, 15,
                   what=f"{self.wm_name} to manage the screen")

    def _start_notifications(self):
        self._spawn(["dunst"], "dunst")
        wait_until(lambda: self.run(["dunstctl", "count"], check=False).returncode == 0, 15,
                   what="dunst on the session bus")

    def _install_handlers(self):
        bin_dir = os.path.join(self.home, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        script = os.path.join(bin_dir, "quorvel-record-handler")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nkind=\"$1\"; shift\n"
                    f"printf '%s\\t%s\\n' \"$kind\" \"$*\" >> '{self.handler_log}'\n")
        os.chmod(script, 0o755)
        apps = os.path.join(self.xdg["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        handlers = {
            "browser": ["x-scheme-handler/http", "x-scheme-handler/https"],
            "mail": ["x-scheme-handler/mailto"],
            "phone": ["x-scheme-handler/tel"],
        }
        for kind, types in handlers.items():
            name = f"quorvel-test-{kind}.desktop"
            with open(os.path.join(apps, name), "w") as f:
                f.write("[Desktop Entry]\nType=Application\n"
                        f"Name=Recording {kind}\nExec={script} {kind} %u\n"
                        f"MimeType={';'.join(types)};\nNoDisplay=true\nTerminal=false\n")
            for t in types:
                self.run(["xdg-mime", "default", name, t])
        mimeapps = os.path.join(self.xdg["XDG_CONFIG_HOME"], "mimeapps.list")
        with open(mimeapps) as f:
            text = f.read()
        missing = [t for ts in handlers.values() for t in ts if t not in text]
        if missing:
            raise RuntimeError(f"xdg-mime did not record defaults for {missing}")

    # -- observations ---------------------------------------------------------------------------

    def handled(self):
        """What the recording handlers received: a list of (kind, argument)."""
        with open(self.handler_log) as f:
            return [tuple(line.rstrip("\n").split("\t", 1)) for line in f if line.strip()]

    def windows(self):
        """Managed, mapped top-level windows: list of dicts id, title, x, y, w, h."""
        out = self.run(["wmctrl", "-lG"], check=False).stdout
        result = []
        for line in out.splitlines():
            parts = line.split(None, 7)
            if len(parts) < 7:
                continue
            wid, _desk, x, y, w, h = parts[:6]
            title = parts[7] if len(parts) > 7 else ""
            result.append({"id": int(wid, 16), "title": title, "x": int(x), "y": int(y),
                           "w": int(w), "h": int(h)})
        return result

    def label(self, wid):
        """The application's window label, which it puts in the X window role."""
        out = self.run(["xprop", "-id", str(wid), "WM_WINDOW_ROLE"], check=False).stdout
        if "=" not in out:
            return None
        return out.split("=", 1)[1].strip().strip('"')

    def labelled(self, label):
        """Mapped, managed windows whose label is `label`."""
        return [w for w in self.windows() if self.label(w["id"]) == label]

    def mapped(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)], check=False).stdout
        return "IsViewable" in out

    def is_fixed_size(self, wid):
        """True when the window's size hints make min size equal max size (not resizable)."""
        hints = self.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], check=False).stdout
        lo = hi = None
        for line in hints.splitlines():
            line = line.strip()
            if line.startswith("program specified minimum size:"):
                lo = line.split(":", 1)[1].strip()
            if line.startswith("program specified maximum size:"):
                hi = line.split(":", 1)[1].strip()
        return lo is not None and lo == hi

    def geometry(self, wid):
        """Inner (client area) position and size of a window in root coordinates."""
        out = self.run(["xwininfo", "-id", str(wid)], check=False).stdout
        vals = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    vals[key] = int(line.split(":", 1)[1])
        return (vals["Absolute upper-left X"], vals["Absolute upper-left Y"], vals["Width"],
                vals["Height"])

    def active_window(self):
        r = self.run(["xdotool", "getactivewindow"], check=False)
        return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None

    def close_window(self, wid):
        """A real close request, as the title bar's close button sends: the window manager
        delivers WM_DELETE_WINDOW (EWMH _NET_CLOSE_WINDOW), nothing is destroyed by force."""
        self.run(["wmctrl", "-i", "-c", hex(wid)])

    def click(self, x, y):
        # "--sync" waits for the pointer to move, so it must not start where it ends.
        away = "1" if (x, y) == (0, 0) else "0"
        self.run(["xdotool", "mousemove", away, away, "mousemove", "--sync", str(x), str(y),
                  "click", "1"])

    def screenshot(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.run(["import", "-window", "root", path], timeout=30)
        return path

    def notifications(self):
        """Every notification dunst has received, oldest first: list of (summary, body)."""
        self.run(["dunstctl", "close-all"], check=False)
        time.sleep(0.2)  # close-all is asynchronous; history is updated on the daemon's loop
        out = self.run(["dunstctl", "history"], check=False).stdout
        try:
            data = json.loads(out)["data"][0]
        except (ValueError, KeyError, IndexError):
            return []
        items = [(n.get("id", {}).get("data", 0), n["summary"]["data"], n["body"]["data"])
                 for n in data]
        return [(s, b) for _id, s, b in sorted(items)]

    def work_area(self):
        """The desktop's work area (x, y, width, height) as the window manager publishes it."""
        out = self.run(["xprop", "-root", "_NET_WORKAREA"], check=False).stdout
        values = [int(v) for v in out.split("=", 1)[1].split(",")[:4]]
        return tuple(values)

    def window_by_label(self, label, timeout=20):
        """X id of the application's window labelled `label`, mapped or not (its WM_CLASS
        instance is the label)."""
        def find():
            r = self.run(["xdotool", "search", "--classname", f"^{label}$"], check=False)
            ids = [int(v) for v in r.stdout.split()]
            return [i for i in ids if self.label(i) == label]
        ids = wait_until(find, timeout, what=f"the window labelled {label}")
        assert len(ids) == 1, f"{len(ids)} windows labelled {label}"
        return ids[0]

    def focused_window(self):
        """The window holding the X input focus (its top-level client window, found through
        WM_CLASS), not the window manager's idea of the active window."""
        r = self.run(["xdotool", "getwindowfocus"], check=False)
        return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None

    def key(self, *keys):
        self.run(["xdotool", "key", *keys])

    def hold_keys(self, keys, seconds):
        """Presses the keys (in order) and releases them after `seconds`."""
        self.run(["xdotool", "keydown", *keys])
        time.sleep(seconds)
        self.run(["xdotool", "keyup", *reversed(keys)])

    def test_window(self, name, x, y, width, height):
        """An ordinary window of another program that records clicks and focus changes."""
        return TestWindow(self, name, x, y, width, height)

    def hold_key_grab(self):
        """Another X client holding a passive grab of Ctrl+Shift+Space; returns its process."""
        proc = self._spawn([xclient_binary(self.dir), "grab"], "grabber", stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode().strip()
        if line != "grabbed":
            raise RuntimeError(f"the key grabber could not grab Ctrl+Shift+Space: {line!r}")
        return proc

    def watch_startup_info(self):
        """Another X client that records the startup notification messages (_NET_STARTUP_INFO)
        sent to the root window from now on."""
        return StartupInfo(self)

    # -- clean-up -------------------------------------------------------------------------------

    def close(self):
        for proc in reversed(self.procs):
            _stop(proc)
        self.procs.clear()
        if not os.environ.get("QUORVEL_E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------------------------------------


class App:
    """One run of the application binary in a desktop session, stderr captured."""

    def __init__(self, desktop, *args, binary=None, env=None, name="app"):
        self.desktop = desktop
        self.binary = binary or default_binary()
        if not os.path.exists(self.binary):
            raise FileNotFoundError(f"application binary missing: {self.binary}")
        self.stderr_path = os.path.join(desktop.dir, f"{name}-{time.monotonic_ns()}.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self.binary, *args], env=desktop.env(**(env or {})),
                                     stdout=self._stderr, stderr=self._stderr,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        desktop.procs.append(self.proc)

    @property
    def pid(self):
        return self.proc.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        _stop(self.proc)

    def web_processes(self):
        """The WebKit web content processes of this run. In WebKit's sandbox they are not the
        application's children but bubblewrap's, a level or two down: the whole tree is
        searched."""
        found = []
        for pid in process_tree(self.pid)[1:]:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(pid)
            except OSError:
                pass  # ended meanwhile
        return sorted(found)


# ---------------------------------------------------------------------------------------------


def xclient_binary(work_dir):
    """Builds tests/e2e/aux/xclient.c (a plain Xlib client) into work_dir once."""
    out = os.path.join(work_dir, "xclient")
    if not os.path.exists(out):
        source = os.path.join(HERE, "aux", "xclient.c")
        subprocess.run(["cc", "-O1", "-o", out, source, "-lX11"], check=True,
                       capture_output=True)
    return out


class StartupInfo:
    """The startup notification messages sent to the root window while it listens, in the
    order the X server delivered them: (kind, fields), as ("remove", {"ID": "..."}) for
    `remove: ID="..."`."""

    def __init__(self, desktop):
        self.proc = desktop._spawn([xclient_binary(desktop.dir), "startup-info"],
                                   "startup-info", stdout=subprocess.PIPE)
        self._buffer = b""
        self.messages = []
        # Listening from here on: nothing sent later is missed.
        if self._read_line(15) != "ready":
            raise RuntimeError("the startup notification watcher did not start")

    @staticmethod
    def parse(line):
        """KEY=VALUE pairs after the kind, separated by spaces; in a value a backslash takes
        the next character as it is and double quotes group (startup notification's rules)."""
        kind, _, rest = line.partition(":")
        items, current, quoted, escaped = [], "", False, False
        for c in rest + " ":
            if escaped:
                current, escaped = current + c, False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = not quoted
            elif c == " " and not quoted:
                if current:
                    items.append(current)
                current = ""
            else:
                current += c
        return kind, dict(item.split("=", 1) for item in items if "=" in item)

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                return None
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode(errors="replace")

    def wait_for(self, kind, timeout=20, **fields):
        """Waits until a message of `kind` with these fields has arrived (also earlier);
        returns the index of the first such message."""
        def match():
            for i, (k, f) in enumerate(self.messages):
                if k == kind and all(f.get(key) == value for key, value in fields.items()):
                    return i
            return None
        deadline = time.monotonic() + timeout
        while match() is None:
            line = self._read_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise TimeoutError(f"timed out after {timeout} s waiting for the startup message "
                                   f"{kind} {fields}; received {self.messages}")
            self.messages.append(self.parse(line))
        return match()


class TestWindow:
    """A window of another program (xclient.c): takes the focus, records clicks (root
    coordinates) and focus changes in a log."""

    __test__ = False  # not a pytest test class

    def __init__(self, desktop, name, x, y, width, height):
        self.desktop = desktop
        self.name = name
        self.log = os.path.join(desktop.dir, f"{name}.events")
        open(self.log, "w").close()
        self.proc = desktop._spawn([xclient_binary(desktop.dir), "window", name, str(x), str(y),
                                    str(width), str(height), self.log], name)
        self.id = wait_until(self._find, 15, what=f"the test window {name}")

    def _find(self):
        for w in self.desktop.windows():
            if w["title"] == self.name:
                return w["id"]
        return None

    def events(self):
        with open(self.log) as f:
            return [line.split() for line in f if line.strip()]

    def presses(self):
        return [(int(e[1]), int(e[2])) for e in self.events() if e[0] == "press"]

    def focus(self):
        """Clicks into the window and waits until it has the focus. Other windows may cover
        parts of it, so the clicks go round its corners."""
        x, y, w, h = self.desktop.geometry(self.id)
        corners = [(x + 20, y + 20), (x + w - 20, y + 20), (x + 20, y + h - 20),
                   (x + w - 20, y + h - 20)]
        attempt = [0]

        def focused():
            # A window that maps after the click may take the focus; click again then.
            if self.desktop.focused_window() == self.id:
                return True
            cx, cy = corners[attempt[0] % len(corners)]
            attempt[0] += 1
            # (no --sync: it waits forever when the pointer is already there)
            self.desktop.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
            time.sleep(0.3)
            return self.desktop.focused_window() == self.id
        try:
            wait_until(focused, 10, interval=0.5, what=f"{self.name} to take the focus")
        except TimeoutError as e:
            raise AssertionError(f"{e}: focus on {self.desktop.focused_window()}, {self.name} is "
                                 f"{self.id}; events {self.events()}") from None
