// The service origin, page addresses on it, and the two tests that decide whether
// an address belongs to the service.
#pragma once

#include <string_view>

#include "url/url.h"

namespace quorvel {

namespace routes {
inline constexpr std::string_view root = "/";
inline constexpr std::string_view home = "/me";
inline constexpr std::string_view request_composer = "/me?new=1&intent=request";
inline constexpr std::string_view task_composer = "/me/tasks?new=1";
inline constexpr std::string_view tasks = "/me/tasks";
inline constexpr std::string_view quick_capture = "/desktop/quick-capture";
inline constexpr std::string_view task_preview = "/desktop/task-preview";
inline constexpr std::string_view notify = "/desktop/notify";
inline constexpr std::string_view auth_callback = "/auth/callback";
inline constexpr std::string_view slack_callback = "/api/integrations/slack/callback";
inline constexpr std::string_view slack_org_callback = "/api/integrations/slack/org-callback";
inline constexpr std::string_view desktop_oauth = "/auth/desktop-oauth";
inline constexpr std::string_view download = "/download";
inline constexpr std::string_view update_endpoint =
    "/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}";
}  // namespace routes

// The service origin text followed directly by `path` (which begins with "/"), parsed.
// A result that does not parse ends the process with "valid quorvel URL".
url::Url service_address(std::string_view path);

// True when `host` is a subdomain of `domain`: at least one character, a dot, then `domain`.
bool is_subdomain_of(std::string_view host, std::string_view domain);

// True when the address has exactly the service's origin.
bool is_same_origin(const url::Url& address);

// True for https addresses on the service host or a subdomain of it, any port.
bool is_service_host(const url::Url& address);

}  // namespace quorvel
