// The webview of a window that is shown as it is built: it joins the window once its first
// page has committed (see first_paint_gtk.cpp for why).
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::gtk {

enum class TakesFocus { No, Yes };

// Call instead of gtk_widget_show(view) for a window that is shown at creation. The view is
// shown when its first load commits or ends (a failed load too); with TakesFocus::Yes it then
// becomes the window's focus widget, as it would have been had it been shown at once.
void show_view_at_first_commit(WebKitWebView* view, TakesFocus focus);

}  // namespace quorvel::gtk
