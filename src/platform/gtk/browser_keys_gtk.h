// What a window offers of a browser tab on GTK: the keys of core/browser_keys.h, zoom kept per
// window for the life of the process, the find bar (content windows) and the context menu.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/browser_keys.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

// Adds `view` to `window` (with the find bar, for content windows) and connects its keys,
// Ctrl+wheel and context menu. Keys reach the window only when the page left them unhandled:
// WebKitGTK hands a key to the page first and, when the page did not consume it, dispatches it
// again, and then the window's own key-press handlers after the view see it.
// A GDK key (keyval and modifier state, Latin layout group) as the key table knows it.
KeyStroke key_stroke_of(guint keyval, guint state);

void add_browser_parts(GtkWindow* window, WebKitWebView* view, const std::string& label,
                       shell::WindowKind kind);

}  // namespace quorvel::gtk
