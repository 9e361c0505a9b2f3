// Window geometry on GDK: work areas, the monitors kept at hand, centring in the primary work
// area, fixed sizes and the window-manager functions a window offers.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "platform/gtk/geometry_gtk.h"
#include "webshell/placement.h"

namespace quorvel::gtk {

struct WindowRecord;

// The scale of the root window (GDK on X11 has one scale for the whole screen).
int root_scale();
webshell::Rect work_area_of(GdkMonitor* monitor);

// One monitor as GDK describes it, in logical pixels.
struct MonitorArea {
  webshell::Rect geometry;
  webshell::Rect work_area;
  int scale = 1;
};

// The monitors with their work areas, read again only after they changed. On X11 a work area
// is read from the window manager's root-window properties, several round trips to the X
// server each time; a window placed as it is shown should not wait for them. Changes come as
// GDK's monitor signals and, for the work areas, as property changes on the root window, which
// the X server reports in order with the input: a key press after a change is handled after
// the change is seen. Event-loop thread only.
class MonitorAreas {
 public:
  MonitorAreas() = default;
  ~MonitorAreas();
  MonitorAreas(const MonitorAreas&) = delete;
  MonitorAreas& operator=(const MonitorAreas&) = delete;

  // The monitors now (empty without a display). The first call starts watching.
  const std::vector<MonitorArea>& current();
  // Forgets what was read; the next call to current() reads again. A refresh is also
  // scheduled for when the loop is idle, so that a later showing finds the areas read.
  void invalidate();
  // A property of the root window changed: invalidates when a work area is read from it.
  void note_root_property(unsigned long atom);

 private:
  void watch(GdkDisplay* display);
  void refresh(GdkDisplay* display);
  void watch_root_properties(GdkDisplay* display);

  GdkDisplay* display_ = nullptr;  // watched, when set
  bool valid_ = false;
  guint refresh_source_ = 0;
  std::vector<MonitorArea> monitors_;
  // The X atoms of the root-window properties a work area is read from.
  std::vector<unsigned long> work_area_atoms_;
  bool root_filter_ = false;
};

// Centres the window's outer rectangle in the primary work area and shrinks it to fit;
// frame sizes are only known once the window manager has framed it.
void centre_in_primary_work_area(WindowRecord& record);

// A window the user cannot resize. GTK sizes a non-resizable window to its content's
// natural size, and a webview's natural size follows its page, which has the size of the
// last allocation: such a window could grow but never shrink again. Instead the window
// stays resizable for GTK and its size hints hold minimum = maximum = the inner size.
void fix_inner_size(GtkWindow* window, int width, int height);

// Move always; resize, minimise, maximise and close as the settings allow. After realise.
void apply_window_functions(const WindowRecord& record);

}  // namespace quorvel::gtk
