// A page's context menu with no dead items: WebKit's menu, less what cannot work in the window
// (core/browser_keys.h decides), plus "Open Link in Browser" for another site's link.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/window_shell.h"

namespace quorvel::gtk {

void watch_context_menu(WebKitWebView* view, shell::WindowKind kind);

}  // namespace quorvel::gtk
