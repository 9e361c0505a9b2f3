// Window geometry on GDK: work areas, centring in the primary work area, fixed sizes and the
// window-manager functions a window offers.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/geometry_gtk.h"
#include "webshell/placement.h"

namespace quorvel::gtk {

struct WindowRecord;

// The scale of the root window (GDK on X11 has one scale for the whole screen).
int root_scale();
webshell::Rect work_area_of(GdkMonitor* monitor);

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
