// The web-view rules both window shells call: the embedded assets go to windows built to show
// them and nowhere else, whoever asks and however; the hooks decide the rest.
#include "webshell/web_content.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel::webshell {
namespace {

using shell::ContentSource;

// Built from the configured service origin, so the cases follow whichever service the build names.
// It is a string object with static lifetime, so the case tables below can keep its c_str()
// pointer for the whole run.
const std::string kServicePage = std::string(build::service_origin) + "/me";
constexpr const char* kSplash = "quorvel-app://localhost/index.html";

// One request as the gate sees it. An empty optional means that part of the request is unknown,
// which is different from a part that is present but wrong.
struct AssetCase {
  const char* name;
  std::optional<ContentSource> window;  // nothing: a popup's view
  // Nothing here means the view has not shown a page yet, as in the row of the remote window
  // before any page.
  std::optional<std::string> document;
  std::optional<std::string> path;
  bool served;
};

// Three things must agree before an asset is served: the window was built for embedded content,
// the document it shows is on the embedded address, and the path names a known asset. Each refused
// row breaks at least one. For example, an embedded window that has moved to a service page asks
// for "/index.html" with the right window and path, and still gets nothing because of its
// document.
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
    // A fresh request per row, with document and path assigned only when the row has them, so that
    // a missing one reaches the gate as EmbeddedRequest leaves it by default.
    EmbeddedRequest request;
    request.window = c.window;
    if (c.document) request.document = *c.document;
    if (c.path) request.path = *c.path;
    const auto asset = serve_embedded(request);
    EXPECT_EQ(asset.has_value(), c.served) << c.name;
    // An empty optional must not be dereferenced, so the content is looked at only when something
    // was served. An asset without bytes counts as a failure too.
    if (asset) {
      EXPECT_FALSE(asset->empty()) << c.name;
    }
  }
}

// Rows without a hook show what decide_navigation answers by itself. Rows with one show that a
// hook allowing everything still cannot open what the gate refuses.
struct NavigationCase {
  const char* name;
  ContentSource source;
  bool with_hook;  // a hook that allows everything
  // A raw pointer because null is one of the inputs: the row "no address" passes it straight to
  // decide_navigation, which must cancel.
  const char* uri;
  shell::NavigationDecision expected;
};

// A missing or unparsable address is cancelled whatever the hook says, and so is the scheme in a
// remote window. Without a hook the two kinds of window differ: an embedded one may go only to its
// own page and is refused the service, while a remote one may go to the service.
TEST(EmbeddedAssetGate, NavigationsToTheSchemeOnlyInEmbeddedWindows) {
  using shell::NavigationDecision;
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

// The hook allows everything, so the refusal of the splash address can only come from
// decide_new_window itself. The service address right after it shows that the hook's answer does
// count elsewhere.
TEST(EmbeddedAssetGate, NoNewWindowOnTheScheme) {
  shell::WindowSettings window;
  window.source = ContentSource::Remote;
  window.on_new_window = [](const url::Url&, shell::Initiator) {
    return shell::NewWindowDecision::Allow;
  };
  const auto user = shell::Initiator::User;
  EXPECT_EQ(decide_new_window(window, kSplash, user), shell::NewWindowDecision::Deny);
  EXPECT_EQ(decide_new_window(window, kServicePage.c_str(), user), shell::NewWindowDecision::Allow);
  // With the hook gone, the service address allowed a line earlier is denied. New windows are
  // refused by default, unlike navigations of a remote window, which are allowed.
  window.on_new_window = nullptr;
  EXPECT_EQ(decide_new_window(window, kServicePage.c_str(), user), shell::NewWindowDecision::Deny);
}

// The hooks learn who started a request: the outside handlers depend on it.
TEST(EmbeddedAssetGate, HooksHearWhoStartedTheRequest) {
  for (const auto initiator : {shell::Initiator::User, shell::Initiator::Page}) {
    // Both start empty, so a hook that is not called fails the comparison below as surely as one
    // that hears the wrong initiator.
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

// The hooks hear the address as parsed and who asked, once per decision, and only for
// addresses they may decide: a recording hook per window.
struct Heard {
  std::string address;
  shell::Initiator initiator;
  // Comparing whole vectors of these checks number, order and content of the hook calls in one
  // expectation.
  friend bool operator==(const Heard&, const Heard&) = default;
};

// The hooks capture this and write into the object's own vectors. It must therefore stay where it
// was constructed: the hooks of a copy would go on recording into the original.
struct RecordingWindow {
  std::vector<Heard> navigations, new_windows;
  shell::WindowSettings settings;
  explicit RecordingWindow(ContentSource source) {
    settings.source = source;
    settings.on_navigation = [this](const url::Url& address, shell::Initiator initiator) {
      navigations.push_back({std::string(address.href()), initiator});
      // Cancel is also the answer for a refused address, so the decision alone does not tell
      // whether the hook was asked. The recorded list does.
      return shell::NavigationDecision::Cancel;
    };
    settings.on_new_window = [this](const url::Url& address, shell::Initiator initiator) {
      new_windows.push_back({std::string(address.href()), initiator});
      return shell::NewWindowDecision::Allow;
    };
  }
};

// Every row goes through both decisions, and each is checked twice: by its answer and by what the
// hook heard.
TEST(WebViewDecisions, HooksAreAskedOnlyForWhatTheyMayDecide) {
  struct Case {
    const char* name;
    ContentSource source;
    const char* uri;
    std::optional<std::string> hook_hears;  // the parsed address the hooks are asked about
    shell::NavigationDecision navigation;     // the hook answers Cancel when asked
    shell::NewWindowDecision new_window;      // the hook answers Allow when asked
  };
  using shell::NavigationDecision;
  using shell::NewWindowDecision;
  const std::vector<Case> cases = {
      {"remote window, service page", ContentSource::Remote, kServicePage.c_str(), kServicePage,
       NavigationDecision::Cancel, NewWindowDecision::Allow},
      {"remote window, address made canonical", ContentSource::Remote, "HTTPS://Example.COM",
       "https://example.com/", NavigationDecision::Cancel, NewWindowDecision::Allow},
      {"remote window, the scheme", ContentSource::Remote, kSplash, std::nullopt,
       NavigationDecision::Cancel, NewWindowDecision::Deny},
      {"embedded window, its page", ContentSource::Embedded, kSplash, kSplash,
       NavigationDecision::Cancel, NewWindowDecision::Deny},
      {"embedded window, other host", ContentSource::Embedded,
       "quorvel-app://elsewhere/index.html", std::nullopt, NavigationDecision::Cancel,
       NewWindowDecision::Deny},
      {"no address", ContentSource::Remote, nullptr, std::nullopt, NavigationDecision::Cancel,
       NewWindowDecision::Deny},
      {"not an address", ContentSource::Remote, "no scheme", std::nullopt,
       NavigationDecision::Cancel, NewWindowDecision::Deny},
  };
  for (const auto& c : cases) {
    RecordingWindow window(c.source);
    EXPECT_EQ(decide_navigation(window.settings, c.uri, shell::Initiator::Page), c.navigation)
        << c.name;
    // Either exactly one call or none. Navigation is asked as Page and the new window as User, so
    // an initiator mixed up between the two would show.
    const std::vector<Heard> navigation_heard =
        c.hook_hears ? std::vector<Heard>{{*c.hook_hears, shell::Initiator::Page}}
                     : std::vector<Heard>{};
    EXPECT_EQ(window.navigations, navigation_heard) << c.name;
    EXPECT_EQ(decide_new_window(window.settings, c.uri, shell::Initiator::User), c.new_window)
        << c.name;
    // A new window is never asked for on the scheme, not even by an embedded window.
    const bool asked = c.new_window == NewWindowDecision::Allow;
    // Without a hook's consent the answer is Deny, so an expected Allow means the hook was asked.
    // The rows expecting Allow all have hook_hears set, which makes the dereference valid.
    const std::vector<Heard> new_window_heard =
        asked ? std::vector<Heard>{{*c.hook_hears, shell::Initiator::User}} : std::vector<Heard>{};
    EXPECT_EQ(window.new_windows, new_window_heard) << c.name;
  }
}

// A round trip from asset name to address and back. The leading slash is optional going in and
// present coming out: "index.html" and "/index.html" give the same address, and both read back as
// "/index.html".
TEST(EmbeddedAddresses, BuiltAndReadBack) {
  struct Case {
    const char* asset;
    const char* address;
  };
  for (const Case& c : {Case{"index.html", "quorvel-app://localhost/index.html"},
                        Case{"/index.html", "quorvel-app://localhost/index.html"},
                        Case{"/img/quorvel-logo.png", "quorvel-app://localhost/img/quorvel-logo.png"}}) {
    EXPECT_EQ(embedded_address(c.asset), c.address) << c.asset;
    const auto parsed = url::parse(embedded_address(c.asset));
    ASSERT_TRUE(parsed.has_value()) << c.asset;
    EXPECT_TRUE(is_embedded_address(*parsed)) << c.asset;
    EXPECT_EQ(embedded_path(*parsed),
              std::string(c.asset).starts_with('/') ? std::string(c.asset)
                                                    : "/" + std::string(c.asset));
  }
  // Each of these parses, so a refusal comes from the address check and not from the parser. The
  // first has the scheme but another host, the second the host and path but another scheme.
  for (const char* other : {"quorvel-app://elsewhere/index.html", "https://localhost/index.html",
                            "about:blank", "file:///index.html"}) {
    const auto parsed = url::parse(other);
    ASSERT_TRUE(parsed.has_value()) << other;
    EXPECT_FALSE(is_embedded_address(*parsed)) << other;
    EXPECT_EQ(embedded_path(*parsed), std::nullopt) << other;
  }
}

// The type follows the last extension of the path. "/page.html.bak" ends in .bak and "/html" has
// no extension at all, so both fall back to application/octet-stream, as any unlisted extension
// such as .bin does.
TEST(EmbeddedAddresses, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c : {
           Case{"/index.html", "text/html; charset=utf-8"},
           Case{"/quorvel-logo.png", "image/png"},
           Case{"/style.css", "text/css; charset=utf-8"},
           Case{"/app.js", "text/javascript; charset=utf-8"},
           Case{"/icon.svg", "image/svg+xml"},
           Case{"/data.bin", "application/octet-stream"},
           Case{"/html", "application/octet-stream"},
           Case{"/page.html.bak", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace quorvel::webshell
