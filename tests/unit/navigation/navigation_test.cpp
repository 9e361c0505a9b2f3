// The general navigation policy, the new-window decisions, the safe next path and the
// external opener.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"
#include "navigation/navigation_policy.h"

namespace quorvel {
namespace {

using shell::Initiator;
using shell::NavigationDecision;
using shell::NewWindowDecision;
using testing::expand;
using testing::FakeApp;
using testing::pair;
using testing::parse_url;

// These are patterns, not yet addresses: the names in braces are filled in by expand(), which
// provider() calls on both the base and the redirect. Code that uses a pattern directly must
// expand it first, as the row without a redirect does.
constexpr const char* kGoogle = "https://{G}/o/oauth2/v2/auth";
constexpr const char* kGithub = "https://{GH}/login/oauth/authorize";
constexpr const char* kCallback = "https://abcd.{P}/auth/v1/callback";

// A provider authorization address with the given redirect_uri (and extra query text).
std::string provider(std::string_view base, std::string_view redirect,
                     std::string_view extra = {}) {
  // The redirect is expanded before pair() takes it, so the placeholder is filled inside the
  // value. client_id is part of each address built here, which is why an extra "client_id=again"
  // is enough to make a repeated key.
  std::string out = expand(base) + "?client_id=desktop&" + pair("redirect_uri", expand(redirect)) +
                    "&response_type=code";
  // The extra text is appended as it stands and must already be a finished key=value pair. The
  // rows use it to repeat a key, for example a second redirect_uri.
  if (!extra.empty()) out += "&" + std::string(extra);
  return out;
}

// The expanded pattern in upper case (hosts are lower-cased by parsing).
std::string upper(std::string_view pattern) {
  std::string out = expand(pattern);
  // toupper takes an int that must fit an unsigned char, so the character is cast first; a
  // negative char would be undefined behaviour.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The desktop sign-in start address carrying `provider_address` in its "url" pair.
std::string sign_in_start(std::string_view provider_address, std::string_view extra = {}) {
  // The whole provider address becomes the value of one url pair. An extra is added beside that
  // pair, not inside it: sign_in_start(google_ok, "a=b") ends in "&a=b" and so gives the start
  // address a second pair, which the policy rejects.
  std::string out = expand("{S}/auth/desktop-oauth?") + pair("url", provider_address);
  if (!extra.empty()) out += "&" + std::string(extra);
  return out;
}

// An authorization address of the authentication project returning to `redirect_to`.
std::string authorize(std::string_view redirect_to, std::string_view base = "https://abcd.{P}") {
  // Only the base goes through expand(); redirect_to is used as given, so it has to be complete
  // text with no placeholder. Replacing the base lets a row change the scheme, port, user name or
  // domain while the path and the return address stay right.
  return expand(base) + "/auth/v1/authorize?provider=google&" + pair("redirect_to", redirect_to);
}

// One address with the outcome of a user's click on it. The launched field describes what the
// opener gets in that case; the tests for the page and for the service work out their own
// expectations from the same field.
struct NavigationCase {
  // Used as the test's name by the instantiations, so it must be unique within its table and hold
  // nothing but letters, digits and underscores.
  std::string name;
  std::string href;
  NavigationDecision decision;
  // What the external opener receives: nothing, the address itself ("=") or this text.
  std::string launched;
  // GoogleTest finds this friend by argument-dependent lookup and prints the address in place of
  // the struct's bytes when a row fails.
  friend void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.href; }
};

std::vector<NavigationCase> navigation_cases() {
  // These two satisfy the sign-in rules. Many rejected rows are the Google one with a single part
  // altered, so a row that starts to open something points at the check that was lost.
  const std::string google_ok = provider(kGoogle, kCallback);
  const std::string github_ok = provider(kGithub, kCallback);
  // The opener receives the parsed address, so the expected text goes through the same parser. An
  // explicit :443 on an https address disappears and an upper-case host comes back in lower case;
  // comparing with the text as typed would fail for such rows.
  const auto parsed_href = [](const std::string& text) {
    return std::string(parse_url(text).href());
  };
  // The two sign-in routes treat a failed check differently. An address on the start path with one
  // flaw, such as a second pair or a redirect with a query, is cancelled and nothing opens. An
  // authorize address whose return address is flawed is no hand-over at all and is allowed like an
  // ordinary https page. The path must match exactly for either: /auth/desktop-oauth/ with a
  // trailing slash is just another page of the service.
  return {
      // Schemes.
      {"mailto", "mailto:someone@example.com", NavigationDecision::Cancel, "="},
      {"tel", "tel:+84123456789", NavigationDecision::Cancel, "="},
      {"plain_http_any_host", "http://example.com/page", NavigationDecision::Allow, ""},
      {"https_other_host", "https://example.org/x?y=1#z", NavigationDecision::Allow, ""},
      {"service_page", expand("{S}/me"), NavigationDecision::Allow, ""},
      {"about_blank", "about:blank", NavigationDecision::Cancel, ""},
      {"data", "data:text/html,<p>x</p>", NavigationDecision::Cancel, ""},
      {"blob", expand("blob:{S}/5a1f8f7e-0000-4000-8000-000000000000"), NavigationDecision::Cancel,
       ""},
      {"file", "file:///etc/passwd", NavigationDecision::Cancel, ""},
      {"own_scheme", "quorvel://auth-callback?code=x", NavigationDecision::Cancel, ""},
      {"javascript", "javascript:alert(1)", NavigationDecision::Cancel, ""},
      {"ftp", "ftp://example.com/", NavigationDecision::Cancel, ""},

      // Desktop sign-in starts that open the provider page.
      {"sign_in_google", sign_in_start(google_ok), NavigationDecision::Cancel,
       parsed_href(google_ok)},
      {"sign_in_github", sign_in_start(github_ok), NavigationDecision::Cancel,
       parsed_href(github_ok)},
      {"sign_in_google_explicit_443",
       sign_in_start(provider("https://{G}:443/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, parsed_href(provider(kGoogle, kCallback))},
      {"sign_in_upper_case_provider_host",
       sign_in_start(provider("https://" + upper("{G}") + "/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel,
       parsed_href(provider("https://" + upper("{G}") + "/o/oauth2/v2/auth", kCallback))},

      // Desktop sign-in starts that fail a check: cancelled, nothing opened.
      {"sign_in_second_pair", sign_in_start(google_ok, "a=b"), NavigationDecision::Cancel, ""},
      {"sign_in_other_key", expand("{S}/auth/desktop-oauth?") + pair("href", google_ok),
       NavigationDecision::Cancel, ""},
      {"sign_in_url_twice", sign_in_start(google_ok, pair("url", google_ok)),
       NavigationDecision::Cancel, ""},
      {"sign_in_no_query", expand("{S}/auth/desktop-oauth"), NavigationDecision::Cancel, ""},
      {"sign_in_url_unparsable", sign_in_start("not a url"), NavigationDecision::Cancel, ""},
      {"sign_in_provider_port_8443",
       sign_in_start(provider("https://{G}:8443/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_provider_http", sign_in_start(provider("http://{G}/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_provider_username",
       sign_in_start(provider("https://u@{G}/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_provider_password",
       sign_in_start(provider("https://:p@{G}/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_provider_fragment", sign_in_start(google_ok + "#f"), NavigationDecision::Cancel,
       ""},
      {"sign_in_hosts_and_paths_crossed",
       sign_in_start(provider("https://{GH}/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_google_path_trailing_slash",
       sign_in_start(provider("https://{G}/o/oauth2/v2/auth/", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_other_provider_host",
       sign_in_start(provider("https://evil.example/o/oauth2/v2/auth", kCallback)),
       NavigationDecision::Cancel, ""},
      {"sign_in_repeated_provider_key",
       sign_in_start(provider(kGoogle, kCallback, "client_id=again")), NavigationDecision::Cancel,
       ""},
      {"sign_in_redirect_uri_twice",
       sign_in_start(provider(kGoogle, kCallback, pair("redirect_uri", expand(kCallback)))),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_missing",
       sign_in_start(expand(kGoogle) + "?client_id=desktop&response_type=code"),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_unparsable", sign_in_start(provider(kGoogle, "::nope")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_with_query",
       sign_in_start(provider(kGoogle, "https://abcd.{P}/auth/v1/callback?x=1")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_with_empty_query",
       sign_in_start(provider(kGoogle, "https://abcd.{P}/auth/v1/callback?")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_fragment",
       sign_in_start(provider(kGoogle, "https://abcd.{P}/auth/v1/callback#x")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_explicit_port",
       sign_in_start(provider(kGoogle, "https://abcd.{P}:443/auth/v1/callback")),
       NavigationDecision::Cancel,
       // The default port is dropped by parsing, so the redirect has no explicit port.
       parsed_href(provider(kGoogle, "https://abcd.{P}:443/auth/v1/callback"))},
      {"sign_in_redirect_other_port",
       sign_in_start(provider(kGoogle, "https://abcd.{P}:444/auth/v1/callback")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_http",
       sign_in_start(provider(kGoogle, "http://abcd.{P}/auth/v1/callback")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_bare_project_domain",
       sign_in_start(provider(kGoogle, "https://{P}/auth/v1/callback")), NavigationDecision::Cancel,
       ""},
      {"sign_in_redirect_domain_suffix_without_dot",
       sign_in_start(provider(kGoogle, "https://evil{P}/auth/v1/callback")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_other_path",
       sign_in_start(provider(kGoogle, "https://abcd.{P}/auth/v1/callback/")),
       NavigationDecision::Cancel, ""},
      {"sign_in_redirect_username",
       sign_in_start(provider(kGoogle, "https://u@abcd.{P}/auth/v1/callback")),
       NavigationDecision::Cancel, ""},
      {"sign_in_start_fragment", sign_in_start(google_ok) + "#x", NavigationDecision::Cancel, ""},
      {"sign_in_start_username",
       "https://user@" + expand("{S}").substr(8) + "/auth/desktop-oauth?" + pair("url", google_ok),
       NavigationDecision::Cancel, ""},
      {"sign_in_path_on_other_host",
       "https://example.com/auth/desktop-oauth?" + pair("url", google_ok),
       NavigationDecision::Allow, ""},
      {"sign_in_path_with_trailing_slash",
       expand("{S}/auth/desktop-oauth/?") + pair("url", google_ok), NavigationDecision::Allow, ""},

      // Authorization through the authentication project.
      {"authorize_next", authorize("quorvel://auth-callback?next=/me/tasks"),
       NavigationDecision::Cancel, "="},
      {"authorize_no_query", authorize("quorvel://auth-callback"), NavigationDecision::Cancel, "="},
      {"authorize_window_and_next", authorize("quorvel://auth-callback?window=quick&next=%2Fme"),
       NavigationDecision::Cancel, "="},
      {"authorize_window_main", authorize("quorvel://auth-callback?window=main"),
       NavigationDecision::Cancel, "="},
      {"authorize_fragment_not_looked_at", authorize("quorvel://auth-callback") + "#frag",
       NavigationDecision::Cancel, "="},
      // The return address may carry the auth library's flow id, by the callback's rule.
      {"authorize_flow_id", authorize("quorvel://auth-callback?sb_flow_id=9f1c2e7a-44b0"),
       NavigationDecision::Cancel, "="},
      {"authorize_flow_id_window_next",
       authorize("quorvel://auth-callback?window=quick&next=%2Fme&sb_flow_id=abc"),
       NavigationDecision::Cancel, "="},
      {"authorize_flow_id_empty", authorize("quorvel://auth-callback?sb_flow_id="),
       NavigationDecision::Allow, ""},
      {"authorize_flow_id_twice", authorize("quorvel://auth-callback?sb_flow_id=a&sb_flow_id=b"),
       NavigationDecision::Allow, ""},
      {"authorize_flow_id_case", authorize("quorvel://auth-callback?SB_FLOW_ID=a"),
       NavigationDecision::Allow, ""},
      {"authorize_return_path_slash", authorize("quorvel://auth-callback/?next=/me"),
       NavigationDecision::Allow, ""},
      {"authorize_next_two_slashes", authorize("quorvel://auth-callback?next=//evil.example"),
       NavigationDecision::Allow, ""},
      {"authorize_next_tab", authorize("quorvel://auth-callback?next=/me%09x"),
       NavigationDecision::Allow, ""},
      {"authorize_next_u0085", authorize("quorvel://auth-callback?next=/me%C2%85"),
       NavigationDecision::Allow, ""},
      {"authorize_other_key", authorize("quorvel://auth-callback?next=/me&code=1"),
       NavigationDecision::Allow, ""},
      {"authorize_next_twice", authorize("quorvel://auth-callback?next=/a&next=/b"),
       NavigationDecision::Allow, ""},
      {"authorize_window_other", authorize("quorvel://auth-callback?window=capture"),
       NavigationDecision::Allow, ""},
      {"authorize_redirect_twice",
       authorize("quorvel://auth-callback") + "&" + pair("redirect_to", "quorvel://auth-callback"),
       NavigationDecision::Allow, ""},
      {"authorize_redirect_twice_first_invalid",
       authorize("::bad") + "&" + pair("redirect_to", "quorvel://auth-callback"),
       NavigationDecision::Allow, ""},
      {"authorize_redirect_missing", expand("https://abcd.{P}/auth/v1/authorize?provider=google"),
       NavigationDecision::Allow, ""},
      {"authorize_redirect_unparsable", authorize("not a url"), NavigationDecision::Allow, ""},
      {"authorize_return_other_host", authorize("quorvel://integration-callback"),
       NavigationDecision::Allow, ""},
      {"authorize_return_host_case", authorize("quorvel://Auth-Callback"),
       NavigationDecision::Allow, ""},
      {"authorize_return_port", authorize("quorvel://auth-callback:1"), NavigationDecision::Allow,
       ""},
      {"authorize_return_fragment", authorize("quorvel://auth-callback#x"),
       NavigationDecision::Allow, ""},
      {"authorize_return_username", authorize("quorvel://u@auth-callback"),
       NavigationDecision::Allow, ""},
      {"authorize_return_other_scheme", authorize("https://auth-callback/"),
       NavigationDecision::Allow, ""},
      {"authorize_return_opaque", authorize("quorvel:auth-callback"), NavigationDecision::Allow,
       ""},
      {"authorize_bare_domain", authorize("quorvel://auth-callback", "https://{P}"),
       NavigationDecision::Allow, ""},
      {"authorize_explicit_port", authorize("quorvel://auth-callback", "https://abcd.{P}:443"),
       NavigationDecision::Cancel, "=" /* the default port is dropped by parsing */},
      {"authorize_other_port", authorize("quorvel://auth-callback", "https://abcd.{P}:8443"),
       NavigationDecision::Allow, ""},
      {"authorize_http", authorize("quorvel://auth-callback", "http://abcd.{P}"),
       NavigationDecision::Allow, ""},
      {"authorize_username", authorize("quorvel://auth-callback", "https://u@abcd.{P}"),
       NavigationDecision::Allow, ""},
      {"authorize_other_path",
       expand("https://abcd.{P}/auth/v1/authorize/?") +
           pair("redirect_to", "quorvel://auth-callback"),
       NavigationDecision::Allow, ""},
  };
}

// The fixture holds nothing; it ties the three parameterised tests below to one table, so a new
// row is tried as a click, as the page alone and as the service's page.
class NavigationPolicyTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationPolicyTest, DecidesAndOpens) {
  const NavigationCase& c = GetParam();
  FakeApp app;
  const url::Url address = parse_url(c.href);
  EXPECT_EQ(general_navigation_policy(app.context, address, Initiator::User), c.decision) << c.href;
  if (c.launched.empty()) {
    EXPECT_TRUE(app.uri_launcher.launched.empty()) << c.href;
  } else {
    const std::string expected = c.launched == "=" ? std::string(address.href()) : c.launched;
    EXPECT_EQ(app.uri_launcher.launched, std::vector<std::string>{expected}) << c.href;
  }
  EXPECT_TRUE(app.shell.calls.empty()) << "the policy touches no window";
}

// The same request started by the page alone (an iframe's src, a script on a timer): the same
// decision, nothing opened, and one line where a hand-over was refused.
TEST_P(NavigationPolicyTest, OpensNothingForThePageAlone) {
  const NavigationCase& c = GetParam();
  FakeApp app;
  const url::Url address = parse_url(c.href);
  // Capturing starts just before the policy runs, and take() is compared with the complete text,
  // so a stray or repeated line fails the row.
  testing::StderrCapture capture;
  EXPECT_EQ(general_navigation_policy(app.context, address, Initiator::Page), c.decision) << c.href;
  EXPECT_TRUE(app.uri_launcher.launched.empty()) << c.href;
  // The refusal names the scheme of what would have been opened. For sign_in_google that is the
  // https of the provider page; for the tel row it is tel, parsed from the href because launched
  // is "=". Rows that open nothing have no scheme and must leave stderr empty.
  const std::string scheme =
      c.launched.empty() ? std::string()
                         : std::string(parse_url(c.launched == "=" ? c.href : c.launched).scheme());
  EXPECT_EQ(capture.take(),
            c.launched.empty()
                ? std::string()
                : "[quorvel] refused to open external URL without a user gesture: " + scheme + "\n")
      << c.href;
}

// The same request asked for by the service's own top-frame page without a gesture: the same
// decision; a sign-in start (an https hand-over) opens, mail and phone are refused with the line.
TEST_P(NavigationPolicyTest, OpensOnlySignInStartsForTheService) {
  const NavigationCase& c = GetParam();
  FakeApp app;
  const url::Url address = parse_url(c.href);
  testing::StderrCapture capture;
  EXPECT_EQ(general_navigation_policy(app.context, address, Initiator::Service), c.decision)
      << c.href;
  // The "=" is resolved to real text here because the scheme of the target decides the
  // expectation, and that same text is compared with the launch.
  const std::string target = c.launched == "=" ? std::string(address.href()) : c.launched;
  const std::string scheme =
      c.launched.empty() ? std::string() : std::string(parse_url(target).scheme());
  // The https targets are the provider pages and the authorize addresses, which open without a
  // gesture when the service's page asks. The other branch covers two kinds of row: mailto and
  // tel, refused with one line naming the scheme, and rows that launch nothing, where the scheme
  // is empty and no line is expected.
  if (scheme == "https") {
    EXPECT_EQ(app.uri_launcher.launched, std::vector<std::string>{target}) << c.href;
    EXPECT_EQ(capture.take(), "") << c.href;
  } else {
    EXPECT_TRUE(app.uri_launcher.launched.empty()) << c.href;
    EXPECT_EQ(
        capture.take(),
        scheme.empty()
            ? std::string()
            : "[quorvel] refused to open external URL without a user gesture: " + scheme + "\n")
        << c.href;
  }
}

// Runs the table through each test of the fixture. The row's name becomes the last part of the
// test name, so a duplicate name is rejected by GoogleTest when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Addresses, NavigationPolicyTest, ::testing::ValuesIn(navigation_cases()),
                         [](const auto& info) { return info.param.name; });

// Where the web content runs without its sandbox, only the service's own sites stay in the
// window; every other site goes to the browser. The sign-in rules come first as before.
std::vector<NavigationCase> sandbox_off_cases() {
  // Here the provider address is expected as built, without parsed_href, so it must already read
  // the way the parser writes it.
  const std::string google_ok = provider(kGoogle, kCallback);
  // The service's sites are matched by https and by host: a.{H} stays in the window, on port 8443
  // too, while plain http, a host that ends in {H} without a dot before it and one that only
  // begins with {H} go to the browser. An authorize address without redirect_to, allowed in the
  // first table, now counts as another site and goes out as well.
  return {
      {"service_page", expand("{S}/me"), NavigationDecision::Allow, ""},
      {"service_subdomain", expand("https://a.{H}/x"), NavigationDecision::Allow, ""},
      {"service_subdomain_other_port", expand("https://a.{H}:8443/x"), NavigationDecision::Allow,
       ""},
      {"service_host_over_http", expand("http://{H}/me"), NavigationDecision::Cancel, "="},
      {"https_other_host", "https://example.org/x?y=1#z", NavigationDecision::Cancel, "="},
      {"http_other_host", "http://example.com/page", NavigationDecision::Cancel, "="},
      {"host_ending_in_service_host", expand("https://evil{H}/"), NavigationDecision::Cancel, "="},
      {"service_host_as_prefix", expand("https://{H}.evil.example/"), NavigationDecision::Cancel,
       "="},
      {"auth_project_page", expand("https://abcd.{P}/auth/v1/authorize?provider=google"),
       NavigationDecision::Cancel, "="},
      {"sign_in_start_opens_provider", sign_in_start(google_ok), NavigationDecision::Cancel,
       google_ok},
      {"invalid_sign_in_start", sign_in_start(google_ok, "x=1"), NavigationDecision::Cancel, ""},
      {"about_blank", "about:blank", NavigationDecision::Cancel, ""},
      {"mailto", "mailto:someone@example.com", NavigationDecision::Cancel, "="},
  };
}

class SandboxOffPolicyTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(SandboxOffPolicyTest, OtherSitesGoToTheBrowser) {
  const NavigationCase& c = GetParam();
  FakeApp app;
  const url::Url address = parse_url(c.href);
  // The sandbox state is passed as an argument here; the form without it, which asks the shell,
  // has its own test further down.
  EXPECT_EQ(general_navigation_policy(app.context, address, Initiator::User, shell::WebSandbox::Off),
            c.decision);
  const std::string expected = c.launched == "=" ? std::string(address.href()) : c.launched;
  EXPECT_EQ(app.uri_launcher.launched,
            c.launched.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
  EXPECT_TRUE(app.shell.calls.empty()) << "the policy touches no window";
}

// The page by itself (a script, a redirect, an iframe): the same decision, nothing opened.
TEST_P(SandboxOffPolicyTest, ThePageAloneOpensNothing) {
  const NavigationCase& c = GetParam();
  FakeApp app;
  testing::StderrCapture capture;
  EXPECT_EQ(general_navigation_policy(app.context, parse_url(c.href), Initiator::Page,
                                      shell::WebSandbox::Off),
            c.decision);
  EXPECT_TRUE(app.uri_launcher.launched.empty());
  // Only whether something was logged is compared: a row that would open an address on a click
  // must leave a line here, and a row that opens nothing must not. The wording is checked by the
  // page-alone test of NavigationPolicyTest.
  EXPECT_EQ(capture.take().empty(), c.launched.empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, SandboxOffPolicyTest, ::testing::ValuesIn(sandbox_off_cases()),
                         [](const auto& info) { return info.param.name; });

// The service's own page asking without a gesture: a sign-in start still goes to the browser,
// another site does not (it is cancelled, and nothing opens).
TEST(NavigationPolicy, WithoutTheSandboxTheServicePageAloneOpensOnlySignIn) {
  const std::string google_ok = provider(kGoogle, kCallback);
  // One app serves both calls, so the list checked at the end covers the two together: it holds
  // the provider address alone, which shows that the request for example.org added nothing.
  FakeApp app;
  EXPECT_EQ(general_navigation_policy(app.context, parse_url(sign_in_start(google_ok)),
                                      Initiator::Service, shell::WebSandbox::Off),
            NavigationDecision::Cancel);
  EXPECT_EQ(general_navigation_policy(app.context, parse_url("https://example.org/"),
                                      Initiator::Service, shell::WebSandbox::Off),
            NavigationDecision::Cancel);
  EXPECT_EQ(app.uri_launcher.launched, std::vector<std::string>{google_ok});
}

// The windows' hooks take the form that asks the shell: its answer decides.
TEST(NavigationPolicy, AsksTheShellForTheSandbox) {
  const url::Url other = parse_url("https://example.org/");
  for (const auto sandbox : {shell::WebSandbox::On, shell::WebSandbox::Off}) {
    // A new app per state keeps the launch count from adding up. The fake shell's answer is what
    // changes between the rounds: On keeps the page in the window with no launch, Off cancels it
    // and opens it once.
    FakeApp app;
    app.shell.sandbox = sandbox;
    EXPECT_EQ(general_navigation_policy(app.context, other, Initiator::User),
              sandbox == shell::WebSandbox::On ? NavigationDecision::Allow
                                               : NavigationDecision::Cancel);
    EXPECT_EQ(app.uri_launcher.launched.size(), sandbox == shell::WebSandbox::On ? 0u : 1u);
  }
}

TEST(NavigationPolicy, OpenerFailureIsLoggedOncePerAttemptAndStillCancels) {
  FakeApp app;
  app.uri_launcher.failure = "no handler for mailto";
  testing::StderrCapture capture;
  // Two attempts must give two identical lines, so a failure is neither remembered nor muted. The
  // decision is Cancel although nothing opened: a failed hand-over does not fall back to loading
  // the address in the window.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(
        general_navigation_policy(app.context, parse_url("mailto:a@example.com"), Initiator::User),
        NavigationDecision::Cancel);
  }
  EXPECT_EQ(capture.take(),
            "[quorvel] failed to open external URL: no handler for mailto\n"
            "[quorvel] failed to open external URL: no handler for mailto\n");
}

// One address judged by the two hooks that can allow a new window. Its href still holds
// placeholders and is expanded in the test, unlike in NavigationCase, where the table has done so.
struct NewWindowCase {
  std::string href;
  NewWindowDecision by_service_host;
  NewWindowDecision by_same_origin;
  bool opened_when_denied;  // whether a denial hands the address to the opener
  friend void PrintTo(const NewWindowCase& c, std::ostream* os) { *os << c.href; }
};

class NewWindowTest : public ::testing::TestWithParam<NewWindowCase> {};

TEST_P(NewWindowTest, ThreeVariants) {
  const NewWindowCase& c = GetParam();
  const url::Url address = parse_url(expand(c.href));
  const std::vector<std::string> opened =
      c.opened_when_denied ? std::vector<std::string>{std::string(address.href())}
                           : std::vector<std::string>{};
  {
    FakeApp app;
    EXPECT_EQ(new_window_by_service_host(app.context, address, Initiator::User), c.by_service_host);
    EXPECT_EQ(app.uri_launcher.launched,
              c.by_service_host == NewWindowDecision::Deny ? opened : std::vector<std::string>{});
  }
  {
    FakeApp app;
    EXPECT_EQ(new_window_by_same_origin(app.context, address, Initiator::User), c.by_same_origin);
    EXPECT_EQ(app.uri_launcher.launched,
              c.by_same_origin == NewWindowDecision::Deny ? opened : std::vector<std::string>{});
  }
  {
    // window.open by the page alone: the same answers, nothing handed over.
    FakeApp app;
    // The capture keeps refusal lines out of the test output; their text is not compared here. One
    // app is enough for both hooks because neither may launch anything.
    testing::StderrCapture capture;
    EXPECT_EQ(new_window_by_service_host(app.context, address, Initiator::Page), c.by_service_host);
    EXPECT_EQ(new_window_by_same_origin(app.context, address, Initiator::Page), c.by_same_origin);
    EXPECT_TRUE(app.uri_launcher.launched.empty());
    (void)capture.take();
  }
  {
    // A new window is no sign-in start: the service's page alone opens nothing either.
    FakeApp app;
    testing::StderrCapture capture;
    EXPECT_EQ(new_window_by_service_host(app.context, address, Initiator::Service),
              c.by_service_host);
    EXPECT_EQ(new_window_by_same_origin(app.context, address, Initiator::Service),
              c.by_same_origin);
    EXPECT_TRUE(app.uri_launcher.launched.empty());
    (void)capture.take();
  }
  // This hook takes no app context and so is given no opener to hand the address to. A denial is
  // expected even for {S}/me/tasks, which both other hooks allow.
  EXPECT_EQ(new_window_deny_all(address), NewWindowDecision::Deny);
}

// Port and subdomain separate the two hooks: docs.{H} and {H}:9999 belong to the service host but
// not to its origin. Plain http and x{H} fail both. Test names come from the row's position, so a
// row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NewWindowTest,
    ::testing::Values(
        NewWindowCase{"{S}/me/tasks", NewWindowDecision::Allow, NewWindowDecision::Allow, true},
        NewWindowCase{"https://docs.{H}/guide", NewWindowDecision::Allow, NewWindowDecision::Deny,
                      true},
        NewWindowCase{"https://{H}:9999/x", NewWindowDecision::Allow, NewWindowDecision::Deny,
                      true},
        NewWindowCase{"http://{H}/x", NewWindowDecision::Deny, NewWindowDecision::Deny, true},
        NewWindowCase{"https://x{H}/", NewWindowDecision::Deny, NewWindowDecision::Deny, true},
        NewWindowCase{"https://example.com/", NewWindowDecision::Deny, NewWindowDecision::Deny,
                      true},
        NewWindowCase{"mailto:x@example.com", NewWindowDecision::Deny, NewWindowDecision::Deny,
                      true},
        NewWindowCase{"javascript:alert(1)", NewWindowDecision::Deny, NewWindowDecision::Deny,
                      false},
        NewWindowCase{"about:blank", NewWindowDecision::Deny, NewWindowDecision::Deny, false},
        NewWindowCase{"file:///etc/passwd", NewWindowDecision::Deny, NewWindowDecision::Deny,
                      false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct SafeNextCase {
  std::string value;
  bool safe;
  // PrintToString quotes and escapes the value, so tabs, control characters and invalid bytes stay
  // readable when a row fails.
  friend void PrintTo(const SafeNextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.value);
  }
};

class SafeNextPathTest : public ::testing::TestWithParam<SafeNextCase> {};

TEST_P(SafeNextPathTest, Classifies) {
  EXPECT_EQ(is_safe_next_path(GetParam().value), GetParam().safe)
      << ::testing::PrintToString(GetParam().value);
}

// A path has to start with one slash, and the next character may be neither a slash nor a
// backslash; a backslash further on is accepted. Control characters are refused, including those
// encoded in two bytes: C2 85 is U+0085 and fails, while C2 A0 is U+00A0, just past that range,
// and passes. The value with a NUL is given its length of 4, since without it the string would end
// at "/a" and hold no NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, SafeNextPathTest,
    ::testing::Values(SafeNextCase{"/", true}, SafeNextCase{"/me/tasks", true},
                      SafeNextCase{"/me?x=1#y", true}, SafeNextCase{"/a b", true},
                      SafeNextCase{"/\xC2\xA0", true},          // U+00A0 is not a control
                      SafeNextCase{"/\xE6\x97\xA5", true},      // U+65E5
                      SafeNextCase{"/\xF0\x9F\x98\x80", true},  // U+1F600
                      SafeNextCase{"/a\\b", true}, SafeNextCase{"", false},
                      SafeNextCase{"me", false}, SafeNextCase{" /me", false},
                      SafeNextCase{"//evil.example", false}, SafeNextCase{"/\\evil.example", false},
                      SafeNextCase{"\\/x", false}, SafeNextCase{"/a\tb", false},
                      SafeNextCase{std::string("/a\0b", 4), false}, SafeNextCase{"/a\x1F", false},
                      SafeNextCase{"/a\x7F", false}, SafeNextCase{"/a\xC2\x80", false},
                      SafeNextCase{"/a\xC2\x85", false}, SafeNextCase{"/a\xC2\x9F", false},
                      SafeNextCase{"/a\xFF", false},      // not UTF-8
                      SafeNextCase{"/a\xC0\x85", false},  // overlong form
                      SafeNextCase{"/a\xC2", false}));    // cut short

TEST(OpenExternal, HandsOverOnlyFourSchemes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://example.com/", true},  {"https://example.com/a?b#c", true},
      {"mailto:a@example.com", true}, {"tel:+1", true},
      {"ftp://example.com/", false},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"quorvel://auth-callback", false},
      {"data:text/plain,x", false},   {"about:blank", false},
      {"HTTPS://EXAMPLE.COM/", true},  // schemes are lower-cased by the parser
  };
  for (const auto& [href, opened] : cases) {
    FakeApp app;
    const url::Url address = parse_url(href);
    open_external(app.context, address);
    EXPECT_EQ(app.uri_launcher.launched.size(), opened ? 1u : 0u) << href;
    if (opened) {
      EXPECT_EQ(app.uri_launcher.launched[0], address.href());
    }
  }
}

// A mail link reaches the mail client rebuilt from its parts, or not at all.
struct MailtoCase {
  std::string name;
  std::string href;
  std::string rebuilt;  // empty: refused
  // Only the reason itself; the click test puts the log prefix in front of it. It is empty for
  // links that are rebuilt.
  std::string reason;   // the refusal's log text
};

std::ostream& operator<<(std::ostream& out, const MailtoCase& c) { return out << c.href; }

std::vector<MailtoCase> mailto_cases() {
  // Five fields survive, to, cc, bcc, subject and body, in the order they were written. Names are
  // decoded and lower-cased before they are looked up, so %73ubject is kept as subject and
  // %61ttach is dropped as attach. Values keep their encoding: %26 stays %26 and cannot turn into
  // a separator. A field may appear once, counted after decoding, so subject together with
  // %73ubject is refused. A line break is accepted in body alone, and an encoded ?, & or # in the
  // address part refuses the whole link.
  return {
      // Kept as written.
      {"plain", "mailto:a@example.com", "mailto:a@example.com", ""},
      {"several_recipients", "mailto:a@example.com,b@example.com",
       "mailto:a@example.com,b@example.com", ""},
      {"no_address", "mailto:?to=a@example.com", "mailto:?to=a@example.com", ""},
      {"values_as_written", "mailto:a@example.com?subject=Hi&body=a+b%20c",
       "mailto:a@example.com?subject=Hi&body=a+b%20c", ""},
      {"encoded_delimiters_in_values", "mailto:a@example.com?subject=a%26b%3Dc%23d%3Fe",
       "mailto:a@example.com?subject=a%26b%3Dc%23d%3Fe", ""},
      {"line_breaks_in_body", "mailto:a@example.com?body=one%0D%0Atwo%0athree",
       "mailto:a@example.com?body=one%0D%0Atwo%0athree", ""},
      {"all_five_fields", "mailto:a@example.com?to=b@x.example&cc=c@x.example&bcc=d@x.example"
                          "&subject=s&body=b",
       "mailto:a@example.com?to=b@x.example&cc=c@x.example&bcc=d@x.example&subject=s&body=b", ""},
      // Names in any case or encoded, written back lower-case.
      {"names_in_any_case", "mailto:?To=a@example.com&CC=b@example.com&Subject=x",
       "mailto:?to=a@example.com&cc=b@example.com&subject=x", ""},
      {"encoded_names", "mailto:a@example.com?%73ubject=Hi&%61ttach=x",
       "mailto:a@example.com?subject=Hi", ""},
      {"name_without_value", "mailto:a@example.com?subject", "mailto:a@example.com?subject=", ""},
      // Everything else is dropped.
      {"attach_dropped", "mailto:a@example.com?attach=/home/u/.ssh/id_rsa", "mailto:a@example.com",
       ""},
      {"headers_dropped", "mailto:a@example.com?attach=x&subject=Hi&X-Header=1&In-Reply-To=y&body=b",
       "mailto:a@example.com?subject=Hi&body=b", ""},
      {"empty_fields_dropped", "mailto:a@example.com?&&=x&subject=s",
       "mailto:a@example.com?subject=s", ""},
      {"empty_query_dropped", "mailto:a@example.com?", "mailto:a@example.com", ""},
      {"fragment_dropped", "mailto:a@example.com?attach=x#frag", "mailto:a@example.com", ""},
      {"fragment_hides_attach", "mailto:a@example.com?subject=hi#&attach=/etc/passwd",
       "mailto:a@example.com?subject=hi", ""},
      {"fragment_hides_query", "mailto:a@example.com#?attach=/etc/passwd", "mailto:a@example.com",
       ""},
      // Refused.
      {"encoded_question_mark_in_address", "mailto:a@example.com%3Fattach=/etc/passwd", "",
       "an encoded ?, & or # in the address part"},
      {"encoded_lower_case_question_mark", "mailto:a@example.com%3fattach=/etc/passwd", "",
       "an encoded ?, & or # in the address part"},
      {"encoded_ampersand_in_value", "mailto:a@example.com?subject=x%26",
       "mailto:a@example.com?subject=x%26", ""},
      {"encoded_ampersand_in_address_part", "mailto:a@example.com%26attach=x", "",
       "an encoded ?, & or # in the address part"},
      {"encoded_hash_in_address", "mailto:a@example.com%23x", "",
       "an encoded ?, & or # in the address part"},
      {"encoded_line_break_in_address", "mailto:a@example.com%0ABcc:x@example.com", "",
       "a line break in the address part"},
      {"encoded_crlf_in_subject", "mailto:a@example.com?subject=hi%0D%0ABcc:%20x@example.com", "",
       "a line break in the field subject"},
      {"encoded_lf_in_to", "mailto:?to=a@example.com%0abcc:x@example.com", "",
       "a line break in the field to"},
      {"encoded_cr_in_cc", "mailto:?cc=a@example.com%0d", "", "a line break in the field cc"},
      {"repeated_to", "mailto:?to=a@example.com&to=x@example.com", "", "the field to twice"},
      {"repeated_bcc", "mailto:a@example.com?bcc=x@example.com&BCC=y@example.com", "",
       "the field bcc twice"},
      {"repeated_encoded_name", "mailto:a@example.com?subject=a&%73ubject=b", "",
       "the field subject twice"},
      {"repeated_body", "mailto:a@example.com?body=a&body=b", "", "the field body twice"},
      {"authority", "mailto://evil.example/a@example.com", "",
       "an address part that is not a list of addresses"},
      {"empty_authority", "mailto://a@example.com", "",
       "an address part that is not a list of addresses"},
      {"path_of_segments", "mailto:/a@example.com", "",
       "an address part that is not a list of addresses"},
  };
}

// Fixture for two tests over the same links: one calls rebuilt_mailto directly, the other goes
// through the navigation policy, so both have to agree on what is rebuilt and what is refused.
class MailtoTest : public ::testing::TestWithParam<MailtoCase> {};

TEST_P(MailtoTest, RebuiltOrRefused) {
  const MailtoCase& c = GetParam();
  const auto rebuilt = rebuilt_mailto(parse_url(c.href));
  // The first assertion in either branch is fatal because the next line reads the error or the
  // value, and only one of the two exists.
  if (c.rebuilt.empty()) {
    ASSERT_FALSE(rebuilt) << *rebuilt;
    EXPECT_EQ(rebuilt.error().message, c.reason);
  } else {
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(*rebuilt, c.rebuilt);
    // Rebuilding is stable: what the mail client gets rebuilds to itself.
    const auto again = rebuilt_mailto(parse_url(*rebuilt));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *rebuilt);
  }
}

// A click on the link: the mail client gets the rebuilt address, or nothing and one line.
TEST_P(MailtoTest, ClickOpensTheRebuiltAddressOnly) {
  const MailtoCase& c = GetParam();
  FakeApp app;
  testing::StderrCapture capture;
  // A mail link does not load in the window, so the decision is Cancel whether the link was opened
  // or refused. The branches below tell the two apart by the opener and the log.
  EXPECT_EQ(general_navigation_policy(app.context, parse_url(c.href), Initiator::User),
            NavigationDecision::Cancel);
  if (c.rebuilt.empty()) {
    // A refusal covers the whole link: the opener does not get a version with the offending part
    // removed, as it does when a field such as attach is dropped.
    EXPECT_TRUE(app.uri_launcher.launched.empty());
    EXPECT_EQ(capture.take(), "[quorvel] refused a mail link: " + c.reason + "\n");
  } else {
    EXPECT_EQ(app.uri_launcher.launched, std::vector<std::string>{c.rebuilt});
    EXPECT_EQ(capture.take(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Links, MailtoTest, ::testing::ValuesIn(mailto_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
