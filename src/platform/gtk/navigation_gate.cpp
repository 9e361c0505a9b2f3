#include "platform/gtk/navigation_gate.h"

#include "core/assets.h"
#include "core/log.h"
#include "core/service.h"

namespace quorvel::gtk {

bool is_embedded_scheme(const url::Url& address) { return address.scheme() == embedded_scheme; }

std::string embedded_uri(std::string_view asset_path) {
  std::string uri(embedded_origin);
  if (!asset_path.starts_with('/')) uri += '/';
  uri += asset_path;
  return uri;
}

std::string_view mime_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

shell::NavigationDecision decide_navigation(const shell::WindowSettings& window, const char* uri,
                                            shell::Initiator initiator) {
  if (uri == nullptr) return shell::NavigationDecision::Cancel;
  auto address = url::parse(uri);
  if (!address) return shell::NavigationDecision::Cancel;
  const bool embedded_window = window.source == shell::ContentSource::Embedded;
  if (is_embedded_scheme(*address)) {
    // The application's own content is for the window that was built to show it.
    if (!embedded_window || address->hostname() != "localhost")
      return shell::NavigationDecision::Cancel;
    return window.on_navigation ? window.on_navigation(*address, initiator)
                                : shell::NavigationDecision::Allow;
  }
  if (window.on_navigation) return window.on_navigation(*address, initiator);
  // A window of embedded content without a hook stays on its own content.
  return embedded_window ? shell::NavigationDecision::Cancel : shell::NavigationDecision::Allow;
}

shell::NavigationDecision decide_popup_navigation(const char* uri, shell::WebSandbox sandbox) {
  auto address = url::parse(uri != nullptr ? uri : "");
  if (!address || (address->scheme() != "https" && address->scheme() != "http"))
    return shell::NavigationDecision::Cancel;
  if (sandbox == shell::WebSandbox::Off && !is_service_host(*address)) {
    log_line("refused to load another site in a popup without the web sandbox");
    return shell::NavigationDecision::Cancel;
  }
  return shell::NavigationDecision::Allow;
}

shell::NewWindowDecision decide_new_window(const shell::WindowSettings& window, const char* uri,
                                           shell::Initiator initiator) {
  if (uri == nullptr || !window.on_new_window) return shell::NewWindowDecision::Deny;
  auto address = url::parse(uri);
  if (!address || is_embedded_scheme(*address)) return shell::NewWindowDecision::Deny;
  return window.on_new_window(*address, initiator);
}

std::optional<std::span<const std::uint8_t>> serve_embedded(const EmbeddedRequest& request) {
  if (request.window != shell::ContentSource::Embedded || !request.document || !request.path)
    return std::nullopt;
  // Defence in depth: the navigation gate keeps other documents out of such a window.
  auto document = url::parse(*request.document);
  if (!document || !is_embedded_scheme(*document) || document->hostname() != "localhost")
    return std::nullopt;
  return assets::find(*request.path);
}

}  // namespace quorvel::gtk
