"""A GlobalShortcuts backend of the desktop portal for the tests, registered through a .portal
file: it records what BindShortcuts asked for (as JSON lines in the file given), binds
everything or refuses (the mode given), and emits Activated or Deactivated when told through
its own small control interface."""

import json
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.quorveltest"
PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.quorvel.test.ShortcutsBackend"

XML = f"""
<node>
  <interface name="{IMPL}">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{{sv}}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="a(sa{{sv}})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{{sv}}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o"/><arg type="a(sa{{sv}})"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="{CONTROL}">
    <method name="Emit">
      <arg type="s" name="signal" direction="in"/><arg type="s" name="id" direction="in"/>
    </method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def main(record_path, mode):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
    sessions = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def record(entry):
        with open(record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "CreateSession":
            _handle, session, app_id, _options = params.unpack()
            sessions.append(session)
            connection.register_object(session, session_node.interfaces[0],
                                       lambda *a: a[-1].return_value(None), None, None)
            record({"call": "CreateSession", "app_id": app_id})
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
        elif method == "BindShortcuts":
            _handle, session, shortcuts, _parent, _options = params.unpack()
            record({"call": "BindShortcuts", "shortcuts": [
                {"id": sid, "description": props.get("description"),
                 "trigger": props.get("preferred_trigger")} for sid, props in shortcuts]})
            if mode == "refuse":
                invocation.return_value(GLib.Variant("(ua{sv})", (2, {})))
                return
            bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                            "trigger_description": GLib.Variant("s", props.get(
                                "preferred_trigger", ""))}) for sid, props in shortcuts]
            invocation.return_value(GLib.Variant(
                "(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
        elif method == "ListShortcuts":
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
        elif method == "Emit":
            signal, sid = params.unpack()
            for session in sessions:
                connection.emit_signal(None, PATH, IMPL, signal, GLib.Variant(
                    "(osta{sv})", (session, sid, int(time.monotonic() * 1000), {})))
            invocation.return_value(None)

    def on_get(connection, sender, path, interface, prop):
        return GLib.Variant("u", 1)

    for info in node.interfaces:
        bus.register_object(PATH, info, on_call, on_get, None)
    owned = []
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: owned.append(True), None)
    loop = GLib.MainLoop()
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "bind")
