// What both window shells decide the same way about a web view's loads, free of toolkit types:
// navigations and new windows go to the window's hooks, and the application's own embedded
// content (the "quorvel-app" scheme) is only for windows built to show it. A shell converts
// its toolkit's request to these values and carries out the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel::webshell {

// The embedded assets are served under a scheme of the application's own, e.g.
// "quorvel-app://localhost/index.html".
inline constexpr std::string_view embedded_scheme = "quorvel-app";
inline constexpr std::string_view embedded_host = "localhost";
inline constexpr std::string_view embedded_origin = "quorvel-app://localhost";

// An address of the embedded content: the scheme with its one host.
bool is_embedded_address(const url::Url& address);
// The path an embedded address asks for; nothing for any other address.
std::optional<std::string> embedded_path(const url::Url& address);
// The embedded address of an asset path ("index.html" or "/index.html").
std::string embedded_address(std::string_view asset_path);
std::string_view mime_type_for(std::string_view path);

// A navigation of any frame of a labelled window's view (`uri` may be null: no address).
shell::NavigationDecision decide_navigation(const shell::WindowSettings& window, const char* uri,
                                            shell::Initiator initiator);
// A link with a target or window.open in a labelled window's view.
shell::NewWindowDecision decide_new_window(const shell::WindowSettings& window, const char* uri,
                                           shell::Initiator initiator);

// A request of the embedded scheme, as the shell's scheme handler sees it.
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

}  // namespace quorvel::webshell
