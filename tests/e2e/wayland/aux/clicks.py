"""A plain GTK window of another program for the Wayland tests: prints "mapped" once shown,
"pointer" when the pointer enters or moves in it, and "press" for each press of a button."""

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def pressed(_widget, event):
    if event.type == Gdk.EventType.BUTTON_PRESS:  # not the double-click event that follows
        print("press", flush=True)
    return True


window = Gtk.Window(title="window beneath")
area = Gtk.EventBox()  # an input window over the whole content
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.POINTER_MOTION_MASK
                | Gdk.EventMask.ENTER_NOTIFY_MASK)
area.connect("button-press-event", pressed)
for signal in ("enter-notify-event", "motion-notify-event"):
    area.connect(signal, lambda *_: print("pointer", flush=True) or False)
window.add(area)
window.connect("map-event", lambda *_: print("mapped", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
