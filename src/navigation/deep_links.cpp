/*
 * Turns links of the application's own scheme into page addresses on the service. DeepLinkService
 * picks a link out of an argument list and passes later ones to its subscribers; start_deep_links
 * handles the start links and then subscribes. Each link is tried as an integration callback, then
 * as a sign-in callback. Both handlers check the whole query before they touch a window, so a
 * refused link has no effect.
 */
#include "navigation/deep_links.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/labels.h"
#include "core/log.h"
#include "core/service.h"
#include "core/window_ops.h"
#include "navigation/navigation_policy.h"

namespace quorvel {

namespace {

constexpr std::string_view link_scheme = "quorvel";
constexpr std::size_t max_callback_value = 512;

// The single-argument rule: exactly one argument after the program path, a URL of our scheme.
std::optional<url::Url> single_link(const std::vector<std::string>& arguments) {
  // The first argument is the program path, so a link plus one extra option makes three and is not
  // taken as a link.
  if (arguments.size() != 2) return std::nullopt;
  auto parsed = url::parse(arguments[1]);
  if (!parsed || parsed->scheme() != link_scheme) return std::nullopt;
  return *std::move(parsed);
}

// A link of our scheme to `host`, with an empty or "/" path and nothing else but a query.
bool is_callback_link(const url::Url& link, std::string_view host) {
  // The host part names the kind of callback. User name, password, port and fragment must all be
  // absent, so the query is the only part that can vary.
  if (link.scheme() != link_scheme || !link.has_host() || link.hostname() != host) return false;
  const std::string path = link.pathname();
  return (path.empty() || path == "/") && link.username().empty() && !link.has_password() &&
         !link.explicit_port() && !link.has_fragment();
}

// 1 to 512 bytes of ASCII letters, digits, "-", "." and "_".
bool is_callback_value(std::string_view value) {
  if (value.empty() || value.size() > max_callback_value) return false;
  for (const char c : value) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Needs a known provider, a state, and at least one of code and error. For example,
// provider=slack, state=s1 and code=c1 open the slack callback route with desktop=1, state=s1 and
// code=c1.
LinkHandling handle_integration_callback(AppContext& app, const url::Url& link,
                                         const OpenInMainWindow& open_in_main_window) {
  if (!is_callback_link(link, "integration-callback")) return LinkHandling::NotHandled;

  std::set<std::string> seen;
  std::optional<std::string> code, state, error;
  std::optional<std::string_view> provider_path;
  for (auto& [key, value] : url::query_pairs(link)) {
    // A repeated key refuses the whole link, so there is never a question of which value counts.
    if (!seen.insert(key).second) return LinkHandling::NotHandled;
    if (key == "code" || key == "state" || key == "error") {
      if (!is_callback_value(value)) return LinkHandling::NotHandled;
      (key == "code" ? code : key == "state" ? state : error) = std::move(value);
    } else if (key == "provider") {
      // The link picks from two fixed routes and its text never becomes part of the path.
      if (value == "slack") {
        provider_path = routes::slack_callback;
      } else if (value == "slack-org") {
        provider_path = routes::slack_org_callback;
      } else {
        return LinkHandling::NotHandled;
      }
    } else {
      return LinkHandling::NotHandled;
    }
  }
  if (!provider_path || !state || (!code && !error)) return LinkHandling::NotHandled;

  url::QueryPairs forwarded = {{"desktop", "1"}, {"state", *state}};
  if (code) forwarded.emplace_back("code", *code);
  if (error) forwarded.emplace_back("error", *error);
  open_in_main_window(app, service_address(*provider_path).with_query_pairs_appended(forwarded));
  return LinkHandling::Handled;
}

// Forwards the checked pairs to the sign-in callback route in the order they came. The window key
// only chooses where the page loads: code=abc with window=quick loads the route with code=abc in
// the quick window.
LinkHandling handle_sign_in_callback(AppContext& app, const url::Url& link) {
  const url::QueryPairs pairs = url::query_pairs(link);

  std::string_view target = labels::main;
  for (const auto& [key, value] : pairs) {
    if (key == "window") {
      if (value == "quick") target = labels::quick;
      // Looking at the first window key is enough, because the loop below refuses a link that
      // repeats it.
      break;
    }
  }
  if (!is_callback_link(link, "auth-callback")) return LinkHandling::NotHandled;

  std::set<std::string> seen;
  bool has_code = false, has_error = false, has_error_detail = false;
  url::QueryPairs forwarded;
  for (const auto& [key, value] : pairs) {
    if (!seen.insert(key).second) return LinkHandling::NotHandled;
    if (key == "code" || key == "error" || key == "sb_flow_id") {
      // Empty values are refused for these three keys, while the error details below may be empty.
      if (value.empty()) return LinkHandling::NotHandled;
      if (key == "code") has_code = true;
      if (key == "error") has_error = true;
      forwarded.emplace_back(key, value);
    } else if (key == "error_code" || key == "error_description") {
      has_error_detail = true;
      forwarded.emplace_back(key, value);
    } else if (key == "next") {
      // An unsafe return path is dropped; the link itself still counts.
      if (is_safe_next_path(value)) forwarded.emplace_back(key, value);
    } else if (key == "window") {
      if (value != "quick" && value != "main") return LinkHandling::NotHandled;
    } else {
      return LinkHandling::NotHandled;
    }
  }
  // Exactly one of the two must be there: equal flags mean that both came or neither did.
  if (has_code == has_error) return LinkHandling::NotHandled;
  // Error details go with an error, so a code that brings them is refused.
  if (has_code && has_error_detail) return LinkHandling::NotHandled;

  const url::Url address =
      service_address(routes::auth_callback).with_query_pairs_appended(forwarded);

  auto& shell = app.shell;
  // The quick window may not exist, in which case the main window takes the callback.
  if (!shell.has_window(target)) target = labels::main;
  // The link was valid, so it counts as handled even with no window to show it, and a batch stops
  // here. The same holds when the navigation below fails.
  if (!shell.has_window(target)) {
    log_line("window is unavailable for auth callback");
    return LinkHandling::Handled;
  }
  // While the splash is up it stays in front; the splash finish shows the main window.
  bring_to_front(app, shell.has_window(labels::splash) ? labels::splash : target);
  if (auto navigated = shell.navigate(target, address); !navigated) {
    log_error("failed to navigate auth callback", navigated.error());
  }
  return LinkHandling::Handled;
}

}  // namespace

DeepLinkService::DeepLinkService(const std::vector<std::string>& process_arguments) {
  if (auto link = single_link(process_arguments)) current_.push_back(*std::move(link));
}

std::vector<url::Url> DeepLinkService::current_links() const { return current_; }

void DeepLinkService::subscribe(std::function<void(const std::vector<url::Url>&)> on_new_links) {
  subscribers_.push_back(std::move(on_new_links));
}

void DeepLinkService::take_arguments(const std::vector<std::string>& arguments) {
  auto link = single_link(arguments);
  if (!link) return;
  // Replaces the earlier links instead of adding to them. Arguments without a link have already
  // returned, leaving the current link as it was.
  current_ = {*std::move(link)};
  // A copy: a subscriber may subscribe again while being told.
  const auto subscribers = subscribers_;
  // Also a copy, so a subscriber that leads to another take_arguments call cannot change the list
  // while others are reading it.
  const std::vector<url::Url> links = current_;
  for (const auto& subscriber : subscribers) {
    if (subscriber) subscriber(links);
  }
}

// An integration link that was refused goes on to the sign-in handler, whose host test refuses it
// as well.
LinkHandling handle_deep_link(AppContext& app, const url::Url& link,
                              const OpenInMainWindow& open_in_main_window) {
  if (handle_integration_callback(app, link, open_in_main_window) == LinkHandling::Handled) {
    return LinkHandling::Handled;
  }
  return handle_sign_in_callback(app, link);
}

// Stops at the first handled link, so one batch leads to at most one navigation; links not handled
// are passed over.
void handle_link_batch(AppContext& app, const std::vector<url::Url>& links,
                       const OpenInMainWindow& open_in_main_window) {
  for (const auto& link : links) {
    if (handle_deep_link(app, link, open_in_main_window) == LinkHandling::Handled) return;
  }
}

void start_deep_links(AppContext& app, OpenInMainWindow open_in_main_window) {
  if (!app.deep_links) app.deep_links = std::make_shared<DeepLinkService>(app.process_arguments);
  if (auto links = app.deep_links->current_links(); !links.empty()) {
    handle_link_batch(app, links, open_in_main_window);
  }
  // The subscription keeps a reference to app and there is no way to unsubscribe, so app must
  // outlive any call to take_arguments.
  app.deep_links->subscribe(
      [&app, open = std::move(open_in_main_window)](const std::vector<url::Url>& links) {
        handle_link_batch(app, links, open);
      });
}

}  // namespace quorvel
