// The gate every load of a shell window passes, free of GTK types so that it is tested without
// a display. The rules both shells share live in the web-view layer; a popup's navigations are
// this shell's own (a popup browses on by itself in a view of its own).
#pragma once

#include "shell/window_shell.h"
#include "webshell/web_content.h"

namespace quorvel::gtk {

using webshell::decide_navigation;
using webshell::decide_new_window;
using webshell::embedded_address;
using webshell::embedded_scheme;
using webshell::EmbeddedRequest;
using webshell::mime_type_for;
using webshell::serve_embedded;

// A navigation of a popup (a window allowed by a new-window hook, which browses on by
// itself): web addresses only, and without the web sandbox only those of the service's own
// sites, for a popup shares the web process of the windows.
shell::NavigationDecision decide_popup_navigation(const char* uri, shell::WebSandbox sandbox);

}  // namespace quorvel::gtk
