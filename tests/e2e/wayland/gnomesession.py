"""A GNOME 43 Wayland session for the end-to-end tests: gnome-shell headless with a virtual
monitor (Mutter), on a system bus of the test's own (the shell asks logind-less seats of it) and
a private session bus; key presses through Mutter's RemoteDesktop interface, window geometry
through the shell's Eval (unsafe mode). Everything runs as root inside the test's mount
namespace."""

import json
import os
import shutil
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
from waylandsession import HEIGHT, WIDTH, WaylandDesktop, wait_until  # noqa: E402

# X keysyms for RemoteDesktop's NotifyKeyboardKeysym
KEYSYMS = {**{c: ord(c) for c in "abcdefghijklmnopqrstuvwxyz0123456789"}, " ": 0x20}
ESCAPE = 0xFF1B

# Eval answers with its value as JSON.
WINDOWS_SCRIPT = """
global.get_window_actors().map(a => a.meta_window).map(w => {
  const r = w.get_frame_rect();
  return {title: w.get_title(), app_id: w.get_gtk_application_id() || w.get_wm_class(),
          x: r.x, y: r.y, w: r.width, h: r.height, type: w.get_window_type(),
          above: w.is_above(), skip_taskbar: w.is_skip_taskbar(), hidden: w.is_hidden(),
          in_overview: !w.skip_taskbar && w.showing_on_its_workspace() };
})
"""


class GnomeDesktop(WaylandDesktop):
    desktop_name = "GNOME"

    def __init__(self, extensions=()):
        """extensions: the uuids of shell extensions to enable (GNOME's settings in a key file
        of the session's own)."""
        self._prepare_home(None, "quorvel-gnome-")
        settings = os.path.join(self.xdg["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\nenabled-extensions=%s\n" % repr(list(extensions)))
        self.compositor_dir = None
        self.bus = None
        self.ipc = None
        self.wayland = "wayland-gnome"
        self.wayland_path = os.path.join(self.xdg["XDG_RUNTIME_DIR"], self.wayland)
        self._session = None
        try:
            self._start_system_bus()
            self._start_bus()
            self._start_shell()
            self._start_portal_gnome()
        except BaseException:
            self.close()
            raise

    def _start_system_bus(self):
        # The shell takes a /run/systemd/seats without a system bus for logind and fails: an
        # empty /run/systemd and a bus of our own (only in this test's mount namespace).
        for d in ("/run/systemd", "/run/dbus"):
            os.makedirs(d, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", d], check=True)
        proc = self._spawn(["dbus-daemon", "--system", "--nofork", "--nopidfile",
                            "--print-address=1"], "system-bus", stdout=subprocess.PIPE)
        self.system_bus = proc.stdout.readline().decode().strip()
        if not self.system_bus:
            raise RuntimeError("the system bus did not start")

    def env(self, **extra):
        env = super().env(GSETTINGS_BACKEND="keyfile")
        if getattr(self, "system_bus", None):
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def _start_shell(self):
        self._spawn(["gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display",
                     self.wayland, "--virtual-monitor", f"{WIDTH}x{HEIGHT}", "--unsafe-mode"],
                    "gnome-shell")
        wait_until(lambda: os.path.exists(self.wayland_path), 60, what="the shell's socket")
        wait_until(lambda: self.eval("1") == "1", 60, interval=0.3, what="the shell's Eval")

    def _start_portal_gnome(self):
        """The frontend with the portal backends a GNOME install has (no GlobalShortcuts in
        GNOME 43), whatever else is installed on the machine."""
        portals = os.path.join(self.dir, "portals")
        os.makedirs(portals)
        for name in ("gnome.portal", "gtk.portal"):
            shutil.copy(os.path.join("/usr/share/xdg-desktop-portal/portals", name), portals)
        self._spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], "portal",
                    env=self.env(XDG_DESKTOP_PORTAL_DIR=portals))
        wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), 20,
                   what="the portal frontend")

    def leave_overview(self):
        """The shell starts in the overview; Escape closes it."""
        self.press_keysyms(ESCAPE)
        wait_until(lambda: not self.in_overview(), 20, interval=0.3, what="the overview closed")

    def overview_titles(self):
        """The titles of the windows the open overview shows on the first workspace."""
        return json.loads(self.eval(
            "Main.overview._overview._controls._workspacesDisplay._workspacesViews[0]"
            "._workspaces[0]._windows.map(c => c.metaWindow.get_title())"))

    def _connection(self):
        if not self._session:
            self._session = Gio.DBusConnection.new_for_address_sync(
                self.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        return self._session

    def _call(self, name, path, interface, method, args, reply="()"):
        return self._connection().call_sync(name, path, interface, method, args,
                                            GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                                            20000, None).unpack()

    def eval(self, code):
        """The shell's own answer to JavaScript code (its Eval, in unsafe mode)."""
        try:
            ok, out = self._call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                 "Eval", GLib.Variant("(s)", (code,)), "(bs)")
        except GLib.Error:
            return None
        return out if ok else None

    def windows(self):
        return json.loads(self.eval(WINDOWS_SCRIPT))

    def in_overview(self):
        return self.eval("Main.overview.visible") == "true"

    # -- keys -----------------------------------------------------------------------------------

    def _remote_session(self):
        if hasattr(self, "_remote"):
            return self._remote
        (path,) = self._call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                             GLib.Variant("()", ()), "(o)")
        self._call("org.gnome.Mutter.RemoteDesktop", path,
                   "org.gnome.Mutter.RemoteDesktop.Session", "Start", GLib.Variant("()", ()))
        self._remote = path
        return path

    def press_keysyms(self, *keysyms):
        path = self._remote_session()
        for pressed, order in ((True, keysyms), (False, reversed(keysyms))):
            for k in order:
                self._call("org.gnome.Mutter.RemoteDesktop", path,
                           "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                           GLib.Variant("(ub)", (k, pressed)))

    def type(self, text):
        for c in text:
            self.press_keysyms(KEYSYMS[c])

    def close(self):
        if self._session:
            self._session.close_sync(None)
            self._session = None
        super().close()
