#include "platform/gtk/x11_input_gtk.h"

// Project headers first: Xlib's macros (None, Status, ...) would break them.
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/window_record_gtk.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib defines Status as a macro; the project type of that name is meant below.
#undef Status

#include <optional>
#include <vector>

namespace quorvel::gtk {

namespace {

int xinput_opcode(Display* display) {
  static const int opcode = [display] {
    int op = -1, event = 0, error = 0;
    return XQueryExtension(display, "XInputExtension", &op, &event, &error) ? op : -1;
  }();
  return opcode;
}

// Sees the X focus events before GDK turns them into focus-in/out signals. GDK reads
// focus through XInput 2 where the server has it, else through core events.
GdkFilterReturn on_native_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  guarded_void([&] {
    auto* event = static_cast<XEvent*>(native);
    auto& record = *static_cast<WindowRecord*>(data);
    if (event->type == FocusIn || event->type == FocusOut) {
      record.last_focus_mode = event->xfocus.mode;
    } else if (event->type == GenericEvent && event->xcookie.data != nullptr &&
               event->xcookie.extension == xinput_opcode(event->xcookie.display) &&
               (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
      record.last_focus_mode = static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
    }
  });
  return GDK_FILTER_CONTINUE;
}

// The last key press on the root window and the press being handled; event-loop thread only.
std::optional<ShortcutPress> last_root_press;
std::optional<ShortcutPress> handled_press;

// A default filter: GDK runs these before the root window's own filters, among them the one
// of libkeybinder that calls the shortcut's handler.
GdkFilterReturn note_root_key_press(GdkXEvent* native, GdkEvent*, gpointer) {
  guarded_void([&] {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress || event->xkey.window != event->xkey.root) return;
    ShortcutPress press;
    press.time = static_cast<std::uint32_t>(event->xkey.time);
    if (event->xkey.same_screen) {
      press.root_x = event->xkey.x_root;
      press.root_y = event->xkey.y_root;
    }
    last_root_press = press;
  });
  return GDK_FILTER_CONTINUE;
}

GdkWindow* x11_window_of(const WindowRecord& record) {
  if (record.window == nullptr) return nullptr;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  return gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) ? gdk_window : nullptr;
}

}  // namespace

void install_focus_filter(WindowRecord& record) {
  if (GdkWindow* gdk_window = x11_window_of(record))
    gdk_window_add_filter(gdk_window, on_native_event, &record);
}

void remove_focus_filter(WindowRecord& record) {
  if (GdkWindow* gdk_window = x11_window_of(record))
    gdk_window_remove_filter(gdk_window, on_native_event, &record);
}

bool focus_moved_by_grab(const WindowRecord& record) {
  const int mode = record.last_focus_mode;
  return mode == XINotifyGrab || mode == XINotifyUngrab || mode == XINotifyPassiveGrab ||
         mode == XINotifyPassiveUngrab;
}

void watch_root_key_presses() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_window_add_filter(nullptr, note_root_key_press, nullptr);
}

std::optional<ShortcutPress> current_shortcut_press() { return handled_press; }

ShortcutPressScope::ShortcutPressScope(std::uint32_t time) : previous_(handled_press) {
  if (last_root_press && last_root_press->time == time)
    handled_press = last_root_press;
  else
    handled_press = ShortcutPress{.time = time, .root_x = {}, .root_y = {}};
}

ShortcutPressScope::~ShortcutPressScope() { handled_press = previous_; }

// Window managers that reparent a client into a frame window keep taking the clicks
// over the client area on the frame itself, so the frame windows between our
// toplevel and the root get an empty input shape too.
void shape_frames(WindowRecord& record) {
  GdkWindow* gdk_window = x11_window_of(record);
  if (gdk_window == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(xdisplay, &event_base, &error_base)) return;
  gdk_x11_display_error_trap_push(display);
  Window current = GDK_WINDOW_XID(gdk_window);
  std::vector<unsigned long> frames;
  for (int depth = 0; depth < 8; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay, current, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    frames.push_back(parent);
    current = parent;
  }
  const bool pass = record.mouse == shell::MouseInput::PassThrough;
  for (unsigned long frame : frames) {
    if (pass)
      XShapeCombineRectangles(xdisplay, frame, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  // Frames shaped earlier (possibly an old frame after re-parenting) get their input back.
  if (!pass) {
    for (unsigned long frame : record.shaped_frames)
      XShapeCombineMask(xdisplay, frame, ShapeInput, 0, 0, None, ShapeSet);
    record.shaped_frames.clear();
  } else {
    record.shaped_frames = frames;
  }
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void apply_mouse_input(WindowRecord& record) {
  if (record.window == nullptr) return;
  if (record.mouse == shell::MouseInput::PassThrough) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), nullptr);
  }
  // On Wayland the new input region is committed with the surface's next frame: ask for one,
  // or a window that paints nothing new keeps taking (or refusing) the clicks.
  gtk_widget_queue_draw(GTK_WIDGET(record.window));
  shape_frames(record);
}

}  // namespace quorvel::gtk
