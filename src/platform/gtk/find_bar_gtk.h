// The find bar of a content window: a small bar over the page's top-right corner driving
// WebKit's find controller (case-insensitive, wrapping), with the number of matches.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvel::gtk {

class FindBar;

// Puts `view` into an overlay that also holds the (hidden) find bar, adds that to `window` and
// returns the bar; owned by the overlay.
FindBar* add_view_with_find_bar(GtkWindow* window, WebKitWebView* view);

// Shows the bar with its text selected and the keyboard in it.
void open_find_bar(FindBar& bar);
// The next or previous match of the bar's text, opening the bar first when it is hidden.
void find_next(FindBar& bar);
void find_previous(FindBar& bar);
// Hides the bar, clears the page's highlights and gives the keyboard back to the page.
void close_find_bar(FindBar& bar);
bool find_bar_open(const FindBar& bar);

}  // namespace quorvel::gtk
