// The gate every load of a shell window passes, free of GTK types so that it is tested without
// a display: navigations and new windows go to the window's hooks, and the application's own
// embedded content (the "quorvel-app" scheme) is only for windows built to show it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel::gtk {

// The URI scheme the embedded assets are served under, e.g.
// "quorvel-app://localhost/index.html".
inline constexpr std::string_view embedded_scheme = "quorvel-app";
inline constexpr std::string_view embedded_origin = "quorvel-app://localhost";

bool is_embedded_scheme(const url::Url& address);
// The embedded-scheme address of an asset path ("index.html" or "/index.html").
std::string embedded_uri(std::string_view asset_path);
std::string_view mime_type_for(std::string_view path);

// A navigation of any frame of a labelled window's view (`uri` may be null).
shell::NavigationDecision decide_navigation(const shell::WindowSettings& window, const char* uri,
                                            shell::Initiator initiator);
// A navigation of a popup (a window allowed by a new-window hook, which browses on by
// itself): web addresses only, and without the web sandbox only those of the service's own
// sites, for a popup shares the web process of the windows.
shell::NavigationDecision decide_popup_navigation(const char* uri, shell::WebSandbox sandbox);

// A link with a target or window.open in a labelled window's view.
shell::NewWindowDecision decide_new_window(const shell::WindowSettings& window, const char* uri,
                                           shell::Initiator initiator);

// A request of the embedded scheme, as the scheme handler sees it.
struct EmbeddedRequest {
  // The content of the labelled window the asking view belongs to; nothing for a view of no
  // labelled window (a popup).
  std::optional<shell::ContentSource> window;
  // The address of the asking view's top document (nothing before its first load).
  std::optional<std::string_view> document;
  std::optional<std::string_view> path;
};

// The asset to answer with; nothing refuses the request. Served only to a window of embedded
// content whose top document is embedded content itself.
std::optional<std::span<const std::uint8_t>> serve_embedded(const EmbeddedRequest& request);

}  // namespace quorvel::gtk
