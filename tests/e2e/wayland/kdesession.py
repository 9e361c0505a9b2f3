"""A KDE Plasma Wayland session for the end-to-end tests: KWin's virtual backend (with the
desktop's shortcut service, kglobalaccel, inside it), Debian's xdg-desktop-portal frontend with
the real KDE backend, kded5's tray watcher, and key presses through KWin's fake-input
protocol. Everything runs as root on a private session bus."""

import json
import os
import re
import shutil
import subprocess
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
from waylandsession import HEIGHT, WIDTH, WaylandDesktop, wait_until  # noqa: E402

KDE_PORTAL = "org.freedesktop.impl.portal.desktop.kde"
FAKE_INPUT_XML = "/usr/share/plasma-wayland-protocols/fake-input.xml"

# evdev key codes
KEY_CODES = {**{c: code for c, code in zip("qwertyuiop", range(16, 26))},
             **{c: code for c, code in zip("asdfghjkl", range(30, 39))},
             **{c: code for c, code in zip("zxcvbnm", range(44, 51))},
             **{c: code for c, code in zip("1234567890", range(2, 12))},
             " ": 57}
CTRL, SHIFT, ESC, Y = 29, 42, 1, 21

WINDOWS_SCRIPT = """
print("MARK begin");
var all = workspace.clientList();
for (var i = 0; i < all.length; ++i) {
  var w = all[i];
  print(JSON.stringify({caption: w.caption, cls: "" + w.resourceClass, x: w.x, y: w.y,
                        w: w.width, h: w.height, active: w.active,
                        skip_taskbar: w.skipTaskbar}));
}
print("MARK end");
"""


class KdeDesktop(WaylandDesktop):
    desktop_name = "KDE"

    def __init__(self):
        self._prepare_home(None, "quorvel-kde-")
        self.compositor_dir = None
        self.bus = None
        self.ipc = None
        self._keys = None
        # Known before the bus starts, so that services it activates reach KWin.
        self.wayland = "wayland-kde"
        self.wayland_path = os.path.join(self.xdg["XDG_RUNTIME_DIR"], self.wayland)
        try:
            self._start_bus()
            self._start_kwin()
            self._start_portal_kde()
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        env = super().env(KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", QT_QPA_PLATFORM="wayland")
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def _start_kwin(self):
        # Debian gives kwin_wayland a file capability that a container's bounding set refuses;
        # a plain copy runs.
        kwin = os.path.join(self.dir, "kwin_wayland")
        shutil.copyfile("/usr/bin/kwin_wayland", kwin)
        os.chmod(kwin, 0o755)
        self._spawn([kwin, "--virtual", "--socket", self.wayland, "--width", str(WIDTH),
                     "--height", str(HEIGHT), "--no-lockscreen"], "kwin")
        wait_until(lambda: os.path.exists(self.wayland_path), 30, what="KWin's socket")
        wait_until(lambda: self.has_owner("org.kde.kglobalaccel"), 30, what="kglobalaccel")

    def _start_portal_kde(self):
        # Every call on the portal's shortcuts interface, seen on the bus itself.
        with open(os.path.join(self.dir, "portal-calls.log"), "wb") as f:
            self._spawn(["dbus-monitor", "--session",
                         "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"],
                        "portal-monitor", stdout=f)
        wait_until(lambda: os.path.getsize(os.path.join(self.dir, "portal-calls.log")) > 0, 20,
                   what="the bus monitor")
        self._spawn(["/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"], "portal-kde")
        wait_until(lambda: self.has_owner(KDE_PORTAL), 30, what="the KDE portal backend")
        self._spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], "portal")
        wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), 20,
                   what="the portal frontend")

    def start_tray_watcher(self):
        """kded5 with its StatusNotifierWatcher module, as Plasma's panel has it."""
        self._spawn(["kded5"], "kded5")
        wait_until(lambda: self.has_owner("org.kde.kded5"), 30, what="kded5")
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.kded5", "--object-path",
                  "/kded", "--method", "org.kde.kded5.loadModule", "statusnotifierwatcher"])
        wait_until(lambda: self.has_owner("org.kde.StatusNotifierWatcher"), 20,
                   what="the tray watcher")

    # -- keys -----------------------------------------------------------------------------------

    def _key_sender(self):
        if self._keys:
            return self._keys
        out = os.path.join(self.dir, "fake_input")
        for kind, name in (("client-header", "fake-input-client.h"),
                           ("private-code", "fake-input-protocol.c")):
            subprocess.run(["wayland-scanner", kind, FAKE_INPUT_XML, os.path.join(self.dir, name)],
                           check=True, capture_output=True)
        subprocess.run(["cc", "-O1", "-I", self.dir, "-o", out,
                        os.path.join(_HERE, "aux", "fake_input.c"),
                        os.path.join(self.dir, "fake-input-protocol.c"), "-lwayland-client"],
                       check=True, capture_output=True)
        proc = self._spawn([out], "fake-input", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode().strip()
        if line != "ready":
            raise RuntimeError(f"the fake-input client did not start: {line!r}")
        self._keys = proc
        return proc

    def press(self, *codes):
        """Presses the keys together (in order, released in reverse); returns once KWin has
        taken them."""
        self._send("keys " + " ".join(str(c) for c in codes))

    def _send(self, line):
        proc = self._key_sender()
        proc.stdin.write(f"{line}\n".encode())
        proc.stdin.flush()
        assert proc.stdout.readline().decode().strip() == "done"

    def click(self, x, y):
        """Moves the pointer to the output position and clicks the left button."""
        self._send(f"move {x} {y}")
        self._send("click")

    def type(self, text):
        for c in text:
            self.press(KEY_CODES[c])

    # -- looking at it --------------------------------------------------------------------------

    def portal_calls(self):
        """The GlobalShortcuts methods called on the portal frontend so far, in order."""
        with open(os.path.join(self.dir, "portal-calls.log"), errors="replace") as f:
            return re.findall(r"interface=org\.freedesktop\.portal\.GlobalShortcuts; "
                              r"member=(\w+)", f.read())

    def windows(self):
        """Every window KWin manages, layer surfaces included, as dicts (caption, cls, x, y,
        w, h, active, skip_taskbar): a KWin script prints them into KWin's log between
        markers of its own."""
        self._scripts = getattr(self, "_scripts", 0) + 1
        mark = f"quorvel-{os.getpid()}-{self._scripts}"
        script = os.path.join(self.dir, f"{mark}.js")
        with open(script, "w") as f:
            f.write(WINDOWS_SCRIPT.replace("MARK", mark))
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.loadScript", script, mark])
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.start"])
        log = os.path.join(self.dir, "kwin.log")

        def printed():
            with open(log, errors="replace") as f:
                text = f.read()
            begin, end = f"js: {mark} begin", f"js: {mark} end"
            if end not in text:
                return None
            body = text[text.index(begin) + len(begin):text.index(end)]
            return [json.loads(line[len("js: "):]) for line in body.splitlines()
                    if line.startswith("js: {")]
        found = wait_until(lambda: (lambda w: None if w is None else (w,))(printed()), 20,
                           what="KWin's window list")[0]
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.unloadScript", mark])
        return found

