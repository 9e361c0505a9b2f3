// The WebView2 binding and the window shell against doubles of the runtime's objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "core/assets.h"
#include "fake_shell.h"
#include "platform/win32/webview2_binding.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/window_shell_win32.h"
#include "webshell/web_content.h"
#include "windows/main_window.h"
#include "webview2_doubles.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using testing::FakeController;
using testing::FakeEnvironment;

constexpr char service_page[] = "https://localhost:47443/home";

// Leaves the source at its default, which the tests treat as remote content, and sets no hooks. A
// test that needs a hook or a script adds it before binding.
shell::WindowSettings remote_window(std::string label = "main") {
  shell::WindowSettings settings;
  settings.label = std::move(label);
  settings.address = service_page;
  return settings;
}

// The address is an asset's name, not a URL; bind turns it into an address of the embedded scheme.
shell::WindowSettings embedded_window() {
  shell::WindowSettings settings;
  settings.label = "splash";
  settings.source = shell::ContentSource::Embedded;
  settings.address = "index.html";
  return settings;
}

// The COM objects live inside this struct, not on the heap, so it must outlive any binding made
// from it. The tests declare it first, and locals are destroyed in reverse order. Teardown tests
// expect each reference count to come back to 1, the double's own.
struct Doubles {
  FakeEnvironment environment;
  FakeController controller;
  ComPtr<ICoreWebView2Environment> environment_ref() {
    return ComPtr<ICoreWebView2Environment>(&environment);
  }
  ComPtr<ICoreWebView2Controller> controller_ref() {
    return ComPtr<ICoreWebView2Controller>(&controller);
  }
};

std::unique_ptr<WebViewBinding> bind(Doubles& doubles, const shell::WindowSettings& settings,
                                     DevTools dev_tools = DevTools::Off) {
  // As the shell does: a window of embedded content loads its asset through the scheme.
  const std::string address = settings.source == shell::ContentSource::Embedded
                                  ? webshell::embedded_address(settings.address)
                                  : settings.address;
  auto binding = WebViewBinding::attach(doubles.environment_ref(), doubles.controller_ref(),
                                        settings, address, dev_tools);
  // A helper that returns a value cannot use ASSERT, so a failed attach is recorded here and null
  // is returned. A test that needs the binding asserts on the pointer itself.
  EXPECT_TRUE(binding.has_value()) << (binding ? "" : binding.error().message);
  return binding ? std::move(*binding) : nullptr;
}

// ---- navigation -----------------------------------------------------------------------

struct NavigationCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  shell::ContentSource source;
  bool hook;  // a hook that cancels addresses containing "blocked"
  const wchar_t* uri;
  bool cancelled;
};

class NavigationDecisions : public ::testing::TestWithParam<NavigationCase> {};

// Starts one navigation and checks two things that must agree: whether the runtime was told to
// cancel it, and whether the window heard of a page load.
TEST_P(NavigationDecisions, CancelOnlyWhatTheRulesCancel) {
  const auto& c = GetParam();
  Doubles doubles;
  auto settings = c.source == shell::ContentSource::Embedded ? embedded_window() : remote_window();
  std::vector<std::string> asked;
  // Without a hook the binding's own rules decide alone, which is what the rows with false
  // examine.
  if (c.hook) {
    settings.on_navigation = [&asked](const url::Url& address, shell::Initiator) {
      asked.emplace_back(address.href());
      return address.href().find("blocked") != std::string_view::npos
                 ? shell::NavigationDecision::Cancel
                 : shell::NavigationDecision::Allow;
    };
  }
  std::vector<std::pair<shell::PageLoadKind, std::string>> loads;
  settings.on_page_load = [&loads](shell::PageLoadKind kind, const url::Url& address) {
    loads.emplace_back(kind, std::string(address.href()));
  };
  auto binding = bind(doubles, settings);
  ASSERT_NE(binding, nullptr);
  const auto outcome = doubles.controller.webview.start_navigation(c.uri);
  // Checked apart from the outcome: with no handler registered nothing would be cancelled, and the
  // rows that expect an allowed navigation would pass for the wrong reason.
  ASSERT_TRUE(outcome.handled);
  EXPECT_EQ(outcome.cancelled, c.cancelled);
  // A navigation that goes ahead is reported as a page load start; a cancelled one is not.
  EXPECT_EQ(loads.size(), c.cancelled ? 0u : 1u);
  // The size check above does not end the test when it fails, so the list is looked at again
  // before it is indexed.
  if (!loads.empty()) {
    EXPECT_EQ(loads[0].first, shell::PageLoadKind::Started);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationDecisions,
    ::testing::Values(
        NavigationCase{"allowed_by_hook", shell::ContentSource::Remote, true,
                       L"https://localhost:47443/tasks", false},
        NavigationCase{"cancelled_by_hook", shell::ContentSource::Remote, true,
                       L"https://localhost:47443/blocked", true},
        NavigationCase{"no_hook_allows", shell::ContentSource::Remote, false,
                       L"https://example.com/", false},
        NavigationCase{"remote_window_never_loads_embedded", shell::ContentSource::Remote, false,
                       L"quorvel-app://localhost/index.html", true},
        NavigationCase{"embedded_window_own_content", shell::ContentSource::Embedded, false,
                       L"quorvel-app://localhost/index.html", false},
        NavigationCase{"embedded_window_other_host", shell::ContentSource::Embedded, false,
                       L"quorvel-app://elsewhere/index.html", true},
        NavigationCase{"embedded_window_stays_home", shell::ContentSource::Embedded, false,
                       L"https://localhost:47443/home", true},
        NavigationCase{"unparsable", shell::ContentSource::Remote, false, L"http://[::1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebViewBinding, PageLoadFinishedReportsTheDocumentAddress) {
  Doubles doubles;
  auto settings = remote_window();
  std::vector<std::pair<shell::PageLoadKind, std::string>> loads;
  settings.on_page_load = [&loads](shell::PageLoadKind kind, const url::Url& address) {
    loads.emplace_back(kind, std::string(address.href()));
  };
  auto binding = bind(doubles, settings);
  // The window has no script, so attaching has already loaded the service page. Completing that
  // load is enough, and since no start event was raised here, the one report must be the finish.
  ASSERT_TRUE(doubles.controller.webview.complete_navigation());
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].first, shell::PageLoadKind::Finished);
  EXPECT_EQ(loads[0].second, service_page);
}

// ---- new windows ------------------------------------------------------------------------

TEST(WebViewBinding, DeniedNewWindowIsHandledWithoutAWindow) {
  // The decision matters only where hook is true. In the row without a hook nothing reads it, and
  // the request is denied by default.
  struct Case {
    bool hook;
    shell::NewWindowDecision decision;
    bool marked_handled;
  };
  for (const Case c : {Case{true, shell::NewWindowDecision::Deny, true},
                       Case{false, shell::NewWindowDecision::Deny, true},
                       Case{true, shell::NewWindowDecision::Allow, false}}) {
    Doubles doubles;
    auto settings = remote_window();
    std::vector<std::string> asked;
    if (c.hook) {
      settings.on_new_window = [&asked, &c](const url::Url& address, shell::Initiator) {
        asked.emplace_back(address.href());
        return c.decision;
      };
    }
    auto binding = bind(doubles, settings);
    const auto outcome = doubles.controller.webview.request_new_window(L"https://example.com/x");
    ASSERT_TRUE(outcome.handled_by_handler);
    // Marking the request handled without supplying a window is what denies it. Left unmarked, the
    // runtime opens a window of its own, which is how Allow works here.
    EXPECT_EQ(outcome.marked_handled, c.marked_handled);
    // Checked in the allowed case too: the binding does not offer a webview of its own as the new
    // window's target.
    EXPECT_FALSE(outcome.new_window_set);
    if (c.hook) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], "https://example.com/x");
    }
  }
}

// Who asked, as the hooks hear it: the user where the runtime says so; the service where its
// own page in the top frame asked (the top-level event, not a redirect, the view's document of
// the service origin); the page otherwise. New windows hear the gesture alone.
TEST(WebViewBinding, HooksHearWhoAskedForTheRequest) {
  // BOOL rather than bool, because these values are passed on as the runtime's event arguments.
  struct Case {
    const char* name;
    BOOL user_initiated;
    BOOL redirected;
    const wchar_t* document;  // the view's Source when the navigation starts
    shell::Initiator navigation;
    shell::Initiator new_window;
  };
  // Each row changes one thing. With no gesture, no redirect and a document on localhost:47443 the
  // navigation is the service's, while the new window is still only the page's. A document on port
  // 8443 has another origin, so the same request becomes the page's.
  const Case cases[] = {
      {"click in a service page", TRUE, FALSE, L"https://localhost:47443/me",
       shell::Initiator::User, shell::Initiator::User},
      {"service page by itself", FALSE, FALSE, L"https://localhost:47443/me",
       shell::Initiator::Service, shell::Initiator::Page},
      {"redirect from a service page", FALSE, TRUE, L"https://localhost:47443/me",
       shell::Initiator::Page, shell::Initiator::Page},
      {"another site by itself", FALSE, FALSE, L"https://other.example/page",
       shell::Initiator::Page, shell::Initiator::Page},
      {"click in another site", TRUE, FALSE, L"https://other.example/page", shell::Initiator::User,
       shell::Initiator::User},
      {"service host on another port", FALSE, FALSE, L"https://localhost:8443/me",
       shell::Initiator::Page, shell::Initiator::Page},
  };
  for (const Case& c : cases) {
    Doubles doubles;
    auto settings = remote_window();
    std::vector<shell::Initiator> navigations, new_windows;
    // Both hooks refuse what they are asked, so a request ends with its decision and the lists
    // hold nothing but who asked.
    settings.on_navigation = [&navigations](const url::Url&, shell::Initiator initiator) {
      navigations.push_back(initiator);
      return shell::NavigationDecision::Cancel;
    };
    settings.on_new_window = [&new_windows](const url::Url&, shell::Initiator initiator) {
      new_windows.push_back(initiator);
      return shell::NewWindowDecision::Deny;
    };
    auto binding = bind(doubles, settings);
    ASSERT_NE(binding, nullptr);
    auto& webview = doubles.controller.webview;
    // The double takes the last entry of navigations as the view's Source. Appending one puts the
    // view on that document without raising any event.
    webview.navigations.emplace_back(c.document);
    ASSERT_TRUE(
        webview.start_navigation(L"mailto:a@example.com", c.user_initiated, c.redirected).handled)
        << c.name;
    ASSERT_TRUE(
        webview.request_new_window(L"https://example.com/x", c.user_initiated).handled_by_handler)
        << c.name;
    // Comparing whole lists also shows that each hook was asked exactly once for its request.
    EXPECT_EQ(navigations, std::vector<shell::Initiator>{c.navigation}) << c.name;
    EXPECT_EQ(new_windows, std::vector<shell::Initiator>{c.new_window}) << c.name;
  }
}

// ---- frames and outside schemes ---------------------------------------------------------

// The main window's own settings (its navigation policy over a fake platform), bound to the
// doubles: a frame's navigation and the runtime's launch of an outside scheme's handler meet
// the decision a top-level navigation meets, with its gesture rule and mail rules.
enum class Request { Frame, Launch };
struct FrameCase {
  const char* name;
  Request request;
  const wchar_t* uri;
  BOOL user_initiated;
  bool cancelled;
  std::vector<std::string> opened;  // what the outside opener was given
  // The exact stderr text of the request, newline included. An empty string means that nothing may
  // be logged.
  std::string logged;
};

class FramesAndLaunches : public ::testing::TestWithParam<FrameCase> {};

// Uses the settings that build_main_window produced, so the real navigation policy decides, with
// the fake platform recording what would have been opened outside.
TEST_P(FramesAndLaunches, DecidedAsTheTopLevel) {
  const FrameCase& c = GetParam();
  quorvel::testing::FakeApp app;
  ASSERT_TRUE(build_main_window(app.context, Visibility::Hidden));
  // A reference into the fake shell. The app is declared before the binding and so outlives it, as
  // the hooks in these settings need.
  const shell::WindowSettings& settings = app.shell.window("main").settings;
  int page_events = 0;
  shell::WindowEventListener listener;
  // Both kinds of page event go into one counter, because the test only asks whether a frame or a
  // launch raised any of them for the window.
  listener.on_page_load = [&page_events](std::string_view, shell::PageLoadKind,
                                         const url::Url&) { ++page_events; };
  listener.on_load_progress = [&page_events](std::string_view, shell::LoadProgress,
                                             const url::Url&) { ++page_events; };
  Doubles doubles;
  WebViewReports reports;
  reports.listener = &listener;
  // Attached directly rather than through bind, which has no way to pass the listener on.
  auto binding = WebViewBinding::attach(doubles.environment_ref(), doubles.controller_ref(),
                                        settings, settings.address, DevTools::Off, reports);
  ASSERT_TRUE(binding) << binding.error().message;
  auto& webview = doubles.controller.webview;
  // A first load that waits for a script goes out here, so the page events it causes are counted
  // before the baseline is taken.
  webview.complete_scripts();
  const int events_before = page_events;

  // Starts after the setup, so the captured text belongs to the one request under test.
  quorvel::testing::StderrCapture capture;
  bool handled = false, cancelled = false;
  if (c.request == Request::Frame) {
    const auto outcome = webview.start_frame_navigation(c.uri, c.user_initiated);
    handled = outcome.handled;
    cancelled = outcome.cancelled;
  } else {
    const auto outcome = webview.launch_external_uri(c.uri, c.user_initiated);
    handled = outcome.handled;
    cancelled = outcome.cancelled;
  }
  const std::string logged = capture.take();
  ASSERT_TRUE(handled);
  EXPECT_EQ(cancelled, c.cancelled);
  // A full comparison: an empty list in the row means the opener must not have been called at all,
  // and a rebuilt link must match to the character.
  EXPECT_EQ(app.uri_launcher.launched, c.opened);
  EXPECT_EQ(logged, c.logged);
  EXPECT_EQ(page_events, events_before) << "a frame is no page event of the window";
}

// The expected lines end with the scheme alone. The row whose link carries
// attach=C:/Users/u/key.pem expects just "mailto", so neither address nor query may reach the log.
constexpr char refused_without_gesture[] =
    "[quorvel] refused to open external URL without a user gesture: ";

INSTANTIATE_TEST_SUITE_P(
    Table, FramesAndLaunches,
    ::testing::Values(
        FrameCase{"frame_mailto_without_click", Request::Frame,
                  L"mailto:a@example.com?attach=C:/Users/u/key.pem", FALSE, true, {},
                  std::string(refused_without_gesture) + "mailto\n"},
        FrameCase{"frame_mailto_clicked_is_rebuilt", Request::Frame,
                  L"mailto:a@example.com?subject=hi&attach=x#&bcc=y@example.com", TRUE, true,
                  {"mailto:a@example.com?subject=hi"}, ""},
        FrameCase{"frame_mailto_with_a_header_refused", Request::Frame,
                  L"mailto:a@example.com?subject=hi%0D%0ABcc:x@example.com", TRUE, true, {},
                  "[quorvel] refused a mail link: a line break in the field subject\n"},
        FrameCase{"frame_tel_without_click", Request::Frame, L"tel:+15550100", FALSE, true, {},
                  std::string(refused_without_gesture) + "tel\n"},
        FrameCase{"frame_other_scheme", Request::Frame, L"ms-settings:privacy", TRUE, true, {},
                  ""},
        FrameCase{"frame_other_site_loads", Request::Frame, L"https://example.org/embed", FALSE,
                  false, {}, ""},
        FrameCase{"frame_service_page_loads", Request::Frame, L"https://localhost:47443/me",
                  FALSE, false, {}, ""},
        FrameCase{"launch_mailto_without_click", Request::Launch, L"mailto:a@example.com", FALSE,
                  true, {}, std::string(refused_without_gesture) + "mailto\n"},
        FrameCase{"launch_mailto_clicked_is_rebuilt", Request::Launch,
                  L"mailto:a@example.com?attach=x&to=b@example.com", TRUE, true,
                  {"mailto:a@example.com?to=b@example.com"}, ""},
        FrameCase{"launch_tel_clicked", Request::Launch, L"tel:+15550100", TRUE, true,
                  {"tel:+15550100"}, ""},
        FrameCase{"launch_other_scheme_clicked", Request::Launch, L"ms-settings:privacy", TRUE,
                  true, {}, ""},
        FrameCase{"launch_other_scheme_without_click", Request::Launch,
                  L"search-ms:query=secret", FALSE, true, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A runtime without the launch event: frames are still gated, and the binding still attaches.
TEST(WebViewBinding, OlderRuntimeWithoutTheLaunchEventStillGatesFrames) {
  Doubles doubles;
  // Must be set before bind, because the binding registers its handlers while it attaches.
  doubles.controller.webview.offers_launch_event = false;
  auto settings = remote_window();
  // A remote window without a hook allows outside addresses, so the test needs one that refuses
  // mailto for the frame's cancellation to mean anything.
  settings.on_navigation = [](const url::Url& address, shell::Initiator) {
    return address.scheme() == "https" ? shell::NavigationDecision::Allow
                                       : shell::NavigationDecision::Cancel;
  };
  auto binding = bind(doubles, settings);
  ASSERT_NE(binding, nullptr);
  auto& webview = doubles.controller.webview;
  // No handler answers a launch on this runtime, which is why the frame check below has to hold by
  // itself.
  EXPECT_FALSE(webview.launch_external_uri(L"mailto:a@example.com").handled);
  const auto frame = webview.start_frame_navigation(L"mailto:a@example.com", FALSE);
  ASSERT_TRUE(frame.handled);
  EXPECT_TRUE(frame.cancelled);
  // One handler fewer was registered than on a newer runtime, and the teardown must still bring
  // the count to exactly zero.
  binding.reset();
  EXPECT_EQ(webview.handler_count(), 0u);
}

// ---- downloads --------------------------------------------------------------------------

// Only a click in a service page for a file of the service goes on (to the runtime's own
// download UI); everything else is cancelled before it starts, with a log line. A click allows
// one download: the same address again without a new click, or after the next top-level
// navigation has started, is cancelled.
TEST(WebViewBinding, DownloadsOnlyWhatTheUserStartedInAServicePage) {
  // A row is a small script: show a page, perhaps navigate, perhaps let the page navigate again,
  // then start as many downloads as cancelled has entries.
  struct Case {
    const char* name;
    const wchar_t* page;        // the page shown first
    const wchar_t* navigation;  // the top-level navigation before the download, if any
    BOOL user_initiated;
    const wchar_t* then;  // a top-level navigation started after it (by the page), if any
    const wchar_t* download;
    // The size in bytes as the runtime reports it. The row with -1 is the one whose length is not
    // known, and it is allowed.
    INT64 total;
    std::vector<bool> cancelled;  // one download of `download` each, in order
  };
  const wchar_t* service_page_w = L"https://localhost:47443/me";
  const wchar_t* file = L"https://localhost:47443/files/report.txt";
  // For a first download to pass, the row needs a click, a service page under it, a file of the
  // service, and a size within the limit. INT64{3} << 30 is 3221225472 bytes, which would not fit
  // an int. Where then equals the file, the address still matches the click, yet the page's own
  // navigation has replaced it, so the download is refused.
  const std::vector<Case> cases = {
      {"click_in_service_page", service_page_w, file, TRUE, nullptr, file, 12, {false}},
      {"unknown_length", service_page_w, file, TRUE, nullptr, file, -1, {false}},
      {"no_gesture", service_page_w, file, FALSE, nullptr, file, 12, {true}},
      {"not_a_top_level_navigation", service_page_w, nullptr, TRUE, nullptr, file, 12, {true}},
      {"another_origins_file",
       service_page_w,
       L"https://example.com/f.txt",
       TRUE,
       nullptr,
       L"https://example.com/f.txt",
       12,
       {true}},
      {"from_another_origins_page", L"https://example.com/", file, TRUE, nullptr, file, 12, {true}},
      {"too_large", service_page_w, file, TRUE, nullptr, file, INT64{3} << 30, {true}},
      // An iframe or a script downloading the same address later, without a new click.
      {"second_download_without_a_new_click",
       service_page_w,
       file,
       TRUE,
       nullptr,
       file,
       12,
       {false, true, true}},
      {"after_the_next_navigation_started",
       service_page_w,
       file,
       TRUE,
       service_page_w,
       file,
       12,
       {true}},
      {"the_next_navigation_to_the_same_file_by_the_page",
       service_page_w,
       file,
       TRUE,
       file,
       file,
       12,
       {true}},
  };
  for (const auto& c : cases) {
    Doubles doubles;
    auto settings = remote_window();
    auto binding = bind(doubles, settings);
    ASSERT_NE(binding, nullptr);
    auto& webview = doubles.controller.webview;
    // This page becomes the top document, and its origin is what the later click is judged by. It
    // is started without a gesture, so it leaves no click behind.
    ASSERT_FALSE(webview.start_navigation(c.page).cancelled) << c.name;
    // A row without this navigation has no click for the binding to remember, so its
    // user_initiated has no effect.
    if (c.navigation != nullptr) {
      ASSERT_FALSE(webview.start_navigation(c.navigation, c.user_initiated).cancelled) << c.name;
    }
    if (c.then != nullptr) {
      ASSERT_FALSE(webview.start_navigation(c.then, FALSE).cancelled) << c.name;
    }
    // No navigation happens between the rounds. The first download that passes uses up the click,
    // so with {false, true, true} the second and third find none.
    for (std::size_t i = 0; i < c.cancelled.size(); ++i) {
      const auto outcome = webview.start_download(c.download, c.total);
      ASSERT_TRUE(outcome.handled) << c.name << " #" << i;
      EXPECT_EQ(outcome.cancelled, c.cancelled[i]) << c.name << " #" << i;
    }
  }
}

// A new click on the same file allows the next download again; a click whose download was
// refused allows no other.
TEST(WebViewBinding, EachClickAllowsItsOwnDownload) {
  Doubles doubles;
  auto settings = remote_window();
  auto binding = bind(doubles, settings);
  ASSERT_NE(binding, nullptr);
  auto& webview = doubles.controller.webview;
  const wchar_t* file = L"https://localhost:47443/files/report.txt";
  ASSERT_FALSE(webview.start_navigation(L"https://localhost:47443/me").cancelled);
  // Both rounds must behave alike: the click allows one download, the repeat is refused, and the
  // next click starts afresh, although the address is the same throughout.
  for (int click = 0; click < 2; ++click) {
    ASSERT_FALSE(webview.start_navigation(file, TRUE).cancelled) << click;
    EXPECT_FALSE(webview.start_download(file, 12).cancelled) << click;
    EXPECT_TRUE(webview.start_download(file, 12).cancelled) << click;
  }
  // The 3 GiB download is refused for its size but uses the click up all the same, so the 12-byte
  // one that follows is refused as well.
  ASSERT_FALSE(webview.start_navigation(file, TRUE).cancelled);
  EXPECT_TRUE(webview.start_download(file, INT64{3} << 30).cancelled);
  EXPECT_TRUE(webview.start_download(file, 12).cancelled);
}

// ---- permission requests -------------------------------------------------------------------

// Every request goes through the permission rule: notifications for the service's own top
// document only; camera, microphone, location and the rest for nobody. No answer is kept in the
// profile, so a later build's rule is not overruled by an old answer.
TEST(WebViewBinding, PermissionRequestsAnsweredByTheRuleAndNotKept) {
  struct Case {
    const char* name;
    std::wstring origin;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  const std::wstring service = L"https://localhost:47443";
  // The refusals expect an explicit DENY. An answer left at the default state would let the
  // runtime ask the user itself. a.localhost counts as another origin although the port is the
  // same, and an empty origin matches nothing.
  const std::vector<Case> cases = {
      {"service notifications", service, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"service camera", service, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"service microphone", service, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"service location", service, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"service clipboard read", service, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      // A frame of another origin in the service page.
      {"another origin's notifications", L"https://a.localhost:47443",
       COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"another origin's camera", L"https://other.test", COREWEBVIEW2_PERMISSION_KIND_CAMERA,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"no origin", L"", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  // One binding answers all the rows, so an answer given for one request must not affect the next.
  Doubles doubles;
  auto settings = remote_window();
  auto binding = bind(doubles, settings);
  ASSERT_NE(binding, nullptr);
  auto& webview = doubles.controller.webview;
  webview.complete_scripts();  // the service page is the window's document
  for (const auto& c : cases) {
    const auto outcome = webview.request_permission(c.origin, c.kind);
    ASSERT_TRUE(outcome.handled) << c.name;
    EXPECT_EQ(outcome.state, c.state) << c.name;
    // The runtime keeps answers in the profile unless it is told otherwise, so the handler has to
    // switch this off for refusals as well as for the one permission granted.
    EXPECT_FALSE(outcome.saves_in_profile) << c.name;
  }
}

// Once the window shows another site, its page is refused notifications too, and the service's
// origin asking from inside it is a frame.
TEST(WebViewBinding, NotificationsOnlyForTheServicesTopDocument) {
  Doubles doubles;
  auto settings = remote_window();
  auto binding = bind(doubles, settings);
  ASSERT_NE(binding, nullptr);
  auto& webview = doubles.controller.webview;
  webview.complete_scripts();
  ASSERT_TRUE(binding->navigate("https://other.test/page"));
  // The two origins fail for different reasons: other.test is the top document but not the
  // service, and the service is no longer the top document.
  for (const wchar_t* origin : {L"https://other.test", L"https://localhost:47443"}) {
    const auto outcome = webview.request_permission(origin, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS);
    ASSERT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.state, COREWEBVIEW2_PERMISSION_STATE_DENY) << origin;
  }
}

// The function has only two addresses to go by, so it takes a request as the top frame's when
// their origins match and as a sub-frame's otherwise.
TEST(WebViewBinding, AFrameIsAnOriginOtherThanTheTopDocuments) {
  struct Case {
    const char* asking;
    const char* top;
    RequestingFrame frame;
  };
  // Path, query and fragment do not count, so /me?x#y still matches. Another host or scheme does
  // not match, nor does the "null" origin that opaque documents report. With no top document known
  // the answer is Sub, the stricter side.
  const std::vector<Case> cases = {
      {"https://localhost:47443", "https://localhost:47443/me", RequestingFrame::Top},
      {"https://localhost:47443/", "https://localhost:47443/me?x#y", RequestingFrame::Top},
      {"https://a.localhost:47443", "https://localhost:47443/me", RequestingFrame::Sub},
      {"http://localhost:47443", "https://localhost:47443/me", RequestingFrame::Sub},
      {"null", "https://localhost:47443/me", RequestingFrame::Sub},
      {"https://localhost:47443", "", RequestingFrame::Sub},
  };
  for (const auto& c : cases) EXPECT_EQ(requesting_frame(c.asking, c.top), c.frame) << c.asking;
}

// ---- the top-frame script and the first load ---------------------------------------------

TEST(WebViewBinding, ScriptIsAddedOnceGuardedAndThePageLoadsAfterIt) {
  Doubles doubles;
  auto settings = remote_window();
  settings.top_frame_init_script = "window.__marker = 1;";
  auto binding = bind(doubles, settings);
  auto& webview = doubles.controller.webview;
  ASSERT_EQ(webview.scripts_added.size(), 1u);
  // The runtime runs added scripts in child frames too, hence the test against window.top. The
  // line break before the closing brace matters as well: a script ending in a // comment would
  // otherwise swallow the brace.
  EXPECT_EQ(webview.scripts_added[0], L"if (window === window.top) {\nwindow.__marker = 1;\n}");
  // Nothing loads before the runtime has the script.
  EXPECT_TRUE(webview.navigations.empty());
  webview.complete_scripts();
  ASSERT_EQ(webview.navigations.size(), 1u);
  EXPECT_EQ(webview.navigations[0], L"https://localhost:47443/home");
  // Loading the page must not add the script a second time, since the runtime already runs it for
  // every new document.
  EXPECT_EQ(webview.scripts_added.size(), 1u);
}

TEST(WebViewBinding, WindowWithoutScriptAddsNoneAndLoadsAtOnce) {
  Doubles doubles;
  auto binding = bind(doubles, remote_window());
  EXPECT_TRUE(doubles.controller.webview.scripts_added.empty());
  // No complete_scripts call is needed: without a script there is nothing to wait for, and the
  // load goes out during attach.
  ASSERT_EQ(doubles.controller.webview.navigations.size(), 1u);
}

TEST(WebViewBinding, NavigationBeforeTheScriptIsInPlaceReplacesTheFirstLoad) {
  Doubles doubles;
  auto settings = remote_window();
  // What the script does is irrelevant here. Having one is enough to hold the first load back
  // until the runtime confirms it.
  settings.top_frame_init_script = "1;";
  auto binding = bind(doubles, settings);
  ASSERT_TRUE(binding->navigate("https://localhost:47443/auth/callback?x=1").has_value());
  // The address to be loaded is reported even though the view has not navigated yet, so callers
  // see where the window is going.
  EXPECT_EQ(binding->source().value(), "https://localhost:47443/auth/callback?x=1");
  doubles.controller.webview.complete_scripts();
  // Exactly one load: the address asked for last takes the place of /home instead of following it.
  ASSERT_EQ(doubles.controller.webview.navigations.size(), 1u);
  EXPECT_EQ(doubles.controller.webview.navigations[0],
            L"https://localhost:47443/auth/callback?x=1");
}

// ---- transparency and settings ----------------------------------------------------------

TEST(WebViewBinding, TransparentWindowsGetAZeroAlphaBackground) {
  for (const bool transparent : {true, false}) {
    Doubles doubles;
    auto settings = remote_window();
    settings.transparent = transparent;
    auto binding = bind(doubles, settings);
    ASSERT_NE(binding, nullptr);
    if (transparent) {
      ASSERT_EQ(doubles.controller.backgrounds.size(), 1u);
      // A is the alpha channel, and 0 lets what is behind the window show through.
      EXPECT_EQ(doubles.controller.backgrounds[0].A, 0);
    } else {
      // An opaque window must leave the runtime's default background alone, so no colour may be
      // set at all.
      EXPECT_TRUE(doubles.controller.backgrounds.empty());
    }
  }
}

// Turning the developer tools on must not open either channel from the page to the host, so both
// checks run with each setting.
TEST(WebViewBinding, PageToHostChannelIsClosed) {
  for (const DevTools dev_tools : {DevTools::Off, DevTools::On}) {
    Doubles doubles;
    auto binding = bind(doubles, remote_window(), dev_tools);
    const auto& values = doubles.controller.webview.settings.values;
    // These settings are on by default in the runtime, so one that was not written counts as a
    // failure. The count is asserted first because at throws for a missing key.
    ASSERT_EQ(values.count("IsWebMessageEnabled"), 1u);
    EXPECT_EQ(values.at("IsWebMessageEnabled"), FALSE);
    ASSERT_EQ(values.count("AreHostObjectsAllowed"), 1u);
    EXPECT_EQ(values.at("AreHostObjectsAllowed"), FALSE);
    ASSERT_EQ(values.count("AreDevToolsEnabled"), 1u);
    EXPECT_EQ(values.at("AreDevToolsEnabled"), dev_tools == DevTools::On ? TRUE : FALSE);
  }
}

// ---- embedded assets ----------------------------------------------------------------------

TEST(WebViewBinding, EmbeddedAssetsAnswerOnlyEmbeddedWindows) {
  // The expected bodies come from the same asset table the handler reads, so the test need not
  // change when an asset does.
  const auto page = assets::find("/index.html");
  ASSERT_TRUE(page.has_value());
  const auto logo = assets::find("/quorvel-logo.png");
  ASSERT_TRUE(logo.has_value());
  struct Case {
    bool embedded;
    const wchar_t* uri;
    int status;
    std::span<const std::uint8_t> body;
    const wchar_t* type;
  };
  const std::span<const std::uint8_t> none;
  // Only an embedded window asking the host localhost for an asset that exists gets 200. The last
  // two rows ask for addresses that answered above, but from a remote window, and get the same
  // bare 404 as a missing file.
  for (const Case& c : {
           Case{true, L"quorvel-app://localhost/index.html", 200, *page,
                L"Content-Type: text/html; charset=utf-8"},
           Case{true, L"quorvel-app://localhost/quorvel-logo.png", 200, *logo,
                L"Content-Type: image/png"},
           Case{true, L"quorvel-app://localhost/missing.png", 404, none, L""},
           Case{true, L"quorvel-app://elsewhere/index.html", 404, none, L""},
           Case{false, L"quorvel-app://localhost/index.html", 404, none, L""},
           Case{false, L"quorvel-app://localhost/quorvel-logo.png", 404, none, L""},
       }) {
    Doubles doubles;
    // Neither kind of window has a script here, so each has already loaded its own page, and that
    // page is the top document when the request arrives.
    auto binding = bind(doubles, c.embedded ? embedded_window() : remote_window());
    const auto outcome = doubles.controller.webview.request_resource(c.uri);
    ASSERT_TRUE(outcome.handled);
    // A refusal is still an answer: the handler must supply a 404 and not leave the request
    // without a response.
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->status, c.status);
    EXPECT_EQ(outcome.response->headers, c.type);
    EXPECT_EQ(outcome.response->body, std::vector<std::uint8_t>(c.body.begin(), c.body.end()));
  }
}

// Defence in depth behind the navigation rule: an embedded window whose top document is
// anything but embedded content (a page it was sent to, a blank view) gets no asset.
TEST(WebViewBinding, EmbeddedAssetsAnswerOnlyUnderAnEmbeddedTopDocument) {
  struct Case {
    const wchar_t* top_document;
    int status;
  };
  for (const Case& c : {
           Case{L"quorvel-app://localhost/index.html", 200},
           Case{L"quorvel-app://localhost/", 200},
           Case{L"quorvel-app://elsewhere/index.html", 404},
           Case{L"https://example.com/index.html", 404},
           Case{L"about:blank", 404},
           Case{L"data:text/html,<p>hi</p>", 404},
           Case{L"not an address", 404},
       }) {
    Doubles doubles;
    auto binding = bind(doubles, embedded_window());
    ASSERT_NE(binding, nullptr);
    // Replaces the document the view shows, as if the window had been sent elsewhere. No
    // navigation event is raised, so the navigation rule has no chance to step in first.
    doubles.controller.webview.navigations.emplace_back(c.top_document);
    const auto outcome =
        doubles.controller.webview.request_resource(L"quorvel-app://localhost/index.html");
    ASSERT_TRUE(outcome.handled);
    ASSERT_TRUE(outcome.response.has_value());
    // The address is narrowed character by character for the message, which works because the rows
    // are plain ASCII.
    EXPECT_EQ(outcome.response->status, c.status)
        << std::string(c.top_document, c.top_document + std::wcslen(c.top_document));
    EXPECT_EQ(outcome.response->body.empty(), c.status != 200);
  }
}

TEST(WebViewBinding, EmbeddedWindowsLoadThroughTheScheme) {
  Doubles doubles;
  auto settings = embedded_window();
  auto binding = WebViewBinding::attach(doubles.environment_ref(), doubles.controller_ref(),
                                        settings, webshell::embedded_address("/index.html"), DevTools::Off);
  ASSERT_TRUE(binding.has_value());
  ASSERT_EQ(doubles.controller.webview.navigations.size(), 1u);
  EXPECT_EQ(doubles.controller.webview.navigations[0], L"quorvel-app://localhost/index.html");
  // The runtime raises resource requests only for addresses that match a filter. This one covers
  // every host of the scheme, so a wrong host reaches the handler and gets its 404.
  ASSERT_EQ(doubles.controller.webview.filters.size(), 1u);
  EXPECT_EQ(doubles.controller.webview.filters[0], L"quorvel-app://*");
}

// ---- teardown -----------------------------------------------------------------------------

TEST(WebViewBinding, DestroyingRemovesEveryHandlerAndReleasesEveryInterface) {
  Doubles doubles;
  auto& webview = doubles.controller.webview;
  auto settings = remote_window();
  // Transparency and a script are both set so that the optional parts of attaching have run too
  // and must be undone.
  settings.transparent = true;
  settings.top_frame_init_script = "1;";
  auto binding = bind(doubles, settings);
  // The script's id arrives with its completion, and the id is needed to remove the script again,
  // so this has to happen before the binding goes.
  webview.complete_scripts();
  // navigations (2), frame navigations, outside scheme launches, commits, new windows,
  // resources, processes, downloads, permissions
  ASSERT_EQ(webview.handler_count(), 10u);
  // Shows that the binding really holds references at this point. Without this, counts of 1 after
  // the teardown would prove nothing.
  ASSERT_GT(doubles.controller.references.load(), 1u);
  ASSERT_GT(webview.references.load(), 1u);
  binding.reset();
  EXPECT_EQ(webview.handler_count(), 0u);
  EXPECT_TRUE(webview.filters.empty());
  ASSERT_EQ(webview.scripts_removed.size(), 1u);
  EXPECT_EQ(webview.scripts_removed[0], L"script-1");
  EXPECT_TRUE(doubles.controller.closed);
  // The one reference left on each object is the double's own. A higher count would mean that the
  // binding or one of its handlers still holds the object.
  EXPECT_EQ(doubles.controller.references.load(), 1u);
  EXPECT_EQ(webview.references.load(), 1u);
  EXPECT_EQ(webview.settings.references.load(), 1u);
  EXPECT_EQ(doubles.environment.references.load(), 1u);
}

TEST(WebViewBinding, ScriptCompletingAfterTheWindowWentTouchesNothing) {
  Doubles doubles;
  auto& webview = doubles.controller.webview;
  auto settings = remote_window();
  settings.top_frame_init_script = "1;";
  auto binding = bind(doubles, settings);
  // The binding goes while the runtime still has the completion callback, so the callback has to
  // cope with its window being gone: no navigation, and no reference kept on the webview.
  binding.reset();
  webview.complete_scripts();  // the runtime answers late
  EXPECT_TRUE(webview.navigations.empty());
  EXPECT_EQ(webview.references.load(), 1u);
}

// ---- runtime versions ---------------------------------------------------------------------

TEST(RuntimeVersion, ComparesNumerically) {
  struct Case {
    const char* version;
    bool enough;
  };
  for (const Case c :
       {Case{"110.0.1587.40", true}, Case{"131.0.2903.40", true}, Case{"110.0.1587.41", true},
        Case{"110.0.1587.39", false}, Case{"109.0.9999.99", false},
        Case{"120.0.2210.91 beta", true}, Case{"", false}, Case{"abc", false},
        Case{"120..1", false}, Case{"9.0.0.0", false}}) {
    EXPECT_EQ(runtime_version_at_least(c.version, minimum_runtime_version), c.enough) << c.version;
  }
}

TEST(EnvironmentOptions, RegisterTheEmbeddedSchemeForNoOtherOrigin) {
  auto options = make_environment_options();
  // Custom schemes are exposed on this later interface of the options object, so the test has to
  // query for it as the runtime does.
  auto options4 = options.query<ICoreWebView2EnvironmentOptions4>();
  ASSERT_TRUE(options4);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  ASSERT_EQ(options4->GetCustomSchemeRegistrations(&count, &registrations), S_OK);
  ASSERT_EQ(count, 1u);
  // The getter already added a reference for the caller, and adopt takes that one over without
  // adding another. The array that carried the pointer is a separate allocation, freed on the next
  // line.
  auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[0]);
  CoTaskMemFree(registrations);
  LPWSTR name = nullptr;
  ASSERT_EQ(scheme->get_SchemeName(&name), S_OK);
  EXPECT_STREQ(name, L"quorvel-app");
  CoTaskMemFree(name);
  // Both start as FALSE, so a getter that fails to write its value shows up as a failed
  // expectation.
  BOOL secure = FALSE, authority = FALSE;
  scheme->get_TreatAsSecure(&secure);
  scheme->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  // Starts at a value that cannot be the right answer, so a 0 afterwards proves that the call
  // wrote it.
  UINT32 origins = 99;
  LPWSTR* list = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&origins, &list), S_OK);
  EXPECT_EQ(origins, 0u);
}

// ---- the shell with the double environment ------------------------------------------------

void pump_messages() {
  MSG message;
  // Handles what is queued now and returns as soon as the queue is empty, where GetMessageW would
  // wait for more.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Follows one window through its life: created with no environment, given work that has to wait,
// joined to its webview, sized, shown, hidden and destroyed. The steps build on each other, so
// their order matters.
TEST(Win32WindowShell, WindowsGetTheirWebviewFromTheSharedEnvironment) {
  auto shell = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  Doubles doubles;
  // The controller this environment hands out when the shell asks for one.
  doubles.environment.controller = &doubles.controller;
  auto settings = remote_window();
  settings.visible = false;
  settings.inner_size = {400, 300};
  settings.top_frame_init_script = "1;";
  // Created before the environment: the webview follows when the environment arrives.
  ASSERT_TRUE((*shell)->create_window(settings).has_value());
  EXPECT_FALSE((*shell)->create_window(settings).has_value());  // one window per label
  // There is no webview yet, so the address and the script on the lines below are held by the
  // shell. The address is already reported as current.
  ASSERT_TRUE((*shell)->navigate("main", url::parse("https://localhost:47443/later").value()));
  EXPECT_EQ((*shell)->current_address("main").value().href(), "https://localhost:47443/later");
  ASSERT_TRUE((*shell)->run_script("main", "queued();").has_value());
  // Nothing may be asked of an environment before the shell has it; set_environment is what makes
  // the waiting window request its controller.
  EXPECT_TRUE(doubles.environment.controller_parents.empty());
  (*shell)->set_environment(doubles.environment_ref());
  ASSERT_EQ(doubles.environment.controller_parents.size(), 1u);
  EXPECT_EQ(doubles.environment.controller_parents[0], (*shell)->window_of("main"));
  auto& webview = doubles.controller.webview;
  // The init script holds the first load back in the shell as it does in a bare binding, so
  // nothing is loaded until this call.
  webview.complete_scripts();
  // One load only, of the later address: the window's original /home is dropped, not loaded first.
  ASSERT_EQ(webview.navigations.size(), 1u);
  EXPECT_EQ(webview.navigations[0], L"https://localhost:47443/later");
  // The script asked for before the webview existed is kept and run once.
  ASSERT_EQ(webview.scripts_run.size(), 1u);
  EXPECT_EQ(webview.scripts_run[0], L"queued();");

  // Sizes in logical pixels at the window's DPI; the webview fills the client area.
  RECT client{};
  GetClientRect((*shell)->window_of("main"), &client);
  const double scale = (*shell)->scale_factor("main").value();
  // scale * 96 turns the factor back into a DPI. At 96 a width of 400 stays 400, and at 144 it is
  // 600, so the check holds on any display.
  EXPECT_EQ(client.right, physical_length(400, static_cast<UINT>(scale * 96)));
  EXPECT_EQ(client.bottom, physical_length(300, static_cast<UINT>(scale * 96)));
  ASSERT_TRUE(doubles.controller.bounds.has_value());
  EXPECT_EQ(doubles.controller.bounds->right, client.right);

  EXPECT_FALSE((*shell)->is_visible("main").value());
  ASSERT_TRUE((*shell)->show("main").has_value());
  EXPECT_TRUE((*shell)->is_visible("main").value());
  // The controller has a visibility of its own, which must follow the window's or the page would
  // stay hidden in a visible window.
  EXPECT_EQ(doubles.controller.visible, TRUE);
  ASSERT_TRUE((*shell)->hide("main").has_value());
  EXPECT_FALSE((*shell)->is_visible("main").value());

  ASSERT_TRUE((*shell)->destroy_window("main").has_value());
  // The label is free at once, although the binding behind it lives until the loop next runs.
  EXPECT_FALSE((*shell)->has_window("main"));
  pump_messages();  // the retired binding goes on the next turn of the loop
  EXPECT_EQ(webview.handler_count(), 0u);
  EXPECT_TRUE(doubles.controller.closed);
  EXPECT_EQ(doubles.controller.references.load(), 1u);
  EXPECT_EQ(webview.references.load(), 1u);
  // Destroys the shell itself, which gives up its reference to the environment.
  shell->reset();
  EXPECT_EQ(doubles.environment.references.load(), 1u);
}

TEST(Win32WindowShell, CloseRequestsAreVetoableAndFocusIsReported) {
  auto shell = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(shell.has_value());
  std::vector<std::string> closes;
  std::vector<std::string> focus;
  // Captured by reference, so changing it later changes the listener's answer without installing a
  // new listener.
  shell::CloseDecision decision = shell::CloseDecision::Veto;
  shell::WindowEventListener listener;
  listener.on_close_requested = [&](std::string_view label) {
    closes.emplace_back(label);
    return decision;
  };
  listener.on_focus_changed = [&](std::string_view label, bool focused) {
    focus.emplace_back(std::string(label) + (focused ? " in" : " out"));
  };
  (*shell)->set_event_listener(std::move(listener));
  auto settings = remote_window();
  settings.visible = false;
  ASSERT_TRUE((*shell)->create_window(settings).has_value());
  // SendMessageW calls the window procedure directly on this thread, so the listener has run by
  // the time it returns and no message loop is needed.
  SendMessageW((*shell)->window_of("main"), WM_ACTIVATE, WA_ACTIVE, 0);
  SendMessageW((*shell)->window_of("main"), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(focus, (std::vector<std::string>{"main in", "main out"}));
  SendMessageW((*shell)->window_of("main"), WM_CLOSE, 0, 0);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE((*shell)->has_window("main"));  // vetoed
  decision = shell::CloseDecision::Proceed;
  // The same message as before with the other answer: the listener is asked again, and this time
  // the window goes.
  SendMessageW((*shell)->window_of("main"), WM_CLOSE, 0, 0);
  EXPECT_EQ(closes.size(), 2u);
  EXPECT_FALSE((*shell)->has_window("main"));

  // A window the user cannot close is not asked about and stays.
  auto fixed = remote_window("quick");
  fixed.visible = false;
  fixed.closable = false;
  ASSERT_TRUE((*shell)->create_window(fixed).has_value());
  // A result of 0 says the message was dealt with. Passing it on to the default procedure would
  // destroy the window.
  EXPECT_EQ(SendMessageW((*shell)->window_of("quick"), WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(closes.size(), 2u);
  EXPECT_TRUE((*shell)->has_window("quick"));
  // The close command is greyed in the system menu too, so the user is not offered something that
  // does nothing.
  EXPECT_TRUE(
      GetMenuState(GetSystemMenu((*shell)->window_of("quick"), FALSE), SC_CLOSE, MF_BYCOMMAND) &
      MF_GRAYED);
}

// Each setting switched here has a window style to match: undecorated gives a popup without
// caption, not resizable removes the sizing border, and topmost, tool window and no-activate
// follow from the other three.
TEST(Win32WindowShell, WindowStylesFollowTheSettings) {
  auto shell = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(shell.has_value());
  auto settings = remote_window("notify");
  settings.visible = false;
  settings.decorated = false;
  settings.always_on_top = true;
  settings.skip_taskbar = true;
  settings.focusable = false;
  settings.resizable = false;
  ASSERT_TRUE((*shell)->create_window(settings).has_value());
  HWND window = (*shell)->window_of("notify");
  const auto style = GetWindowLongPtrW(window, GWL_STYLE);
  const auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
  // A click does not activate a window that takes no focus.
  EXPECT_EQ(SendMessageW(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(window),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATE);
  // Asking for focus has to fail openly for such a window, so the caller learns that it was not
  // given.
  EXPECT_FALSE((*shell)->set_focus("notify").has_value());
  ASSERT_TRUE((*shell)->set_mouse_input("notify", shell::MouseInput::PassThrough).has_value());
  // The style is read again after each change, since the window alters in place. With this bit
  // set, clicks go to whatever lies beneath, and Receive has to clear it again.
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  ASSERT_TRUE((*shell)->set_mouse_input("notify", shell::MouseInput::Receive).has_value());
  EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
}

TEST(Win32WindowShell, PostedTasksRunOnTheLoopFromAnyThreadAndExitEndsIt) {
  auto shell = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(shell.has_value());
  // The shell was created on this thread, so this is the thread its tasks must run on.
  DWORD loop_thread = GetCurrentThreadId();
  std::atomic<DWORD> ran_on{0};
  std::thread other([&] {
    EXPECT_TRUE((*shell)->post([&] {
      ran_on = GetCurrentThreadId();
      (void)(*shell)->exit(7);
    }));
  });
  // The task is posted before the loop starts and must wait for it. Joining first also means that
  // nothing but the loop is left to run it.
  other.join();
  // The code given to exit inside the task comes back as run's result, which shows that the task
  // ran and ended the loop.
  EXPECT_EQ((*shell)->run(), 7);
  EXPECT_EQ(ran_on.load(), loop_thread);
  EXPECT_FALSE((*shell)->restart_requested());
}

// Milliseconds since `start`.
std::int64_t since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Ends a shell's loop with 99 when `event` is not set within 30 s: a guard against a task
// that never runs, not a measure of anything.
std::thread end_loop_unless(HANDLE event, Win32WindowShell& shell) {
  // Takes the shell by reference, so the thread has to be joined before the shell is destroyed.
  // When the event is set in time it returns without touching the loop.
  return std::thread([event, &shell] {
    if (WaitForSingleObject(event, 30000) != WAIT_OBJECT_0) (void)shell.exit(99);
  });
}

TEST(Win32WindowShell, DelayedTasksRunOnTheLoopAfterTheirDelay) {
  using namespace std::chrono_literals;
  auto shell = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(shell.has_value());
  const DWORD loop_thread = GetCurrentThreadId();
  // A manual-reset event stays set, so the guard sees it even if it starts waiting after the task
  // has run.
  UniqueHandle ran(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> ran_on{0};
  std::atomic<std::int64_t> waited{-1};
  // Needs no lock, because both tasks add to it from the loop's thread and the test reads it after
  // run has returned.
  std::vector<std::string> order;  // the loop's only
  // Taken before the thread starts, so the measured wait can only be longer than the delay, not
  // shorter through a late start of the clock.
  const auto asked = std::chrono::steady_clock::now();
  std::thread other([&] {
    EXPECT_TRUE((*shell)->post_after(200ms, [&] {
      waited = since(asked);
      ran_on = GetCurrentThreadId();
      order.push_back("200 ms");
      SetEvent(ran.get());
      (void)(*shell)->exit(0);
    }));
  });
  // Makes sure the 200 ms task is queued before the 50 ms one, so the order seen below comes from
  // the due times and not from the order of posting.
  other.join();
  // One asked later with a shorter delay runs first.
  ASSERT_TRUE((*shell)->post_after(50ms, [&] { order.push_back("50 ms"); }));
  std::thread guard = end_loop_unless(ran.get(), **shell);
  // 0 is the task's own exit code; 99 would mean that the guard had to end the loop.
  EXPECT_EQ((*shell)->run(), 0);
  guard.join();
  EXPECT_EQ(ran_on.load(), loop_thread);
  EXPECT_EQ(order, (std::vector<std::string>{"50 ms", "200 ms"}));
  // Not before its delay (less the timer's resolution); the upper bound only catches a task
  // that was held up by something else.
  EXPECT_GE(waited.load(), 190);
  EXPECT_LT(waited.load(), 10000);
}

TEST(Win32WindowShell, ADelayedTaskOfAShellThatEndedNeverRuns) {
  using namespace std::chrono_literals;
  std::atomic<bool> ran{false};
  // The task captures a copy of this pointer, and the weak pointer beside it tells whether that
  // copy is gone. This checks that the task was destroyed, not merely that it did not run.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  const auto asked = std::chrono::steady_clock::now();
  {
    auto shell = Win32WindowShell::create(DevTools::Off);
    ASSERT_TRUE(shell.has_value());
    // The shell leaves scope straight after this, with the task still waiting and the loop not
    // once run.
    ASSERT_TRUE((*shell)->post_after(100ms, [&ran, token] { ran = true; }));
  }
  // Drops the test's own copy, so only the task's capture could still keep the object alive.
  token.reset();
  // The task went with its shell: nothing holds what it captured.
  EXPECT_TRUE(held.expired());
  // A loop on this thread runs past the ended shell's due time (another shell's task, due
  // later, ends it): the ended shell's task never ran.
  auto later = Win32WindowShell::create(DevTools::Off);
  ASSERT_TRUE(later.has_value());
  UniqueHandle handled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<std::int64_t> handled_at{-1};
  // Due at 600 ms against the ended shell's 100 ms, so a timer left behind would fire on this
  // thread well before the loop ends.
  ASSERT_TRUE((*later)->post_after(600ms, [&] {
    handled_at = since(asked);
    SetEvent(handled.get());
    (void)(*later)->exit(0);
  }));
  std::thread guard = end_loop_unless(handled.get(), **later);
  EXPECT_EQ((*later)->run(), 0);
  guard.join();
  // Confirms that the loop ran well past the 100 ms mark, both times being counted from asked.
  // Otherwise the check below could pass simply because it came too early.
  EXPECT_GE(handled_at.load(), 300);
  EXPECT_FALSE(ran.load());
}

// The area is 1280 by 760, starting at y = 40. A 400 by 300 window gets (1280 - 400) / 2 = 440
// from the left and (760 - 300) / 2 = 230 below the top edge. One of 2000 by 1000 does not fit and
// takes the whole area.
TEST(Placement, CentresAndShrinksIntoTheWorkArea) {
  const RECT area{0, 40, 1280, 800};
  const RECT fits = centre_in_work_area(area, 400, 300);
  EXPECT_EQ(fits.left, 440);
  EXPECT_EQ(fits.top, 40 + 230);
  EXPECT_EQ(fits.right - fits.left, 400);
  const RECT big = centre_in_work_area(area, 2000, 1000);
  EXPECT_EQ(big.left, 0);
  EXPECT_EQ(big.top, 40);
  EXPECT_EQ(big.right, 1280);
  EXPECT_EQ(big.bottom, 800);
  // 400 logical pixels at 144 DPI are 400 * 144 / 96 = 600. A length of 0.2 at 96 DPI comes out as
  // 1, so a small size does not vanish.
  EXPECT_EQ(physical_length(400, 144), 600);
  EXPECT_EQ(physical_length(0.2, 96), 1);
}

}  // namespace
}  // namespace quorvel::win32
