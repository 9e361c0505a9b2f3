/*
 * Puts three desktop libraries behind the shell's service interfaces and turns their errors into
 * Status values. Notifications need initialise() first; the URI launcher keeps no state. Shortcuts
 * set themselves up at the first registration. Each becomes a Binding whose address goes to
 * keybinder: presses arrive through keybinder's callback, releases through a GDK filter on the
 * root window. Both call the same handler, and the binding's repeat filter joins them so that a
 * held key counts as one press.
 */
#include "platform/gtk/services_gtk.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libnotify/notify.h>

// Xlib defines Status as a macro; the project type of that name is meant below.
#undef Status

#include <algorithm>
#include <string>

#include "platform/gtk/geometry_gtk.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/x11_input_gtk.h"

namespace quorvel::gtk {

// ---- notifications ----------------------------------------------------------------------

Status LibnotifyNotifier::initialise(std::string_view app_name) {
  // libnotify is initialised once per process, so after a success the first name stays and later
  // calls change nothing.
  if (notify_is_initted()) return {};
  if (!notify_init(std::string(app_name).c_str()))
    return fail("the notification service could not be initialised");
  return {};
}

Status LibnotifyNotifier::show_notification(std::string_view title, std::string_view body) {
  if (!notify_is_initted()) return fail("the notification service is not initialised");
  // The views need not end in a null byte, so they are copied into strings for the C interface.
  ObjectPtr<NotifyNotification> notification(
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr));
  if (!notification) return fail("could not create a notification");
  GError* raw = nullptr;
  if (!notify_notification_show(notification.get(), &raw)) {
    // Takes over the GError, which must live until its text has been read in the next line.
    ErrorPtr error(raw);
    return std::unexpected(error_from(error.get(), "the notification could not be shown"));
  }
  return {};
}

// ---- external opener --------------------------------------------------------------------

Status GioUriLauncher::launch(std::string_view uri) {
  const std::string text(uri);
  GError* raw = nullptr;
  // The default handler for the URI's scheme, started directly: no shell involved.
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(error_from(error.get(), "no handler could be started"));
  }
  return {};
}

// ---- global shortcuts -------------------------------------------------------------------

std::string accelerator_for(const shell::Shortcut& shortcut) {
  // Modifiers come first, then the key: control with Y gives "<Ctrl>y". A new ShortcutKey needs a
  // case here and in keysym_for().
  std::string text;
  if (shortcut.control) text += "<Ctrl>";
  if (shortcut.shift) text += "<Shift>";
  switch (shortcut.key) {
    case shell::ShortcutKey::Space:
      text += "space";
      break;
    case shell::ShortcutKey::Y:
      text += "y";
      break;
  }
  return text;
}

namespace {

KeySym keysym_for(shell::ShortcutKey key) {
  switch (key) {
    case shell::ShortcutKey::Space:
      return XK_space;
    case shell::ShortcutKey::Y:
      return XK_y;
  }
  return NoSymbol;
}

}  // namespace

// Lives on the heap because keybinder keeps its address: growing the vector moves only the
// pointers. The accelerator is kept for unbinding.
struct KeybinderShortcuts::Binding {
  shell::Shortcut shortcut;
  std::string accelerator;
  shell::ShortcutHandler handler;
  unsigned int keycode = 0;
  // Held keys repeat their presses; a press acts only after the last one was released.
  KeyRepeatFilter repeat;
};

namespace {

void on_key(const char*, void* data) {
  guarded_void([&] {
    auto* binding = static_cast<KeybinderShortcuts::Binding*>(data);
    if (!binding->repeat.on_press()) return;
    // The press's time and pointer stand in for the GdkEvent GDK never makes of a grab's keys.
    const ShortcutPressScope press(keybinder_get_current_event_time());
    binding->handler(binding->shortcut, shell::KeyState::Pressed);
  });
}

// Key releases of a grabbed key reach the root window while the grab is active.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  guarded_void([&] {
    auto* event = static_cast<XEvent*>(native);
    // This return leaves only the lambda; the filter still answers CONTINUE, so GDK handles the
    // event as usual.
    if (event->type != KeyRelease) return;
    // Without detectable auto-repeat a repeat is a release and a press with one time stamp.
    Display* display = event->xkey.display;
    // XPeekEvent blocks on an empty queue, so it is called only when Xlib has already read another
    // event.
    if (XEventsQueued(display, QueuedAlready) > 0) {
      XEvent next;
      XPeekEvent(display, &next);
      // A release of keycode 29 at time 5000 followed by its press at 5000 is a repeat and is
      // dropped; a press at 5030 would be a new one.
      if (next.type == KeyPress && next.xkey.keycode == event->xkey.keycode &&
          next.xkey.time == event->xkey.time)
        return;
    }
    auto& bindings = *static_cast<std::vector<std::unique_ptr<KeybinderShortcuts::Binding>>*>(data);
    for (auto& binding : bindings) {
      // Compared by keycode alone, since the user may let go of the modifiers before the key.
      if (binding->keycode != event->xkey.keycode) continue;
      binding->repeat.on_release();
      binding->handler(binding->shortcut, shell::KeyState::Released);
    }
  });
  return GDK_FILTER_CONTINUE;
}

}  // namespace

KeybinderShortcuts::KeybinderShortcuts() = default;

KeybinderShortcuts::~KeybinderShortcuts() {
  if (!initialised_) return;
  // Function and data must be the same pair as in initialise(). The filter reads bindings_, so it
  // goes before that member does.
  gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, &bindings_);
  for (auto& binding : bindings_) keybinder_unbind(binding->accelerator.c_str(), on_key);
}

Status KeybinderShortcuts::initialise() {
  if (initialised_) return {};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return fail("global shortcuts need an X11 display");
  keybinder_init();
  // With cooked accelerators Ctrl+Shift+Y binds but never fires.
  keybinder_set_use_cooked_accelerators(FALSE);
  Bool supported = False;
  // The server then sends repeats without releases between them. `supported` is not checked,
  // because on_root_event copes with the other case too.
  XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
  watch_root_key_presses();
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &bindings_);
  // Set last, so that a call that failed for want of an X11 display is tried again at the next
  // registration.
  initialised_ = true;
  return {};
}

Status KeybinderShortcuts::register_shortcut(const shell::ShortcutDescription& description,
                                             shell::ShortcutHandler handler) {
  const shell::Shortcut& shortcut = description.keys;
  if (!handler) return fail("a shortcut needs a handler");
  if (auto status = initialise(); !status) return status;
  const std::string accelerator = accelerator_for(shortcut);
  if (std::ranges::any_of(bindings_, [&](const auto& b) { return b->shortcut == shortcut; }))
    return fail(accelerator + " is already registered");
  auto binding = std::make_unique<Binding>();
  binding->shortcut = shortcut;
  binding->accelerator = accelerator;
  binding->handler = std::move(handler);
  // Release events carry a keycode, not a key symbol, so it is looked up once here for
  // on_root_event.
  binding->keycode =
      XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), keysym_for(shortcut.key));
  // If the grab fails, the binding is freed on return and never enters the list; the destructor
  // thus unbinds only what was bound.
  if (!keybinder_bind(accelerator.c_str(), on_key, binding.get()))
    return fail("the key combination " + accelerator + " is taken by another program");
  bindings_.push_back(std::move(binding));
  return {};
}

}  // namespace quorvel::gtk
