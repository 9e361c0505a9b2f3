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
  // The provider address must be percent-encoded inside this one value: a bare & in it would split
  // off a second pair and fail the count.
  if (pairs.size() != 1 || pairs[0].first != "url") return std::nullopt;
  auto provider = url::parse(pairs[0].second);
  if (!provider) return std::nullopt;

  // The effective port is compared, so an https address that names no port passes as 443.
  if (provider->scheme() != "https" || has_credentials(*provider) || provider->has_fragment() ||
      provider->port_or_default() != std::optional<std::uint16_t>(443)) {
    return std::nullopt;
  }
  const std::string_view host = provider->hostname();
  const std::string path = provider->pathname();
  // Host and path are tested as a pair, so one provider's path on the other's host does not match.
  const bool github = host == build::github_web_host && path == github_authorize_path;
  const bool google = host == build::google_accounts_host && path == google_authorize_path;
  if (!github && !google) return std::nullopt;

  std::set<std::string> keys;
  std::optional<std::string> redirect_text;
  for (const auto& [key, value] : url::query_pairs(*provider)) {
    // Any repeated key refuses the address, not just redirect_uri, so the redirect checked here is
    // the only one it carries.
    if (!keys.insert(key).second) return std::nullopt;
    if (key == "redirect_uri") redirect_text = value;
  }
  if (!redirect_text) return std::nullopt;
  auto redirect = url::parse(*redirect_text);
  if (!redirect) return std::nullopt;
  // The provider must send the user back to the authentication project's callback, on a subdomain
  // of its domain. No query or fragment may be attached to that redirect.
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
  // Other keys are passed over, unlike in the sign-in start, where a repeat of any key refuses the
  // address.
  for (const auto& [key, value] : url::query_pairs(address)) {
    if (key != "redirect_to") continue;
    if (seen) return false;  // given twice: the page loads in the window
    seen = true;
    if (auto parsed = url::parse(value)) redirect = *parsed;
  }
  // A missing redirect_to and one that does not parse both leave redirect empty, and the answer is
  // then false.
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
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The kept field a name stands for (decoded and lower-cased: "%74o", "To"), or nothing.
std::optional<std::string_view> kept_mail_field(std::string_view raw_name) {
  std::string name;
  for (auto& [key, value] : url::parse_form_urlencoded(raw_name)) name = key;
  for (char& c : name) c = ascii_lower(c);
  for (std::string_view kept : {"to", "cc", "bcc", "subject", "body"})
    if (name == kept) return kept;
  return std::nullopt;
}

// Whether the text holds the percent escape of `byte`, in either case ("%3F", "%3f").
bool has_escape(std::string_view text, unsigned char byte) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (std::size_t at = text.find('%'); at != std::string_view::npos && at + 2 < text.size();
       at = text.find('%', at + 1)) {
    if (ascii_upper(text[at + 1]) == digits[byte >> 4] &&
        ascii_upper(text[at + 2]) == digits[byte & 0x0F])
      return true;
  }
  return false;
}

// A line break, raw or encoded: in a header field it starts a header of the page's choosing.
bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || has_escape(text, '\r') ||
         has_escape(text, '\n');
}

}  // namespace

// The bare domain does not count; a project host has a label in front of it.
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
  // Browsers read "//host" as an address on another host and treat a backslash like a slash, so
  // both second characters are refused. "/" and "/me" pass.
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

Result<std::string> rebuilt_mailto(const url::Url& address) {
  if (address.scheme() != "mailto") return fail("not a mailto address");
  // "mailto://host/..." and "mailto:/..." parse as an authority or a path of segments, which
  // no mail address is and which mail clients read in ways of their own.
  if (address.has_host() || !address.has_opaque_path())
    return fail("an address part that is not a list of addresses");
  // The address part ends at the first "?" or "#": the parser leaves neither in an opaque path.
  const std::string recipients = address.pathname();
  if (has_escape(recipients, '?') || has_escape(recipients, '&') || has_escape(recipients, '#'))
    return fail("an encoded ?, & or # in the address part");
  if (has_line_break(recipients)) return fail("a line break in the address part");

  std::string rebuilt = "mailto:" + recipients;
  std::set<std::string_view> seen;
  const std::string_view query = address.query();  // never the fragment, which is dropped
  std::size_t start = 0;
  while (address.has_query() && start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view field = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = field.find('=');
    const auto name = kept_mail_field(field.substr(0, equals));
    if (!name) continue;  // attach=, headers a mail client would honour, empty fields
    if (!seen.insert(*name).second) return fail("the field " + std::string(*name) + " twice");
    // Values are kept as written: in a mailto address "+" is a plus sign, not a space.
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : field.substr(equals + 1);
    if (*name != "body" && has_line_break(value))
      return fail("a line break in the field " + std::string(*name));
    rebuilt += seen.size() == 1 ? "?" : "&";
    rebuilt += *name;
    rebuilt += '=';
    rebuilt += value;
  }
  return rebuilt;
}

void open_external(AppContext& app, const url::Url& address) {
  if (!is_external_scheme(address.scheme())) return;
  std::string target(address.href());
  if (address.scheme() == "mailto") {
    auto rebuilt = rebuilt_mailto(address);
    if (!rebuilt) {
      log_error("refused a mail link", rebuilt.error());
      return;
    }
    target = *std::move(rebuilt);
  }
  if (auto launched = app.uri_launcher.launch(target); !launched) {
    log_error("failed to open external URL", launched.error());
  }
}

shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator) {
  return general_navigation_policy(app, address, initiator, app.shell.web_sandbox());
}

shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator,
                                                    shell::WebSandbox sandbox) {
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
  // Without the sandbox a page that breaks the engine runs with the user's rights: only the
  // service's own sites load in the window, the rest go to the browser.
  if (sandbox == shell::WebSandbox::Off && !is_service_host(address)) {
    hand_over(app, address, initiator, HandOver::Other);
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

// Unlike the two rules above, this one does not hand the address to the launcher.
shell::NewWindowDecision new_window_deny_all(const url::Url& /*address*/) {
  return shell::NewWindowDecision::Deny;
}

}  // namespace quorvel
