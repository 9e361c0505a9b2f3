// What assistive technologies (AT-SPI, through GTK's ATK objects) read of the windows.
#pragma once

#include <gtk/gtk.h>

#include "shell/window_shell.h"

namespace quorvel::gtk {

// The window's description and role, before it is first shown: a window shown while
// absent never enters the accessibility tree.
void describe_window(GtkWindow* window, const shell::WindowSettings& settings);

// Takes a shown window out of the application's accessibility tree, or puts it back, without
// unmapping it. GTK keeps the tree's windows in step with show and hide only; false (and a
// log line) when its toplevel object is not the one this is written for.
bool set_tree_presence(GtkWindow* window, shell::AccessibleRole role,
                       shell::AccessiblePresence presence);

// A dialog's accessible name is its title (a message dialog names itself after its type).
void name_dialog(GtkWindow* dialog, const char* title);

}  // namespace quorvel::gtk
