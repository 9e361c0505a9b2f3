// Who asked for a navigation: the user, the service's own top-frame page, or some page.
#include "core/navigation_initiator.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/build_config.h"

namespace quorvel {
namespace {

using shell::Initiator;

const std::string kService = std::string(build::service_origin);

struct InitiatorCase {
  std::string name;
  bool gesture;
  bool redirect;
  NavigatingFrame frame;
  std::string top_document;
  std::optional<std::string> referrer;  // nothing: the engine shows none
  Initiator expected;
  friend void PrintTo(const InitiatorCase& c, std::ostream* os) { *os << c.name; }
};

class NavigationInitiatorTest : public ::testing::TestWithParam<InitiatorCase> {};

TEST_P(NavigationInitiatorTest, Classifies) {
  const InitiatorCase& c = GetParam();
  EXPECT_EQ(
      navigation_initiator(
          {.user_gesture = c.gesture,
           .redirect = c.redirect,
           .frame = c.frame,
           .top_document = c.top_document,
           .referrer = c.referrer ? std::optional<std::string_view>(*c.referrer) : std::nullopt}),
      c.expected);
}

const std::string kPage = kService + "/me?x=1";
const std::string kOrigin = kService + "/";  // what a cross-origin navigation's Referer holds

INSTANTIATE_TEST_SUITE_P(
    WhoAsks, NavigationInitiatorTest,
    ::testing::Values(
        // The service's page in the top frame, by itself (after awaiting its library).
        InitiatorCase{"service_page_referrer_origin", false, false, NavigatingFrame::Unknown, kPage,
                      kOrigin, Initiator::Service},
        InitiatorCase{"service_page_referrer_full", false, false, NavigatingFrame::Unknown, kPage,
                      kPage, Initiator::Service},
        InitiatorCase{"service_page_top_frame_known", false, false, NavigatingFrame::Top, kPage,
                      kOrigin, Initiator::Service},
        // A gesture is the user's, whoever asks.
        InitiatorCase{"gesture_in_service_page", true, false, NavigatingFrame::Top, kPage, kOrigin,
                      Initiator::User},
        InitiatorCase{"gesture_in_other_site", true, false, NavigatingFrame::Unknown,
                      "https://other.example/", "https://other.example/", Initiator::User},
        InitiatorCase{"gesture_in_iframe", true, false, NavigatingFrame::Sub, kPage,
                      "https://other.example/", Initiator::User},
        // An iframe of another origin inside a service page: its own document is the referrer.
        InitiatorCase{"other_origin_iframe", false, false, NavigatingFrame::Unknown, kPage,
                      "https://other.example/", Initiator::Page},
        InitiatorCase{"iframe_by_engine", false, false, NavigatingFrame::Sub, kPage, kOrigin,
                      Initiator::Page},
        // The main window after it browsed on to another site.
        InitiatorCase{"other_site_in_top_frame", false, false, NavigatingFrame::Top,
                      "https://other.example/page", "https://other.example/", Initiator::Page},
        // Another site still shown while the top frame already loads a service page.
        InitiatorCase{"other_site_while_service_loads", false, false, NavigatingFrame::Unknown,
                      kPage, "https://other.example/", Initiator::Page},
        InitiatorCase{"service_referrer_other_top", false, false, NavigatingFrame::Unknown,
                      "https://other.example/", kOrigin, Initiator::Page},
        // Nothing proves who asked.
        InitiatorCase{"no_referrer", false, false, NavigatingFrame::Top, kPage, "",
                      Initiator::Page},
        InitiatorCase{"no_top_document", false, false, NavigatingFrame::Top, "", kOrigin,
                      Initiator::Page},
        InitiatorCase{"referrer_unparsable", false, false, NavigatingFrame::Top, kPage, "not a url",
                      Initiator::Page},
        InitiatorCase{"redirect", false, true, NavigatingFrame::Top, kPage, kOrigin,
                      Initiator::Page},
        // Same host, another origin: the scheme or the port differs.
        InitiatorCase{"referrer_http", false, false, NavigatingFrame::Top, kPage,
                      "http://" + std::string(build::service_host) + "/", Initiator::Page},
        InitiatorCase{"referrer_other_port", false, false, NavigatingFrame::Top, kPage,
                      "https://" + std::string(build::service_host) + ":1/", Initiator::Page},
        InitiatorCase{"referrer_subdomain", false, false, NavigatingFrame::Top, kPage,
                      "https://a." + std::string(build::service_host) + "/", Initiator::Page},
        InitiatorCase{"top_document_subdomain", false, false, NavigatingFrame::Top,
                      "https://a." + std::string(build::service_host) + "/me", kOrigin,
                      Initiator::Page},
        // An engine that shows no referrer (WebView2): the top frame's own navigation only.
        InitiatorCase{"no_referrer_shown_top_frame", false, false, NavigatingFrame::Top, kPage,
                      std::nullopt, Initiator::Service},
        InitiatorCase{"no_referrer_shown_frame_unknown", false, false, NavigatingFrame::Unknown,
                      kPage, std::nullopt, Initiator::Page},
        InitiatorCase{"no_referrer_shown_iframe", false, false, NavigatingFrame::Sub, kPage,
                      std::nullopt, Initiator::Page},
        InitiatorCase{"no_referrer_shown_other_site", false, false, NavigatingFrame::Top,
                      "https://other.example/", std::nullopt, Initiator::Page},
        InitiatorCase{"no_referrer_shown_redirect", false, true, NavigatingFrame::Top, kPage,
                      std::nullopt, Initiator::Page},
        InitiatorCase{"no_referrer_shown_gesture", true, false, NavigatingFrame::Sub,
                      "https://other.example/", std::nullopt, Initiator::User}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
