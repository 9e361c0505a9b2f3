#include "navigation/navigation_policy.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/build_config.h"
#include "core/log.h"
#include "core/service.h"
#include "core/utf8.h"

namespace quorvel {

namespace {

constexpr std::string_view github_authorize_path = "/login/oauth/authorize";
constexpr std::string_view google_authorize_path = "/o/oauth2/v2/auth";
constexpr std::string_view auth_project_callback_path = "/auth/v1/callback";
constexpr std::string_view auth_project_authorize_path = "/auth/v1/authorize";

bool has_credentials(const url::Url& address) {
  return !address.username().empty() || address.has_password();
}

// The provider authorization address of a desktop sign-in start, when every check holds.
std::optional<url::Url> desktop_sign_in_provider(const url::Url& start) {
  const url::QueryPairs pairs = url::query_pairs(start);
  if (pairs.size() != 1 || pairs[0].first != "url") return std::nullopt;
  auto provider = url::parse(pairs[0].second);
  if (!provider) return std::nullopt;

  if (provider->scheme() != "https" || has_credentials(*provider) || provider->has_fragment() ||
      provider->port_or_default() != std::optional<std::uint16_t>(443)) {
    return std::nullopt;
  }
  const std::string_view host = provider->hostname();
  const std::string path = provider->pathname();
  const bool github = host == build::github_web_host && path == github_authorize_path;
  const bool google = host == build::google_accounts_host && path == google_authorize_path;
  if (!github && !google) return std::nullopt;

  std::set<std::string> keys;
  std::optional<std::string> redirect_text;
  for (const auto& [key, value] : url::query_pairs(*provider)) {
    if (!keys.insert(key).second) return std::nullopt;
    if (key == "redirect_uri") redirect_text = value;
  }
  if (!redirect_text) return std::nullopt;
  auto redirect = url::parse(*redirect_text);
  if (!redirect) return std::nullopt;
  if (redirect->scheme() != "https" || !is_auth_project_host(redirect->hostname()) ||
      redirect->pathname() != auth_project_callback_path || has_credentials(*redirect) ||
      redirect->explicit_port() || redirect->has_query() || redirect->has_fragment()) {
    return std::nullopt;
  }
  return *std::move(provider);
}

// Step 6: an authorization address of the authentication project that returns to the desktop.
bool is_desktop_authorization(const url::Url& address) {
  if (address.scheme() != "https" || address.pathname() != auth_project_authorize_path ||
      !is_auth_project_host(address.hostname()) || has_credentials(address) ||
      address.explicit_port()) {
    return false;
  }
  std::optional<url::Url> redirect;
  bool seen = false;
  for (const auto& [key, value] : url::query_pairs(address)) {
    if (key != "redirect_to") continue;
    if (seen) return false;  // given twice: the page loads in the window
    seen = true;
    if (auto parsed = url::parse(value)) redirect = *parsed;
  }
  return redirect && is_desktop_return_address(*redirect);
}

bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// What an address handed over is: a sign-in start (the provider's page or the authentication
// project's authorization) or anything else.
enum class HandOver { SignIn, Other };

// A page can start navigations and open windows by itself, from any frame and as often as it
// likes; only what the user started reaches the browser, the mail or the phone handler. A
// sign-in start the service's own top-frame page asked for goes too: its auth library awaits
// WebCrypto first, and the engine then no longer reports the click.
void hand_over(AppContext& app, const url::Url& address, shell::Initiator initiator,
               HandOver what) {
  const bool asked = initiator == shell::Initiator::User ||
                     (initiator == shell::Initiator::Service && what == HandOver::SignIn);
  if (!asked) {
    if (is_external_scheme(address.scheme()))
      log_line("refused to open external URL without a user gesture: " +
               std::string(address.scheme()));
    return;
  }
  open_external(app, address);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_standard_mail_field(std::string_view raw_name) {
  // The name as written may be percent-encoded ("%74o"); compare it decoded, case-insensitively.
  std::string name;
  for (auto& [key, value] : url::parse_form_urlencoded(raw_name)) name = key;
  for (char& c : name) c = ascii_lower(c);
  return name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body";
}

}  // namespace

bool is_auth_project_host(std::string_view host) {
  return is_subdomain_of(host, build::auth_project_domain);
}

bool is_desktop_return_address(const url::Url& address) {
  if (address.scheme() != "quorvel" || !address.has_host() ||
      address.hostname() != "auth-callback" || !address.pathname().empty() ||
      has_credentials(address) || address.explicit_port() || address.has_fragment()) {
    return false;
  }
  // The pairs the sign-in callback accepts on the way back, by the same value rules: the
  // auth library adds "sb_flow_id" to the return address when asked to.
  bool seen_window = false;
  bool seen_next = false;
  bool seen_flow = false;
  for (const auto& [key, value] : url::query_pairs(address)) {
    if (key == "window") {
      if (seen_window || (value != "quick" && value != "main")) return false;
      seen_window = true;
    } else if (key == "next") {
      if (seen_next || !is_safe_next_path(value)) return false;
      seen_next = true;
    } else if (key == "sb_flow_id") {
      if (seen_flow || value.empty()) return false;
      seen_flow = true;
    } else {
      return false;
    }
  }
  return true;
}

bool is_safe_next_path(std::string_view value) {
  if (value.empty() || value[0] != '/') return false;
  if (value.size() >= 2 && (value[1] == '/' || value[1] == '\\')) return false;
  // Walk the UTF-8 text: C0 controls, DEL and C1 controls (U+0080..U+009F, encoded as
  // C2 80..C2 9F) are refused; so is anything that is not well-formed UTF-8.
  for (std::size_t i = 0; i < value.size();) {
    const utf8::Decoded step = utf8::decode(value, i);
    if (!step.well_formed) return false;
    const char32_t c = step.code_point;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    i += step.length;
  }
  return true;
}

std::string mailto_with_standard_fields(const url::Url& address) {
  const std::string href(address.href());
  // In a mailto address the path holds neither "?" nor "#", and the query no "#".
  const std::size_t fragment_start = std::min(href.find('#'), href.size());
  const std::size_t query_start = std::min(href.find('?'), fragment_start);
  if (query_start == fragment_start) return href;
  // Fields are kept as written: in a mailto address "+" is a plus sign, not a space, so the
  // query is never re-encoded.
  const std::string_view query =
      std::string_view(href).substr(query_start + 1, fragment_start - query_start - 1);
  std::string kept;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view field = query.substr(start, end - start);
    const std::string_view name = field.substr(0, field.find('='));
    if (!name.empty() && is_standard_mail_field(name)) {
      kept += kept.empty() ? "?" : "&";
      kept += field;
    }
    start = end + 1;
  }
  return href.substr(0, query_start) + kept + href.substr(fragment_start);
}

void open_external(AppContext& app, const url::Url& address) {
  if (!is_external_scheme(address.scheme())) return;
  const std::string target = address.scheme() == "mailto" ? mailto_with_standard_fields(address)
                                                          : std::string(address.href());
  if (auto launched = app.uri_launcher.launch(target); !launched) {
    log_error("failed to open external URL", launched.error());
  }
}

shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator) {
  using shell::NavigationDecision;
  const std::string_view scheme = address.scheme();
  if (scheme == "tel" || scheme == "mailto") {
    hand_over(app, address, initiator, HandOver::Other);
    return NavigationDecision::Cancel;
  }
  if (scheme != "http" && scheme != "https") return NavigationDecision::Cancel;

  const bool sign_in_path = is_same_origin(address) && address.pathname() == routes::desktop_oauth;
  if (sign_in_path && !has_credentials(address) && !address.has_fragment()) {
    if (auto provider = desktop_sign_in_provider(address)) {
      hand_over(app, *provider, initiator, HandOver::SignIn);
      return NavigationDecision::Cancel;
    }
  }
  // Whatever else reaches the desktop sign-in path stays out of the window.
  if (sign_in_path) return NavigationDecision::Cancel;

  if (is_desktop_authorization(address)) {
    hand_over(app, address, initiator, HandOver::SignIn);
    return NavigationDecision::Cancel;
  }
  return NavigationDecision::Allow;
}

shell::NewWindowDecision new_window_by_service_host(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator) {
  if (is_service_host(address)) return shell::NewWindowDecision::Allow;
  hand_over(app, address, initiator, HandOver::Other);
  return shell::NewWindowDecision::Deny;
}

shell::NewWindowDecision new_window_by_same_origin(AppContext& app, const url::Url& address,
                                                   shell::Initiator initiator) {
  if (is_same_origin(address)) return shell::NewWindowDecision::Allow;
  hand_over(app, address, initiator, HandOver::Other);
  return shell::NewWindowDecision::Deny;
}

shell::NewWindowDecision new_window_deny_all(const url::Url& /*address*/) {
  return shell::NewWindowDecision::Deny;
}

}  // namespace quorvel
