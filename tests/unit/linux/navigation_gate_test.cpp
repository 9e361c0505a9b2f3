// The navigation gate of the GTK shell: the embedded assets go to windows built to show them
// and nowhere else, whoever asks and however.
#include "platform/gtk/navigation_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel::gtk {
namespace {

using shell::ContentSource;

// The case tables keep c_str() pointers into this string. They stay valid because the string is
// constant and has static lifetime, so it must not become a temporary or a local of one test.
const std::string kServicePage = std::string(build::service_origin) + "/me";
constexpr const char* kSplash = "quorvel-app://localhost/index.html";

// One request as the gate sees it. The three optional fields are independent, so a row can
// describe a popup, a window that has shown no page yet, or a request without a path.
struct AssetCase {
  const char* name;
  std::optional<ContentSource> window;  // nothing: a popup's view
  std::optional<std::string> document;
  std::optional<std::string> path;
  bool served;
};

TEST(EmbeddedAssetGate, ServedOnlyToEmbeddedWindows) {
  const std::vector<AssetCase> cases = {
      {"embedded window, its page", ContentSource::Embedded, kSplash, "/index.html", true},
      {"embedded window, its logo", ContentSource::Embedded, kSplash, "/quorvel-logo.png", true},
      {"embedded window, its first load", ContentSource::Embedded, kSplash, "/index.html", true},
      {"embedded window, unknown asset", ContentSource::Embedded, kSplash, "/secret", false},
      {"embedded window, no path", ContentSource::Embedded, kSplash, std::nullopt, false},
      {"remote window, service page's fetch", ContentSource::Remote, kServicePage,
       "/quorvel-logo.png", false},
      {"remote window, service page's iframe", ContentSource::Remote, kServicePage, "/index.html",
       false},
      {"remote window before any page", ContentSource::Remote, std::nullopt, "/index.html", false},
      {"popup", std::nullopt, "https://accounts.example/", "/index.html", false},
      {"popup on the scheme itself", std::nullopt, kSplash, "/index.html", false},
      {"embedded window showing a service page", ContentSource::Embedded, kServicePage,
       "/index.html", false},
      {"embedded window, other host of the scheme", ContentSource::Embedded,
       "quorvel-app://elsewhere/index.html", "/index.html", false},
  };
  for (const auto& c : cases) {
    EmbeddedRequest request;
    request.window = c.window;
    if (c.document) request.document = *c.document;
    if (c.path) request.path = *c.path;
    const auto asset = serve_embedded(request);
    EXPECT_EQ(asset.has_value(), c.served) << c.name;
    // The expectation above does not stop the test, so the asset is looked into only when there is
    // one.
    if (asset) {
      EXPECT_FALSE(asset->empty()) << c.name;
    }
  }
}

struct NavigationCase {
  const char* name;
  ContentSource source;
  bool with_hook;  // a hook that allows everything
  const char* uri;
  shell::NavigationDecision expected;
};

TEST(EmbeddedAssetGate, NavigationsToTheSchemeOnlyInEmbeddedWindows) {
  using shell::NavigationDecision;
  // For the embedded scheme the window's source decides and the hook has no say: the remote row
  // with an allowing hook is cancelled just like the one without. For the service page with no
  // hook the default depends on the source, Cancel in an embedded window and Allow in a remote
  // one.
  const std::vector<NavigationCase> cases = {
      {"embedded window to its page", ContentSource::Embedded, false, kSplash,
       NavigationDecision::Allow},
      {"embedded window, other host", ContentSource::Embedded, false,
       "quorvel-app://elsewhere/index.html", NavigationDecision::Cancel},
      {"embedded window to the service, no hook", ContentSource::Embedded, false,
       kServicePage.c_str(), NavigationDecision::Cancel},
      {"remote window (or its iframe) to the scheme, no hook", ContentSource::Remote, false,
       kSplash, NavigationDecision::Cancel},
      {"remote window to the scheme, allowing hook", ContentSource::Remote, true, kSplash,
       NavigationDecision::Cancel},
      {"remote window to the service, no hook", ContentSource::Remote, false, kServicePage.c_str(),
       NavigationDecision::Allow},
      {"no address", ContentSource::Remote, true, nullptr, NavigationDecision::Cancel},
      {"not an address", ContentSource::Remote, true, "::", NavigationDecision::Cancel},
  };
  for (const auto& c : cases) {
    shell::WindowSettings window;
    window.source = c.source;
    if (c.with_hook) {
      window.on_navigation = [](const url::Url&, shell::Initiator) {
        return NavigationDecision::Allow;
      };
    }
    EXPECT_EQ(decide_navigation(window, c.uri, shell::Initiator::User), c.expected) << c.name;
  }
}

TEST(EmbeddedAssetGate, NoNewWindowOnTheScheme) {
  shell::WindowSettings window;
  window.source = ContentSource::Remote;
  window.on_new_window = [](const url::Url&, shell::Initiator) {
    return shell::NewWindowDecision::Allow;
  };
  const auto user = shell::Initiator::User;
  EXPECT_EQ(decide_new_window(window, kSplash, user), shell::NewWindowDecision::Deny);
  EXPECT_EQ(decide_new_window(window, kServicePage.c_str(), user), shell::NewWindowDecision::Allow);
  // Taking the hook away turns the same service page from Allow to Deny. That differs from
  // navigation, where a remote window without a hook lets the service page load.
  window.on_new_window = nullptr;
  EXPECT_EQ(decide_new_window(window, kServicePage.c_str(), user), shell::NewWindowDecision::Deny);
}

// The hooks learn who started a request: the outside handlers depend on it.
TEST(EmbeddedAssetGate, HooksHearWhoStartedTheRequest) {
  for (const auto initiator : {shell::Initiator::User, shell::Initiator::Page}) {
    // Both start empty, so a hook that is not called fails the comparison as well as one that
    // hears the wrong initiator.
    std::optional<shell::Initiator> navigation_heard, new_window_heard;
    shell::WindowSettings window;
    window.on_navigation = [&](const url::Url&, shell::Initiator heard) {
      navigation_heard = heard;
      return shell::NavigationDecision::Cancel;
    };
    window.on_new_window = [&](const url::Url&, shell::Initiator heard) {
      new_window_heard = heard;
      return shell::NewWindowDecision::Deny;
    };
    (void)decide_navigation(window, kServicePage.c_str(), initiator);
    (void)decide_new_window(window, kServicePage.c_str(), initiator);
    EXPECT_EQ(navigation_heard, initiator);
    EXPECT_EQ(new_window_heard, initiator);
  }
}

// A popup browses the web; without the sandbox only the service's own sites.
TEST(PopupGate, WebOnlyAndWithoutTheSandboxTheServiceOnly) {
  struct Case {
    std::string uri;
    shell::NavigationDecision on;
    shell::NavigationDecision off;
  };
  using shell::NavigationDecision;
  const std::string host(build::service_host);
  // Without the sandbox an address must use https, and its host must be the service host or a name
  // below it. A subdomain passes, while the service host followed by ".evil.example" only begins
  // with the right text and is cancelled. Mail, file, own-scheme and unparsable addresses are
  // cancelled either way.
  const std::vector<Case> cases = {
      {kServicePage, NavigationDecision::Allow, NavigationDecision::Allow},
      {"https://a." + host + "/x", NavigationDecision::Allow, NavigationDecision::Allow},
      {"https://example.org/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"http://" + host + "/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"https://" + host + ".evil.example/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"mailto:a@example.com", NavigationDecision::Cancel, NavigationDecision::Cancel},
      {"file:///etc/passwd", NavigationDecision::Cancel, NavigationDecision::Cancel},
      {"quorvel-app://localhost/index.html", NavigationDecision::Cancel,
       NavigationDecision::Cancel},
      {"not a url", NavigationDecision::Cancel, NavigationDecision::Cancel},
  };
  for (const Case& c : cases) {
    // This call stands before the capture starts, so only what the sandbox-off decision prints is
    // compared below.
    EXPECT_EQ(decide_popup_navigation(c.uri.c_str(), shell::WebSandbox::On), c.on) << c.uri;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decide_popup_navigation(c.uri.c_str(), shell::WebSandbox::Off), c.off) << c.uri;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const bool refused_site = c.on == NavigationDecision::Allow && c.off == NavigationDecision::Cancel;
    EXPECT_EQ(logged, refused_site ? "[quorvel] refused to load another site in a popup without "
                                     "the web sandbox\n"
                                   : "")
        << c.uri;
  }
  // Null is tried outside the table because Case keeps its address in a std::string, which cannot
  // be built from a null pointer.
  EXPECT_EQ(decide_popup_navigation(nullptr, shell::WebSandbox::On), NavigationDecision::Cancel);
}

}  // namespace
}  // namespace quorvel::gtk
