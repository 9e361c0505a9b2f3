/*
 * Answers a web view's questions with plain values: whether a navigation or a new window goes
 * ahead, and which asset bytes a request gets. Both decision functions turn down a null or
 * unparsable address before the window's hook runs, so a hook is handed parsed addresses only.
 * serve_embedded judges the window and its top document for itself before it looks up an asset.
 * Nothing is kept between calls, so they may come in any order.
 */
#include "webshell/web_content.h"

#include "core/assets.h"

namespace quorvel::webshell {

bool is_embedded_address(const url::Url& address) {
  return address.scheme() == embedded_scheme && address.hostname() == embedded_host;
}

std::optional<std::string> embedded_path(const url::Url& address) {
  if (!is_embedded_address(address)) return std::nullopt;
  return address.pathname();
}

std::string embedded_address(std::string_view asset_path) {
  std::string address(embedded_origin);
  if (!asset_path.starts_with('/')) address += '/';
  address += asset_path;
  return address;
}

// The ending must match exactly and in lower case: "/a.PNG" or "/a.css?v=1" falls through to the
// generic binary type.
std::string_view mime_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

shell::NavigationDecision decide_navigation(const shell::WindowSettings& window, const char* uri,
                                            shell::Initiator initiator) {
  if (uri == nullptr) return shell::NavigationDecision::Cancel;
  auto address = url::parse(uri);
  if (!address) return shell::NavigationDecision::Cancel;
  const bool embedded_window = window.source == shell::ContentSource::Embedded;
  if (address->scheme() == embedded_scheme) {
    // The application's own content is for the window that was built to show it.
    if (!embedded_window || !is_embedded_address(*address))
      return shell::NavigationDecision::Cancel;
    return window.on_navigation ? window.on_navigation(*address, initiator)
                                : shell::NavigationDecision::Allow;
  }
  if (window.on_navigation) return window.on_navigation(*address, initiator);
  // A window of embedded content without a hook stays on its own content.
  return embedded_window ? shell::NavigationDecision::Cancel : shell::NavigationDecision::Allow;
}

shell::NewWindowDecision decide_new_window(const shell::WindowSettings& window, const char* uri,
                                           shell::Initiator initiator) {
  if (uri == nullptr || !window.on_new_window) return shell::NewWindowDecision::Deny;
  auto address = url::parse(uri);
  // The hook is not asked about an embedded address, so it cannot let a popup open on the
  // application's own content.
  if (!address || address->scheme() == embedded_scheme) return shell::NewWindowDecision::Deny;
  return window.on_new_window(*address, initiator);
}

std::optional<std::span<const std::uint8_t>> serve_embedded(const EmbeddedRequest& request) {
  // A popup has no `window` value, and an empty optional does not equal Embedded, so it is refused
  // here.
  if (request.window != shell::ContentSource::Embedded || !request.document || !request.path)
    return std::nullopt;
  // Defence in depth: the navigation rule keeps other documents out of such a window.
  auto document = url::parse(*request.document);
  if (!document || !is_embedded_address(*document)) return std::nullopt;
  return assets::find(*request.path);
}

}  // namespace quorvel::webshell
