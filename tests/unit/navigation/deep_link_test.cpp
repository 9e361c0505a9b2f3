// Links of the "quorvel" scheme: the handler's decisions, batches, and the link service.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"
#include "navigation/deep_links.h"
#include "windows/main_window.h"

namespace quorvel {
namespace {

using testing::expand;
using testing::FakeApp;
using testing::parse_url;

// Builds expected queries with form encoding, which rows need when a value holds reserved
// characters: the pair next and "/me/tasks" becomes next=%2Fme%2Ftasks, and a space becomes "+".
std::string query(const url::QueryPairs& pairs) { return url::serialize_form_urlencoded(pairs); }

// A handled row names the one window that must navigate and its full address. A rejected row
// leaves both strings empty, and the test takes the empty target as its cue to demand that no
// window was touched.
struct LinkCase {
  std::string name;
  std::string link;
  std::vector<std::string> windows;  // open before the link arrives
  LinkHandling handling;
  std::string target;    // window navigated; "" for none
  std::string expected;  // its new address
  // GoogleTest finds this by argument-dependent lookup and prints the link in failure messages
  // instead of the raw bytes of the struct.
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.link; }
};

const std::vector<std::string> kMain = {"main"};
// Rows that choose between windows need both open; with "main" alone, window=quick falls back to
// "main".
const std::vector<std::string> kMainQuick = {"main", "quick"};

// Lists one row per rule, mostly by changing a single detail of an accepted link. Rejection covers
// the whole link: an unknown key, a repeated key, a port, a user name or a fragment is not
// stripped to rescue the rest. Repeats count even when the values agree, as in state=s&state=s.
std::vector<LinkCase> link_cases() {
  // The prefix ends in "?", so rows append the query directly. Integration queries are rebuilt in
  // a fixed order, desktop=1, state, code, error, whatever order the link used:
  // code=abc&provider=slack&state=xyz gives desktop=1&state=xyz&code=abc. The provider only
  // selects the path and is not forwarded. State is required, and so is at least one of code and
  // error; both together are accepted.
  const std::string slack = expand("{S}/api/integrations/slack/callback?");
  const std::string slack_org = expand("{S}/api/integrations/slack/org-callback?");
  // Sign-in queries keep the link's own order, so next, sb_flow_id, code comes out unchanged. The
  // window key picks the target and is removed. An unacceptable next value is dropped while the
  // sign-in goes on, unlike a repeated next, which rejects the link. Here code and error exclude
  // each other, and error details may not accompany a code. An empty error_code is forwarded, but
  // an empty code, error or sb_flow_id is rejected.
  const std::string auth = expand("{S}/auth/callback?");
  // The longest accepted code; the code_513_bytes row appends one more character to this string
  // and must be rejected.
  const std::string ok512(512, 'a');
  const std::string mixed512 = std::string(500, 'Z') + "09-._azAZ09";
  const auto handled = LinkHandling::Handled;
  const auto rejected = LinkHandling::NotHandled;
  // Values are judged after decoding. state=%61b therefore arrives as "ab", while a%2Bb, a+b and
  // a%20b all fail because neither a plus sign nor a space is allowed in a code. Hosts and
  // provider names are compared with exact case, so "Auth-Callback" and "Slack" do not match.
  return {
      // Integration callbacks.
      {"slack_scrambled_order", "quorvel://integration-callback?code=abc&provider=slack&state=xyz",
       kMain, handled, "main", slack + "desktop=1&state=xyz&code=abc"},
      {"slack_org_error_only",
       "quorvel://integration-callback?provider=slack-org&state=s1&error=access_denied", kMain,
       handled, "main", slack_org + "desktop=1&state=s1&error=access_denied"},
      {"code_and_error_code_first",
       "quorvel://integration-callback?error=e&code=c&state=s&provider=slack", kMain, handled,
       "main", slack + "desktop=1&state=s&code=c&error=e"},
      {"code_512_bytes", "quorvel://integration-callback?provider=slack&state=s&code=" + ok512,
       kMain, handled, "main", slack + "desktop=1&state=s&code=" + ok512},
      {"code_512_mixed_set",
       "quorvel://integration-callback?provider=slack&state=s&code=" + mixed512.substr(0, 512),
       kMain, handled, "main", slack + "desktop=1&state=s&code=" + mixed512.substr(0, 512)},
      {"path_slash", "quorvel://integration-callback/?provider=slack&state=s&code=c", kMain,
       handled, "main", slack + "desktop=1&state=s&code=c"},
      {"percent_encoded_plain_value",
       "quorvel://integration-callback?provider=slack&state=%61b&code=c", kMain, handled, "main",
       slack + "desktop=1&state=ab&code=c"},
      {"code_513_bytes",
       "quorvel://integration-callback?provider=slack&state=s&code=" + ok512 + "a", kMain, rejected,
       "", ""},
      {"code_plus", "quorvel://integration-callback?provider=slack&state=s&code=a+b", kMain,
       rejected, "", ""},
      {"code_encoded_plus", "quorvel://integration-callback?provider=slack&state=s&code=a%2Bb",
       kMain, rejected, "", ""},
      {"code_space", "quorvel://integration-callback?provider=slack&state=s&code=a%20b", kMain,
       rejected, "", ""},
      {"code_empty", "quorvel://integration-callback?provider=slack&state=s&code=", kMain, rejected,
       "", ""},
      {"code_non_ascii", "quorvel://integration-callback?provider=slack&state=s&code=%C3%A9", kMain,
       rejected, "", ""},
      {"no_state", "quorvel://integration-callback?provider=slack&code=c", kMain, rejected, "", ""},
      {"no_code_no_error", "quorvel://integration-callback?provider=slack&state=s", kMain, rejected,
       "", ""},
      {"no_provider", "quorvel://integration-callback?state=s&code=c", kMain, rejected, "", ""},
      {"provider_other", "quorvel://integration-callback?provider=Slack&state=s&code=c", kMain,
       rejected, "", ""},
      {"state_twice", "quorvel://integration-callback?provider=slack&state=s&state=s&code=c", kMain,
       rejected, "", ""},
      {"provider_twice",
       "quorvel://integration-callback?provider=slack&provider=slack&state=s&code=c", kMain,
       rejected, "", ""},
      {"extra_next", "quorvel://integration-callback?provider=slack&state=s&code=c&next=/me", kMain,
       rejected, "", ""},
      {"other_path", "quorvel://integration-callback/x?provider=slack&state=s&code=c", kMain,
       rejected, "", ""},
      {"fragment", "quorvel://integration-callback?provider=slack&state=s&code=c#f", kMain,
       rejected, "", ""},
      {"port", "quorvel://integration-callback:8080?provider=slack&state=s&code=c", kMain, rejected,
       "", ""},
      {"username", "quorvel://u@integration-callback?provider=slack&state=s&code=c", kMain,
       rejected, "", ""},

      // Sign-in callbacks.
      {"sign_in_code_next", "quorvel://auth-callback?code=abc&next=/me/tasks", kMain, handled,
       "main", auth + query({{"code", "abc"}, {"next", "/me/tasks"}})},
      {"sign_in_order_kept", "quorvel://auth-callback?next=/me&sb_flow_id=f1&code=abc", kMain,
       handled, "main", auth + query({{"next", "/me"}, {"sb_flow_id", "f1"}, {"code", "abc"}})},
      {"sign_in_window_quick", "quorvel://auth-callback?window=quick&code=abc", kMainQuick, handled,
       "quick", auth + "code=abc"},
      {"sign_in_window_quick_missing", "quorvel://auth-callback?window=quick&code=abc", kMain,
       handled, "main", auth + "code=abc"},
      {"sign_in_window_main", "quorvel://auth-callback?code=abc&window=main", kMainQuick, handled,
       "main", auth + "code=abc"},
      {"sign_in_quick_only", "quorvel://auth-callback?window=quick&code=abc",
       std::vector<std::string>{"quick"}, handled, "quick", auth + "code=abc"},
      {"sign_in_next_two_slashes", "quorvel://auth-callback?code=abc&next=//evil.example", kMain,
       handled, "main", auth + "code=abc"},
      {"sign_in_next_backslash", "quorvel://auth-callback?code=abc&next=/%5Cevil", kMain, handled,
       "main", auth + "code=abc"},
      {"sign_in_next_control", "quorvel://auth-callback?code=abc&next=/a%0Ab", kMain, handled,
       "main", auth + "code=abc"},
      {"sign_in_error_details",
       "quorvel://auth-callback?error=access_denied&error_code=&error_description=", kMain, handled,
       "main",
       auth + query({{"error", "access_denied"}, {"error_code", ""}, {"error_description", ""}})},
      {"sign_in_error_description_text",
       "quorvel://auth-callback?error_description=User+said+no&error=denied", kMain, handled,
       "main", auth + query({{"error_description", "User said no"}, {"error", "denied"}})},
      {"sign_in_path_slash", "quorvel://auth-callback/?code=abc", kMain, handled, "main",
       auth + "code=abc"},
      {"sign_in_code_with_detail", "quorvel://auth-callback?code=abc&error_code=x", kMain, rejected,
       "", ""},
      {"sign_in_code_and_error", "quorvel://auth-callback?code=abc&error=x", kMain, rejected, "",
       ""},
      {"sign_in_neither", "quorvel://auth-callback?next=/me", kMain, rejected, "", ""},
      {"sign_in_no_query", "quorvel://auth-callback", kMain, rejected, "", ""},
      {"sign_in_empty_code", "quorvel://auth-callback?code=", kMain, rejected, "", ""},
      {"sign_in_empty_error", "quorvel://auth-callback?error=", kMain, rejected, "", ""},
      {"sign_in_empty_flow_id", "quorvel://auth-callback?code=abc&sb_flow_id=", kMain, rejected, "",
       ""},
      {"sign_in_window_other", "quorvel://auth-callback?code=abc&window=capture", kMain, rejected,
       "", ""},
      {"sign_in_window_twice", "quorvel://auth-callback?code=abc&window=main&window=main", kMain,
       rejected, "", ""},
      {"sign_in_unknown_key", "quorvel://auth-callback?code=abc&provider=slack", kMain, rejected,
       "", ""},
      {"sign_in_code_twice", "quorvel://auth-callback?code=abc&code=abc", kMain, rejected, "", ""},
      {"sign_in_next_twice", "quorvel://auth-callback?code=abc&next=/a&next=/b", kMain, rejected,
       "", ""},
      {"sign_in_other_path", "quorvel://auth-callback/x?code=abc", kMain, rejected, "", ""},
      {"sign_in_fragment", "quorvel://auth-callback?code=abc#x", kMain, rejected, "", ""},
      {"sign_in_port", "quorvel://auth-callback:1?code=abc", kMain, rejected, "", ""},
      {"sign_in_password", "quorvel://:p@auth-callback?code=abc", kMain, rejected, "", ""},
      {"sign_in_host_case", "quorvel://Auth-Callback?code=abc", kMain, rejected, "", ""},
      {"sign_in_opaque", "quorvel:auth-callback?code=abc", kMain, rejected, "", ""},
      {"other_scheme", "https://auth-callback/?code=abc", kMain, rejected, "", ""},
      {"other_host", "quorvel://login?code=abc", kMain, rejected, "", ""},
  };
}

// Carries no state of its own; the class exists so that TEST_P has a suite bound to LinkCase, and
// each test builds its own FakeApp.
class DeepLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLinkTest, DecidesAndDelivers) {
  const LinkCase& c = GetParam();
  FakeApp app;
  // Windows must exist before the link is handled, since the target is chosen from those open at
  // that moment.
  for (const auto& label : c.windows) app.add_window(label, expand("{S}/me"), true);
  // Capturing starts before the call so the test can require silence: neither a rejected link nor
  // a successful delivery writes to stderr.
  testing::StderrCapture capture;
  EXPECT_EQ(handle_deep_link(app.context, parse_url(c.link), open_in_main_window), c.handling);
  EXPECT_EQ(capture.take(), "");

  // Walks every window rather than just the target, so a link that navigated both "main" and
  // "quick" would fail.
  for (const auto& [label, window] : app.shell.windows) {
    if (label == c.target) {
      // Comparing the whole list also proves there was exactly one navigation.
      EXPECT_EQ(window.navigations, std::vector<std::string>{c.expected}) << label;
    } else {
      EXPECT_TRUE(window.navigations.empty()) << label;
    }
  }
  if (c.target.empty()) {
    // This is stricter than checking navigations, as it also rules out showing or focusing a
    // window for a link that is then refused.
    EXPECT_TRUE(app.shell.calls.empty()) << "a rejected link touches no window";
  } else {
    // Every forwarded address stays on the service origin.
    EXPECT_TRUE(parse_url(c.expected).origin() == parse_url(expand("{S}/")).origin());
  }
}

// The row's name becomes the test's suffix. GoogleTest requires these to be unique and limited to
// letters, digits and underscores, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Links, DeepLinkTest, ::testing::ValuesIn(link_cases()),
                         [](const auto& info) { return info.param.name; });

// While the splash window exists, the two halves of a delivery go to different windows: the splash
// is brought to the front and the target is only given its new address.
TEST(DeepLinkDelivery, SignInWhileSplashIsUpNavigatesTargetButFrontsSplash) {
  FakeApp app;
  app.add_window("splash");
  app.add_window("main", expand("{S}/me"));
  ASSERT_EQ(handle_deep_link(app.context, parse_url("quorvel://auth-callback?code=abc"),
                             open_in_main_window),
            LinkHandling::Handled);
  EXPECT_EQ(app.shell.calls_for("splash"),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  // The full list is compared, so any show or focus call on "main" would fail here.
  EXPECT_EQ(app.shell.calls_for("main"), std::vector<std::string>{"navigate"});
  EXPECT_FALSE(app.shell.window("main").visible);
}

// With no splash window, one window receives both halves. The recorded calls are ordered, which
// fixes the sequence: the window is shown, unminimized and focused before it navigates.
TEST(DeepLinkDelivery, SignInBringsTargetToFrontThenNavigates) {
  FakeApp app;
  app.add_window("main", expand("{S}/me"));
  app.add_window("quick", expand("{S}/me/tasks?new=1"));
  ASSERT_EQ(handle_deep_link(app.context, parse_url("quorvel://auth-callback?window=quick&code=c"),
                             open_in_main_window),
            LinkHandling::Handled);
  EXPECT_EQ(app.shell.calls_for("quick"),
            (std::vector<std::string>{"show", "unminimize", "set_focus", "navigate"}));
  // The window that was not chosen receives no call at all, not even focus.
  EXPECT_TRUE(app.shell.calls_for("main").empty());
}

// Handled says that the link was recognised, not that it was delivered. This matters in a batch,
// where a handled link ends the processing even if no window could take it.
TEST(DeepLinkDelivery, SignInWithoutAnyWindowIsLoggedAndCountsAsHandled) {
  FakeApp app;
  testing::StderrCapture capture;
  EXPECT_EQ(handle_deep_link(app.context, parse_url("quorvel://auth-callback?code=abc"),
                             open_in_main_window),
            LinkHandling::Handled);
  EXPECT_EQ(capture.take(), "[quorvel] window is unavailable for auth callback\n");
  // This differs from integration links, which build the main window when it is missing.
  EXPECT_TRUE(app.shell.windows.empty()) << "the sign-in path never builds the main window";
}

TEST(DeepLinkDelivery, SignInNavigationFailureIsLogged) {
  FakeApp app;
  app.add_window("main", expand("{S}/me"));
  // Makes navigation of "main" fail with this text, which must then appear at the end of the
  // logged line.
  app.shell.fail(testing::Op::Navigate, "load refused", "main");
  testing::StderrCapture capture;
  EXPECT_EQ(handle_deep_link(app.context, parse_url("quorvel://auth-callback?code=abc"),
                             open_in_main_window),
            LinkHandling::Handled);
  EXPECT_EQ(capture.take(), "[quorvel] failed to navigate auth callback: load refused\n");
}

// Starts with no windows, so the main window can only come from open_in_main_window, the callback
// passed to the handler. The new window must also receive the callback address and be visible.
TEST(DeepLinkDelivery, IntegrationBuildsMissingMainWindow) {
  FakeApp app;
  ASSERT_EQ(handle_deep_link(app.context,
                             parse_url("quorvel://integration-callback?provider=slack"
                                       "&state=s&code=c"),
                             open_in_main_window),
            LinkHandling::Handled);
  // ASSERT stops the test here if no window was built, since the checks below look it up by label.
  ASSERT_TRUE(app.shell.has_window("main"));
  EXPECT_EQ(app.shell.window("main").navigations,
            std::vector<std::string>{
                expand("{S}/api/integrations/slack/callback?desktop=1&state=s&code=c")});
  EXPECT_TRUE(app.shell.window("main").visible);
}

TEST(DeepLinkBatch, StopsAfterFirstHandledLink) {
  FakeApp app;
  app.add_window("main", expand("{S}/me"));
  // The first link repeats its code key and is rejected, so the batch moves on. The second is
  // handled and ends the batch, and the third, though valid by itself, must leave no navigation.
  handle_link_batch(app.context,
                    {parse_url("quorvel://auth-callback?code=bad&code=twice"),
                     parse_url("quorvel://auth-callback?code=first"),
                     parse_url("quorvel://auth-callback?code=second")},
                    open_in_main_window);
  EXPECT_EQ(app.shell.window("main").navigations,
            std::vector<std::string>{expand("{S}/auth/callback?code=first")});
}

// A launch qualifies only when the program name is followed by exactly one argument and that
// argument is a link of the scheme. The same table is run through both entrances, the constructor
// and take_arguments, so the two cannot drift apart.
TEST(DeepLinkService, SingleArgumentRule) {
  const std::string prog = "/usr/bin/quorvel";
  // The upper-case row shows that the scheme's case does not matter, and "quorvelx" that a
  // matching prefix is not enough. An extra flag disqualifies an otherwise good link, and an empty
  // list, without even a program name, must be tolerated.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{prog}, false},
      {{prog, "quorvel://auth-callback?code=1"}, true},
      {{prog, "QUORVEL://auth-callback?code=1"}, true},
      {{prog, "quorvel://auth-callback?code=1", "--autostart"}, false},
      {{prog, "--autostart"}, false},
      {{prog, "https://example.com/"}, false},
      {{prog, "quorvelx://auth-callback"}, false},
      {{}, false},
  };
  for (const auto& [arguments, qualifies] : cases) {
    DeepLinkService service(arguments);
    EXPECT_EQ(service.current_links().size(), qualifies ? 1u : 0u)
        << ::testing::PrintToString(arguments);

    // Begins with the program name alone, so it holds no link and whatever appears later must come
    // from take_arguments.
    DeepLinkService later({prog});
    int notified = 0;
    // Subscribing has to come before take_arguments for the count to include that call.
    later.subscribe([&](const std::vector<url::Url>& links) {
      ++notified;
      EXPECT_EQ(links.size(), 1u);
    });
    later.take_arguments(arguments);
    // Arguments that do not qualify cause no notification at all, rather than one with an empty
    // list.
    EXPECT_EQ(notified, qualifies ? 1 : 0) << ::testing::PrintToString(arguments);
    // Links from a later launch also become the current ones, besides being passed to subscribers.
    EXPECT_EQ(later.current_links().size(), qualifies ? 1u : 0u);
  }
}

TEST(DeepLinkStart, HandlesStartLinkThenLinksOfLaterLaunches) {
  FakeApp app({"/usr/bin/quorvel", "quorvel://auth-callback?code=start"});
  app.add_window("main", expand("{S}/me"));
  // Set before start_deep_links so that the start link is already held by the service when
  // handling begins.
  app.context.deep_links = std::make_shared<DeepLinkService>(app.context.process_arguments);
  start_deep_links(app.context, open_in_main_window);
  // Stands for a second launch passing on its command line; it must reach the handler through the
  // subscription made at start.
  app.context.deep_links->take_arguments({"/usr/bin/quorvel", "quorvel://auth-callback?code=next"});
  // A later launch without a link must add nothing, so the list below stays at two entries, the
  // start link first.
  app.context.deep_links->take_arguments({"/usr/bin/quorvel"});
  EXPECT_EQ(app.shell.window("main").navigations,
            (std::vector<std::string>{expand("{S}/auth/callback?code=start"),
                                      expand("{S}/auth/callback?code=next")}));
}

// Leaves the context's service pointer unset. start_deep_links must then build one from the
// process arguments, store it in the context and still handle the start link.
TEST(DeepLinkStart, CreatesTheServiceWhenAssemblyDidNot) {
  FakeApp app({"/usr/bin/quorvel", "quorvel://auth-callback?code=start"});
  app.add_window("main", expand("{S}/me"));
  start_deep_links(app.context, open_in_main_window);
  ASSERT_NE(app.context.deep_links, nullptr);
  EXPECT_EQ(app.shell.window("main").navigations,
            std::vector<std::string>{expand("{S}/auth/callback?code=start")});
}

}  // namespace
}  // namespace quorvel
