/*
 * Keeps a cached list of monitor geometries, work areas and scales, and sizes, centres and
 * restricts windows through GTK. The first call of MonitorAreas::current connects the change
 * signals and, on X11, a filter on root window properties. Each of these ends in invalidate, which
 * marks the cache stale and queues one idle refresh; a call of current before that refreshes at
 * once. The window functions at the end read GDK directly and do not use the cache.
 */
#include "platform/gtk/placement_gtk.h"

// Project headers first: Xlib's macros (None, Status, ...) would break them.
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/window_record_gtk.h"
#include "webshell/placement.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// Xlib defines Status as a macro; the project type of that name is meant below.
#undef Status

#include <algorithm>
#include <string>

namespace quorvel::gtk {

namespace {

void on_monitors_changed(GdkScreen*, gpointer data) {
  guarded_void([&] { static_cast<MonitorAreas*>(data)->invalidate(); });
}

void on_monitor_notify(GObject*, GParamSpec*, gpointer data) {
  guarded_void([&] { static_cast<MonitorAreas*>(data)->invalidate(); });
}

// A monitor plugged in later needs its own notify handler, since watch connects just those present
// when it ran.
void on_monitor_added(GdkDisplay*, GdkMonitor* monitor, gpointer data) {
  guarded_void([&] {
    g_signal_connect(monitor, "notify", G_CALLBACK(on_monitor_notify), data);
    static_cast<MonitorAreas*>(data)->invalidate();
  });
}

void on_monitor_removed(GdkDisplay*, GdkMonitor*, gpointer data) {
  guarded_void([&] { static_cast<MonitorAreas*>(data)->invalidate(); });
}

void on_window_manager_changed(GdkX11Screen*, gpointer data) {
  guarded_void([&] { static_cast<MonitorAreas*>(data)->invalidate(); });
}

// Sees raw X events before GDK translates them, and lets each one continue so that GDK still
// handles it.
GdkFilterReturn on_root_property(GdkXEvent* native, GdkEvent*, gpointer data) {
  guarded_void([&] {
    const auto* event = static_cast<const XEvent*>(native);
    // The xproperty member of the union is meaningful for PropertyNotify alone.
    if (event->type != PropertyNotify) return;
    static_cast<MonitorAreas*>(data)->note_root_property(event->xproperty.atom);
  });
  return GDK_FILTER_CONTINUE;
}

// A display may name no primary monitor, as is usual on Wayland; the first one listed then stands
// in.
GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

int root_scale() {
  GdkWindow* root = gdk_get_default_root_window();
  return root != nullptr ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
}

webshell::Rect work_area_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return webshell::Rect{area.x, area.y, area.width, area.height};
}

// ---- the monitors kept at hand --------------------------------------------------------------

MonitorAreas::~MonitorAreas() {
  // The queued callback captures this, so it must not outlive the object.
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
  // Without a display, watch has not run and there is nothing to disconnect.
  if (display_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(display_, this);
  g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display_), this);
  for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i)
    g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display_, i), this);
  if (root_filter_)
    gdk_window_remove_filter(gdk_screen_get_root_window(gdk_display_get_default_screen(display_)),
                             on_root_property, this);
}

// The reference is to the member itself: a later refresh, even one from the idle callback,
// rewrites the list, so copy what must be kept across a return to the main loop.
const std::vector<MonitorArea>& MonitorAreas::current() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    monitors_.clear();
    return monitors_;
  }
  if (display_ == nullptr) watch(display);
  if (!valid_) refresh(display);
  return monitors_;
}

// A burst of changes costs one refresh: while refresh_source_ is set, further calls merely leave
// valid_ false.
void MonitorAreas::invalidate() {
  valid_ = false;
  if (refresh_source_ != 0 || display_ == nullptr) return;
  refresh_source_ = post_to_loop(
      [this] {
        // Cleared first, so that a later change can queue again and the destructor does not remove
        // a source that has already run. The cache may be valid by now if current was called in
        // between.
        refresh_source_ = 0;
        if (!valid_ && display_ != nullptr) refresh(display_);
      },
      LoopPriority::Idle);
}

void MonitorAreas::note_root_property(unsigned long atom) {
  if (std::ranges::find(work_area_atoms_, atom) != work_area_atoms_.end()) invalidate();
}

void MonitorAreas::watch(GdkDisplay* display) {
  display_ = display;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added), this);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitor_removed), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  // Monitors already connected emit no "monitor-added", so they are hooked up here.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    g_signal_connect(gdk_display_get_monitor(display, i), "notify", G_CALLBACK(on_monitor_notify),
                     this);
  if (GDK_IS_X11_DISPLAY(display)) {
    g_signal_connect(screen, "window-manager-changed", G_CALLBACK(on_window_manager_changed),
                     this);
    watch_root_properties(display);
  }
}

void MonitorAreas::watch_root_properties(GdkDisplay* display) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  const Window xroot = GDK_WINDOW_XID(root);
  // Added to what this client already selects on the root window (GDK's and the key grabs'
  // libraries' choices, made outside GDK's own record of the root's events).
  XWindowAttributes attributes{};
  // If the present mask can't be read, selecting would drop it; root_filter_ then stays false and
  // the destructor removes no filter.
  if (XGetWindowAttributes(xdisplay, xroot, &attributes) == 0) return;
  // XSelectInput replaces this client's whole mask for the window, hence the OR with the existing
  // bits.
  XSelectInput(xdisplay, xroot, attributes.your_event_mask | PropertyChangeMask);
  gdk_window_add_filter(root, on_root_property, this);
  root_filter_ = true;
}

void MonitorAreas::refresh(GdkDisplay* display) {
  monitors_.clear();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    monitors_.push_back(MonitorArea{webshell::Rect{geometry.x, geometry.y, geometry.width,
                                                   geometry.height},
                                    work_area_of(monitor),
                                    std::max(gdk_monitor_get_scale_factor(monitor), 1)});
  }
  if (GDK_IS_X11_DISPLAY(display)) {
    // What GDK reads a work area from: the EWMH work area of the current desktop and, where the
    // window manager publishes them, the per-monitor work areas of that desktop.
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string per_monitor =
        "_GTK_WORKAREAS_D" + std::to_string(gdk_x11_screen_get_current_desktop(screen));
    // Rebuilt on each refresh because one name holds the desktop number: on desktop 2 it is
    // _GTK_WORKAREAS_D2. A switch changes _NET_CURRENT_DESKTOP, which invalidates the cache and so
    // brings in the new name.
    work_area_atoms_.clear();
    for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS",
                             "_NET_SUPPORTED", per_monitor.c_str()})
      work_area_atoms_.push_back(gdk_x11_get_xatom_by_name_for_display(display, name));
  }
  valid_ = true;
}

// Centres the window with its frame, not just its content. Frame sizes are known only once the
// window is mapped; before that they count as 0. With an 800x600 content and a frame adding 10x40,
// 810x640 is centred, and the frame is subtracted again from the result to get the content size.
void centre_in_primary_work_area(WindowRecord& record) {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr || record.window == nullptr) return;
  const webshell::Rect area = work_area_of(monitor);
  int inner_w = 0, inner_h = 0;
  gtk_window_get_size(record.window, &inner_w, &inner_h);
  int frame_w = 0, frame_h = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  if (gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(record.window))) {
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk_window, &outer);
    frame_w = std::max(outer.width - inner_w, 0);
    frame_h = std::max(outer.height - inner_h, 0);
  }
  const webshell::Rect outer =
      webshell::centre_in_work_area(area, inner_w + frame_w, inner_h + frame_h);
  const int new_w = std::max<int>(static_cast<int>(outer.width) - frame_w, 1);
  const int new_h = std::max<int>(static_cast<int>(outer.height) - frame_h, 1);
  if (new_w != inner_w || new_h != inner_h) {
    // A fixed-size window has equal minimum and maximum hints, which would hold it at the old
    // size, so the view's request and the hints change before the resize.
    if (!record.settings.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(record.view), new_w, new_h);
      fix_inner_size(record.window, new_w, new_h);
    }
    gtk_window_resize(record.window, new_w, new_h);
  }
  gtk_window_move(record.window, static_cast<int>(outer.x), static_cast<int>(outer.y));
}

// Equal minimum and maximum leave the user and the window manager no other size to choose.
void fix_inner_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Needs a realised window, as the functions are set on its GdkWindow; before that the call does
// nothing.
void apply_window_functions(const WindowRecord& record) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  if (gdk_window == nullptr) return;
  const auto& s = record.settings;
  int functions = GDK_FUNC_MOVE;
  if (s.resizable) functions |= GDK_FUNC_RESIZE;
  if (s.minimizable) functions |= GDK_FUNC_MINIMIZE;
  // Maximising changes the size, so a window that is maximizable but not resizable does not get
  // it.
  if (s.maximizable && s.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (s.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

}  // namespace quorvel::gtk
