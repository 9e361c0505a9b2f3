// What a window's page asks of the desktop besides loads: permissions (decided by the rule of
// core/permission_rule.h), web notifications (shown through the desktop's notification
// service), and dialogs of the window's own (a file chooser, printing) that take the focus
// from it without the user leaving the window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/window_shell.h"

namespace quorvel::gtk {

// Once, for the shared context: the origins WebKit may show notifications for without asking.
void grant_notifications(WebKitWebContext* context);

void watch_page_requests(WebKitWebView* view, GtkWindow* window, std::string label,
                         const shell::WindowEventListener* listener);

}  // namespace quorvel::gtk
