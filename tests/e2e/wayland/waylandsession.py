"""A private Wayland session for the end-to-end tests: sway headless (it refuses to run as
root, so it runs as the unprivileged user "nobody" with a runtime folder of its own, and the
application, as root, connects to its socket), a private D-Bus session with Debian's
xdg-desktop-portal frontend and, where asked, our GlobalShortcuts backend double registered
through a .portal file whose UseIn matches XDG_CURRENT_DESKTOP."""

import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
from harness import App, Desktop, wait_until  # noqa: E402

BACKEND = "org.freedesktop.impl.portal.desktop.quorveltest"
DESKTOP = "sway"
WIDTH, HEIGHT = 1920, 1080


class WaylandDesktop(Desktop):
    """The X11 desktop's home, bus, processes and clean-up, with a compositor instead."""

    desktop_name = DESKTOP

    def __init__(self, backend="bind", compositor="sway"):
        """backend: "bind" (binds everything), "refuse" (answers 2), or None (no backend)."""
        self._prepare_home(None, "quorvel-wl-")
        self.compositor_dir = None
        self.record = os.path.join(self.dir, "backend.jsonl")
        open(self.record, "w").close()
        self.bus = None
        self.wayland = None
        self.wayland_path = None
        self.ipc = None
        try:
            self._start_compositor(compositor)
            if compositor == "sway":
                self._plug_keyboard()
            self._start_bus()
            self._start_portal(backend)
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "LANGUAGE": "en",
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "wayland",
            "WAYLAND_DISPLAY": self.wayland or "",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": self.desktop_name,
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }
        env.update(self.xdg)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    # -- session pieces -------------------------------------------------------------------------

    def _start_compositor(self, compositor):
        nobody = pwd.getpwnam("nobody")
        # Outside our own (root-only) folder, so that the compositor's user can reach it.
        self.compositor_dir = tempfile.mkdtemp(prefix="quorvel-wl-compositor-")
        os.chown(self.compositor_dir, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.compositor_dir, 0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.compositor_dir,
               "XDG_RUNTIME_DIR": self.compositor_dir}
        if compositor == "sway":
            config = os.path.join(self.compositor_dir, "config")
            with open(config, "w") as f:
                f.write(f"output HEADLESS-1 resolution {WIDTH}x{HEIGHT}\n")
            env.update(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
            argv = ["sway", "-c", config]
        else:
            argv = ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={WIDTH}",
                    f"--height={HEIGHT}", "--socket=wayland-1", "--idle-time=0"]
        self._spawn(["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                     "--clear-groups", "env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv],
                    compositor, env=env)
        wait_until(lambda: [p for p in glob.glob(os.path.join(self.compositor_dir, "wayland-*"))
                            if not p.endswith(".lock")], 20, what=f"{compositor}'s socket")
        socket = [p for p in glob.glob(os.path.join(self.compositor_dir, "wayland-*"))
                  if not p.endswith(".lock")][0]
        # A session's clients find the compositor as a name in their own runtime folder,
        # which is also where WebKit's sandbox looks for it to give the web process.
        self.wayland = os.path.basename(socket)
        self.wayland_path = os.path.join(self.xdg["XDG_RUNTIME_DIR"], self.wayland)
        os.link(socket, self.wayland_path)
        if compositor == "sway":
            self.ipc = wait_until(lambda: glob.glob(os.path.join(self.compositor_dir,
                                                                 "sway-ipc.*.sock")), 20,
                                  what="sway's IPC socket")[0]

    def _plug_keyboard(self):
        """A keyboard on the seat from the start, as a real session has one. The headless
        compositor has none: a client learns of the first keyboard only when a virtual one
        appears, and a key sent before it has bound that keyboard is lost. A virtual keyboard
        held for the session's length (wtype waiting a day) is that keyboard."""
        self._spawn(["wtype", "-s", "86400000"], "keyboard")
        wait_until(lambda: any(i.get("type") == "keyboard" for i in json.loads(
            self.run(["swaymsg", "-s", self.ipc, "-t", "get_inputs"]).stdout)), 20,
            what="the seat's keyboard")

    def plug_pointer(self):
        """A pointer on the seat (a virtual one held while the session lasts); plugged before
        the clients start, so that they bind it as they would a real one. Returns a function
        sending "move X Y" or "click", which returns once the compositor has taken it."""
        out = os.path.join(self.dir, "pointer")
        protocol = os.path.join(_HERE, "aux", "virtual-pointer-unstable-v1.xml")
        for kind, name in (("client-header", "virtual-pointer-client.h"),
                           ("private-code", "virtual-pointer-protocol.c")):
            subprocess.run(["wayland-scanner", kind, protocol, os.path.join(self.dir, name)],
                           check=True, capture_output=True)
        subprocess.run(["cc", "-O1", "-I", self.dir, "-o", out,
                        os.path.join(_HERE, "aux", "pointer.c"),
                        os.path.join(self.dir, "virtual-pointer-protocol.c"), "-lwayland-client"],
                       check=True, capture_output=True)
        proc = self._spawn([out], "pointer", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode().strip()
        if line != "ready":
            raise RuntimeError(f"the virtual pointer did not start: {line!r}")

        def send(command):
            proc.stdin.write(f"{command}\n".encode())
            proc.stdin.flush()
            assert proc.stdout.readline().decode().strip() == "done"
        return send

    def window_beneath(self):
        """A plain GTK window of another program (sway tiles it over the whole output) and a
        function giving the counts of the pointer events and button presses it has had."""
        log = os.path.join(self.dir, "beneath.events")
        with open(log, "wb") as f:
            self._spawn([sys.executable, os.path.join(_HERE, "aux", "clicks.py")], "beneath",
                        stdout=f)
        wait_until(lambda: "mapped" in open(log).read(), 20, what="the window beneath")

        def events():
            with open(log) as f:
                lines = [line.strip() for line in f]
            return lines.count("pointer"), lines.count("press")
        return events

    def has_owner(self, name):
        r = self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                      "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.NameHasOwner", name], check=False)
        return r.returncode == 0 and "true" in r.stdout

    def _start_portal(self, backend):
        portals = os.path.join(self.dir, "portals")
        os.makedirs(portals)
        if backend:
            with open(os.path.join(portals, "quorveltest.portal"), "w") as f:
                f.write(f"[portal]\nDBusName={BACKEND}\n"
                        "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                        f"UseIn={DESKTOP}\n")
            self._spawn([sys.executable, os.path.join(_HERE, "shortcuts_backend.py"),
                         self.record, backend], "backend")
            wait_until(lambda: self.has_owner(BACKEND), 20, what="the shortcuts backend")
        # The frontend reads the .portal files once, at start: after the backend is up.
        self._spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], "portal",
                    env=self.env(XDG_DESKTOP_PORTAL_DIR=portals))
        wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), 20,
                   what="the portal frontend")

    # -- looking at it --------------------------------------------------------------------------

    def backend_calls(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def emit(self, signal, shortcut_id):
        """Makes the backend emit Activated or Deactivated for the shortcut."""
        self.run(["gdbus", "call", "--session", "--dest", BACKEND, "--object-path",
                  "/org/freedesktop/portal/desktop", "--method",
                  "org.quorvel.test.ShortcutsBackend.Emit", signal, shortcut_id])

    def tree(self):
        out = self.run(["swaymsg", "-s", self.ipc, "-t", "get_tree"]).stdout
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("app_id"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(out))
        return found

    def screenshot(self, path=None):
        path = path or os.path.join(self.dir, "shot.png")
        self.run(["grim", path])
        return path

    def pixels(self, points):
        """The colours at the points of one fresh screenshot, as "srgb(...)" texts."""
        shot = self.screenshot()
        fmt = " ".join(f"%[pixel:p{{{x},{y}}}]" for x, y in points)
        out = self.run(["convert", shot, "-format", fmt, "info:"]).stdout
        return out.split(" ")

    def close(self):
        super().close()
        if self.compositor_dir and not os.environ.get("QUORVEL_E2E_KEEP"):
            shutil.rmtree(self.compositor_dir, ignore_errors=True)

def start_app(wayland, standin, *args, env=None, sandboxed=True):
    """The application with every window's page loaded (by default in WebKit's sandbox)."""
    mark = standin.mark()
    app = App(wayland, *args, env=env)
    try:
        for label in ("main", "capture", "preview", "notify"):
            standin.wait_report(60, after=mark, kind="load", window=label, frame="top")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")
    if sandboxed:
        assert "without its sandbox" not in app.stderr(), app.stderr()
    return app
