#include "platform/gtk/placement_gtk.h"

#include <algorithm>

#include "platform/gtk/window_record_gtk.h"
#include "webshell/placement.h"

namespace quorvel::gtk {

namespace {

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
    if (!record.settings.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(record.view), new_w, new_h);
      fix_inner_size(record.window, new_w, new_h);
    }
    gtk_window_resize(record.window, new_w, new_h);
  }
  gtk_window_move(record.window, static_cast<int>(outer.x), static_cast<int>(outer.y));
}

void fix_inner_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void apply_window_functions(const WindowRecord& record) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  if (gdk_window == nullptr) return;
  const auto& s = record.settings;
  int functions = GDK_FUNC_MOVE;
  if (s.resizable) functions |= GDK_FUNC_RESIZE;
  if (s.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (s.maximizable && s.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (s.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

}  // namespace quorvel::gtk
