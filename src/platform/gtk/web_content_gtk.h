// What the GTK shell reports about the life of a window's page, for recovery: load
// failures (classified), the end of the shared web content process (once per end),
// responsiveness, and the substitute page shown in place of a failed one.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/window_shell.h"

namespace quorvel::gtk {

// A load error as WebKitGTK reports it (GIO, resolver, TLS, WebKit and policy domains).
shell::LoadFailureKind classify_load_error(const GError* error);

// Connects the reporting signals of a window's view. `listener` belongs to the shell and
// outlives the view.
void watch_web_content(WebKitWebView* view, std::string label,
                       const shell::WindowEventListener* listener);

// Whether a load event of the view belongs to a page of its own; false for the events of
// a substitute page and for those of the load it replaced.
bool is_page_load_event(WebKitWebView* view, WebKitLoadEvent event);
// While a substitute page loads, its navigation is the shell's, not the page's.
bool substitute_page_loading(WebKitWebView* view);

// Shows `html` in place of the page, the view keeping `address` as its address.
void load_substitute_page(WebKitWebView* view, std::string_view html, const std::string& address);
// The application navigates the view: what loads next is a page again.
void note_application_navigation(WebKitWebView* view);

}  // namespace quorvel::gtk
