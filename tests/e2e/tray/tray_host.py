"""A tray host of the test's own on a desktop session bus: a StatusNotifierWatcher that records
registrations, and a client that drives the registered item as a panel does (properties,
Activate, com.canonical.dbusmenu GetLayout and Event)."""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import harness  # noqa: E402

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>"""

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Watcher:
    """org.kde.StatusNotifierWatcher on its own connection, served from its own thread."""

    def __init__(self, address):
        self.address = address
        self.registrations = []  # (sender, service)
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise RuntimeError(f"watcher did not start: {self._error}")

    def _run(self):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._conn = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self._conn.register_object("/StatusNotifierWatcher", node.interfaces[0],
                                       self._on_call, self._on_property, None)
            reply = self._conn.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError("the watcher name is taken")
        except Exception as e:  # reported to the starting thread
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            with self._lock:
                self.registrations.append((sender, service))
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _on_property(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [s for _, s in self.registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def registered(self):
        with self._lock:
            return list(self.registrations)

    def close(self):
        self._loop.quit()
        self._thread.join(5)
        if getattr(self, "_conn", None) is not None:
            self._conn.close_sync(None)


class TrayItem:
    """Client side of one registered StatusNotifierItem."""

    def __init__(self, address, sender, service):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        # A registration names a bus name or an object path; ours is a bus name.
        self.name = service if not service.startswith("/") else sender
        self.path = service if service.startswith("/") else "/StatusNotifierItem"
        self.menu_path = self.property("Menu")

    def _call(self, path, iface, method, params, reply_type=None, timeout=5000):
        return self.conn.call_sync(self.name, path, iface, method, params,
                                   GLib.VariantType(reply_type) if reply_type else None,
                                   Gio.DBusCallFlags.NONE, timeout, None)

    def property(self, name):
        reply = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (ITEM, name)), "(v)")
        return reply.unpack()[0]

    def activate(self, x=0, y=0):
        self._call(self.path, ITEM, "Activate", GLib.Variant("(ii)", (x, y)))

    def layout(self):
        """The menu's top level: a list of dicts with dbus id and properties."""
        reply = self._call(self.menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                           "(u(ia{sv}av))")
        _revision, (_id, _props, children) = reply.unpack()
        entries = []
        for child_id, props, _grandchildren in children:
            entry = {"id": child_id, "type": props.get("type", "standard"),
                     "label": props.get("label", ""), "enabled": props.get("enabled", True),
                     "visible": props.get("visible", True)}
            if "toggle-type" in props:
                entry["toggle-type"] = props["toggle-type"]
                entry["toggle-state"] = props.get("toggle-state", -1)
            entries.append(entry)
        return entries

    def readable_layout(self):
        """Labels top to bottom, "-" for a separator, "[x] "/"[ ] " before check items."""
        out = []
        for e in self.layout():
            if e["type"] == "separator":
                out.append("-")
            elif e.get("toggle-type") == "checkmark":
                out.append(("[x] " if e["toggle-state"] == 1 else "[ ] ") + e["label"])
            else:
                out.append(e["label"])
        return out

    def click(self, position):
        """Sends "clicked" for the entry at the given position of the top level, as a host does
        when the user picks it."""
        entry = self.layout()[position]
        self._call(self.menu_path, MENU, "Event",
                   GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""), 0)))

    def close(self):
        self.conn.close_sync(None)


def wait_item(watcher, app, timeout=30):
    """The item the application registered with the watcher."""
    try:
        sender, service = harness.wait_until(lambda: (watcher.registered() or [None])[-1],
                                             timeout, what="the tray item's registration")
    except TimeoutError as e:
        raise AssertionError(f"{e}; stderr:\n{app.stderr()}")
    return TrayItem(watcher.address, sender, service)
