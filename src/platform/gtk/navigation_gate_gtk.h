// The GTK shell's own navigation gate, free of GTK types so that it is tested without a
// display: a popup's navigations (a popup browses on by itself in a view of its own). The rules
// both shells share, for the windows' own views, are the web-view layer's (webshell/web_content.h).
#pragma once

#include "shell/window_shell.h"

namespace quorvel::gtk {

// A navigation of a popup (a window allowed by a new-window hook, which browses on by
// itself): web addresses only, and without the web sandbox only those of the service's own
// sites, for a popup shares the web process of the windows.
shell::NavigationDecision decide_popup_navigation(const char* uri, shell::WebSandbox sandbox);

}  // namespace quorvel::gtk
