// What the WebView2 shell reports of its pages' life (loads, failed loads, ends of the web
// content, hangs, the network) and its substitute pages, against doubles of the runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/network_watch_win32.h"
#include "platform/win32/webview2_binding.h"
#include "platform/win32/window_shell_win32.h"
#include "webview2_doubles.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using testing::FakeController;
using testing::FakeEnvironment;
using testing::NavigationResult;

// Drives the shell's WebView2 bindings against doubles of the runtime and compares everything
// reported with exact lists, so the order of events is checked as well as their content. The
// earlier tests attach one binding directly, raise runtime events on its fake webview and read
// what the listener heard. The later ones create a whole shell with two hidden windows, where
// reports pass through the message loop and appear once it is pumped. Parameterised suites hold
// the case tables. The doubles are declared ahead of the binding or shell that refers to them, so
// that they are destroyed after it.
constexpr wchar_t page[] = L"https://localhost:47443/home";
// Must spell the same address as the wide constant: tests start navigations on the fake webview
// with the wide form and compare the reported addresses with this narrow one.
constexpr char page_utf8[] = "https://localhost:47443/home";

// Everything the listener hears, one line per event.
struct Heard {
  // Lines start with the window's label where the callback passes one. Ends of web content and
  // network changes come without a label, so "ended crashed" says nothing of which window it came
  // from.
  std::vector<std::string> events;
  std::vector<shell::LoadFailure> failures;
  // Kept out of `events` so that the event lists need no "requested" line for the load that
  // attaching a binding already asks for.
  std::vector<std::string> progress;  // load progress, apart: every load is asked for first
  // The callbacks capture `this`, so the object must stay where it is and outlive whatever holds
  // the returned listener. A copy of Heard would stay empty while the callbacks went on writing to
  // the first one.
  shell::WindowEventListener listener() {
    shell::WindowEventListener l;
    l.on_load_progress = [this](std::string_view label, shell::LoadProgress step,
                                const url::Url& address) {
      progress.push_back(std::string(label) +
                         (step == shell::LoadProgress::Requested ? " requested " : " committed ") +
                         std::string(address.href()));
    };
    l.on_page_load = [this](std::string_view label, shell::PageLoadKind kind,
                            const url::Url& address) {
      events.push_back(std::string(label) +
                       (kind == shell::PageLoadKind::Started ? " started " : " finished ") +
                       std::string(address.href()));
    };
    l.on_load_failed = [this](std::string_view label, const shell::LoadFailure& failure) {
      events.push_back(std::string(label) + " failed " + std::string(failure.address.href()));
      // The whole failure is kept beside its one-line form, because the line carries just the
      // label and address while tests also check kind, HTTP status and message.
      failures.push_back(failure);
    };
    l.on_web_content_ended = [this](shell::WebContentEnd how) {
      // Crashed and ExceededMemory are tested by name and whatever remains reads as "ended by us",
      // so a further enumerator would show up under that text until it gets a branch here.
      events.push_back(how == shell::WebContentEnd::Crashed          ? "ended crashed"
                       : how == shell::WebContentEnd::ExceededMemory ? "ended memory"
                                                                     : "ended by us");
    };
    l.on_responsiveness_changed = [this](std::string_view label, shell::Responsiveness state) {
      events.push_back(std::string(label) + (state == shell::Responsiveness::Responsive
                                                 ? " responsive"
                                                 : " unresponsive"));
    };
    l.on_network_changed = [this](shell::NetworkAvailability state) {
      events.push_back(state == shell::NetworkAvailability::Available ? "network available"
                                                                      : "network unavailable");
    };
    return l;
  }
};

// One window's binding over doubles, reporting to `heard` (and its own hook to `hooked`).
struct Bound {
  // Member order matters: members are destroyed in reverse, so `binding`, declared last, goes
  // first and gives back its references while the environment, controller and listener still
  // exist.
  FakeEnvironment environment;
  FakeController controller;
  Heard heard;
  // A member and not a temporary, because the binding is given its address. A test can therefore
  // replace a callback after attaching and the binding will call the new one.
  shell::WindowEventListener listener = heard.listener();
  std::vector<std::string> hooked;
  // The binding hands ends of the content to this callback and not to the listener. Turning them
  // into a listener event is the shell's part, which is why tests on a bare binding find ends here
  // and none in `heard.events`.
  std::vector<shell::WebContentEnd> ends;
  int pages_finished = 0;  // as the shell hears of them
  int browser_exits = 0;
  shell::WindowSettings settings;
  std::unique_ptr<WebViewBinding> binding;

  // Attaches at once, so by the time a test body starts the first load has already been asked for.
  // gtest's ASSERT macros return from the function and cannot be used in a constructor; a failed
  // attach is therefore recorded with EXPECT and leaves `binding` null.
  Bound() {
    settings.label = "main";
    settings.address = page_utf8;
    settings.on_navigation = [](const url::Url& address, shell::Initiator) {
      return address.href().find("blocked") != std::string_view::npos
                 ? shell::NavigationDecision::Cancel
                 : shell::NavigationDecision::Allow;
    };
    // The window's own page hook, recorded apart from the listener so that tests can check that
    // both are told of the same starts and finishes.
    settings.on_page_load = [this](shell::PageLoadKind kind, const url::Url& address) {
      hooked.push_back(
          std::string(kind == shell::PageLoadKind::Started ? "started " : "finished ") +
          std::string(address.href()));
    };
    auto attached = WebViewBinding::attach(
        ComPtr<ICoreWebView2Environment>(&environment),
        ComPtr<ICoreWebView2Controller>(&controller), settings, settings.address, DevTools::Off,
        WebViewReports{&listener, [this](shell::WebContentEnd how) { ends.push_back(how); },
                       [this] { ++pages_finished; }, [this] { ++browser_exits; }, {}});
    EXPECT_TRUE(attached.has_value()) << (attached ? "" : attached.error().message);
    if (attached) binding = std::move(*attached);
  }
  testing::FakeWebView& webview() { return controller.webview; }
};

// ---- failed loads -----------------------------------------------------------------------

struct FailureCase {
  const char* name;
  NavigationResult result;
  // With no kind the expected events are just the start and the finish, and the remaining fields
  // of the row are not looked at.
  std::optional<shell::LoadFailureKind> kind;  // nothing: no failure is reported
  int http_status = 0;
};

// Holds no state of its own; it ties the parameter type to the suite so that each row of the table
// runs as a separate test with a fresh Bound.
class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

// Runs one navigation to its end and builds the expected events from the row. For
// "not_found_on_success" that is started, failed, finished, with one failure of kind HttpStatus
// and status 404; for "status_399_is_no_failure" it is started, finished. The finish comes in both
// cases, and after the failure, so a listener can still put a substitute in place before the load
// counts as finished.
TEST_P(LoadFailures, TopLevelFailureIsReportedWithItsKindThenTheLoadFinishes) {
  const auto& c = GetParam();
  Bound bound;
  ASSERT_TRUE(bound.webview().start_navigation(page).handled);
  ASSERT_TRUE(bound.webview().complete_navigation(c.result));
  std::vector<std::string> expected = {"main started " + std::string(page_utf8)};
  if (c.kind) expected.push_back("main failed " + std::string(page_utf8));
  // Nobody put a substitute in its place: the page (the runtime's or the service's) is there.
  expected.push_back("main finished " + std::string(page_utf8));
  EXPECT_EQ(bound.heard.events, expected);
  EXPECT_EQ(bound.pages_finished, 1);
  // Nothing more to check without a failure: the comparison of the events above has already shown
  // that no "failed" line was heard.
  if (!c.kind) return;
  ASSERT_EQ(bound.heard.failures.size(), 1u);
  const auto& failure = bound.heard.failures[0];
  EXPECT_EQ(failure.kind, *c.kind);
  EXPECT_EQ(failure.http_status, c.http_status);
  // The wording is left open; a row fixes the kind and the status, and the message just has to say
  // something.
  EXPECT_FALSE(failure.message.empty());
}

NavigationResult failed(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  return NavigationResult::failed(status);
}
// A default result is a success without an HTTP status. It is const, so `with_http_status` and
// `of` cannot change it, and the rows and tests that derive results from it do not affect one
// another.
const NavigationResult succeeded;

using enum shell::LoadFailureKind;
// Fixes how the runtime's statuses fold into the shell's kinds. An HTTP status of 400 or more
// makes a failure even of a navigation that succeeded (400 fails, 399 does not), and it outranks
// the web error: UNKNOWN with 503 is HttpStatus, not Other. A status of 0 counts as none, so
// CANNOT_CONNECT with 0 stays NoConnection. The names become part of the test names, so they must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WebErrorStatus, LoadFailures,
    ::testing::Values(
        FailureCase{"cannot_connect", failed(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT),
                    NoConnection},
        FailureCase{"server_unreachable", failed(COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE),
                    NoConnection},
        FailureCase{"connection_aborted", failed(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED),
                    NoConnection},
        FailureCase{"connection_reset", failed(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET),
                    NoConnection},
        FailureCase{"disconnected", failed(COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED),
                    NoConnection},
        FailureCase{"proxy_credentials",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED),
                    NoConnection},
        FailureCase{"host_name_not_resolved",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED), NameNotResolved},
        FailureCase{"timeout", failed(COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT), TimedOut},
        FailureCase{"certificate_name",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT),
                    Tls},
        FailureCase{"certificate_expired",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED), Tls},
        FailureCase{"client_certificate",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS), Tls},
        FailureCase{"certificate_revoked",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED), Tls},
        FailureCase{"certificate_invalid",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID), Tls},
        FailureCase{"operation_canceled", failed(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED),
                    Cancelled},
        FailureCase{"unknown", failed(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN), Other},
        FailureCase{"invalid_response",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE),
                    Other},
        FailureCase{"redirect_failed", failed(COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED),
                    Other},
        FailureCase{"unexpected", failed(COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR), Other},
        FailureCase{"credentials",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED),
                    Other},
        // The status code comes from the event's second interface, where the runtime has it.
        FailureCase{"gateway_status_on_failure",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN).with_http_status(503), HttpStatus,
                    503},
        FailureCase{"not_found_on_success", succeeded.with_http_status(404), HttpStatus, 404},
        FailureCase{"status_400", succeeded.with_http_status(400), HttpStatus, 400},
        FailureCase{"status_399_is_no_failure", succeeded.with_http_status(399), std::nullopt},
        FailureCase{"ok", succeeded.with_http_status(200), std::nullopt},
        FailureCase{"ok_without_status", succeeded, std::nullopt},
        FailureCase{"no_status_with_the_failure",
                    failed(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT).with_http_status(0),
                    NoConnection}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook's Cancel keeps the start from being reported, to the listener and to the window's hook
// alike. The runtime still completes the cancelled navigation with OPERATION_CANCELED, which comes
// out as a failure, but with no finish after it because no page took its place.
TEST(WebViewPageLife, NavigationCancelledByTheHookReportsNeitherStartNorFinish) {
  Bound bound;
  const auto blocked = bound.webview().start_navigation(L"https://localhost:47443/blocked");
  ASSERT_TRUE(blocked.cancelled);
  ASSERT_TRUE(bound.webview().complete_navigation(
      failed(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)));
  EXPECT_EQ(bound.heard.events,
            std::vector<std::string>{"main failed https://localhost:47443/blocked"});
  EXPECT_TRUE(bound.hooked.empty());
}

// Completions are matched to navigations by id. The first one completes after the second has
// started, yet its failure must carry address /a, and it must not finish, since /b is what the
// window is now loading. Compare the "operation_canceled" row above, where nothing replaced the
// load and a finish does follow.
TEST(WebViewPageLife, ReplacedNavigationFinishesNothingAndTheNewOneFinishes) {
  Bound bound;
  const auto first = bound.webview().start_navigation(L"https://localhost:47443/a");
  const auto second = bound.webview().start_navigation(L"https://localhost:47443/b");
  // `of(first.id)` makes this the completion of the older navigation although the newer one is
  // already under way.
  ASSERT_TRUE(bound.webview().complete_navigation(
      failed(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED).of(first.id)));
  ASSERT_TRUE(bound.webview().complete_navigation(succeeded.of(second.id)));
  EXPECT_EQ(bound.heard.events, (std::vector<std::string>{
                                    "main started https://localhost:47443/a",
                                    "main started https://localhost:47443/b",
                                    "main failed https://localhost:47443/a",
                                    "main finished https://localhost:47443/b",
                                }));
  EXPECT_EQ(bound.hooked, (std::vector<std::string>{"started https://localhost:47443/a",
                                                    "started https://localhost:47443/b",
                                                    "finished https://localhost:47443/b"}));
}

// ---- substitute pages ---------------------------------------------------------------------

TEST(WebViewPageLife, SubstitutePageAndTheLoadItReplacesAreNoPageEvents) {
  Bound bound;
  auto& webview = bound.webview();
  // What recovery does: the failure shows a substitute at once, from inside the report.
  bound.listener.on_load_failed = [&](std::string_view, const shell::LoadFailure& failure) {
    // Takes the place of the callback made by Heard, so this line has no label and
    // `heard.failures` stays empty in this test. The binding sees the change because it reads the
    // listener through a pointer.
    bound.heard.events.push_back("failed " + std::string(failure.address.href()));
    EXPECT_TRUE(
        bound.binding->show_substitute_page("<p>offline</p>", std::string(failure.address.href())));
  };
  webview.start_navigation(page);
  // The failure is reported from inside this call and the substitute is shown before the report
  // returns. The binding must notice that afterwards and leave out the finish which would
  // otherwise follow the failure.
  ASSERT_TRUE(webview.complete_navigation(failed(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT)));
  // Shown exactly once, and in the wide form that the runtime takes.
  ASSERT_EQ(webview.strings_shown, std::vector<std::wstring>{L"<p>offline</p>"});
  // The load the substitute replaces completes late; then the substitute starts and completes.
  ASSERT_TRUE(
      webview.complete_navigation(failed(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)));
  // Content given to the webview as a string is navigated to as about:blank. The binding has to
  // recognise that navigation as its own substitute, or the listener would hear of a page the
  // window never meant to show.
  const auto substitute = webview.start_navigation(L"about:blank");
  EXPECT_FALSE(substitute.cancelled);  // not the hook's to decide
  ASSERT_TRUE(webview.complete_navigation(succeeded.of(substitute.id)));
  EXPECT_EQ(bound.heard.events, (std::vector<std::string>{"main started " + std::string(page_utf8),
                                                          "failed " + std::string(page_utf8)}));
  // The window's hook is spared as well: it hears of the first start and of nothing that belongs
  // to the substitute.
  EXPECT_EQ(bound.hooked, std::vector<std::string>{"started " + std::string(page_utf8)});
  // The window keeps the address it was meant to show.
  EXPECT_EQ(bound.binding->source().value(), page_utf8);
  // Still zero after three completions: the failed load, the replaced load and the substitute.
  EXPECT_EQ(bound.pages_finished, 0);

  // "Try again" on the substitute: an ordinary navigation, reported again.
  bound.heard.events.clear();
  // An ordinary start ends the substitute's special treatment, so this load reports both its start
  // and its finish and counts as a finished page.
  webview.start_navigation(page);
  ASSERT_TRUE(webview.complete_navigation());
  EXPECT_EQ(bound.heard.events,
            (std::vector<std::string>{"main started " + std::string(page_utf8),
                                      "main finished " + std::string(page_utf8)}));
  EXPECT_EQ(bound.pages_finished, 1);
}

// What the load watchdog hears: each load asked for, each response that replaces the page,
// never the substitute's; and the stop it may ask for.
TEST(WebViewPageLife, LoadsAreReportedAskedForAndCommittedButNotSubstitutes) {
  Bound bound;
  auto& webview = bound.webview();
  const std::string next = "https://localhost:47443/next";
  // Reported by attaching, before the fake webview has started anything. A load counts as
  // requested when the binding asks for it, so the start_navigation below adds no second
  // "requested".
  EXPECT_EQ(bound.heard.progress,
            std::vector<std::string>{"main requested " + std::string(page_utf8)});
  webview.start_navigation(page);
  // The arrival of content is what produces "committed"; the start and the completion around it
  // add nothing to the progress.
  ASSERT_TRUE(webview.load_content());
  ASSERT_TRUE(webview.complete_navigation());
  ASSERT_TRUE(bound.binding->navigate(next));
  webview.start_navigation(L"https://localhost:47443/next");
  // The stop must reach the webview, and the stopped load must leave no "committed" behind.
  ASSERT_TRUE(bound.binding->stop());
  EXPECT_EQ(webview.stops, 1);
  ASSERT_TRUE(bound.binding->show_substitute_page("<p>offline</p>", next));
  const auto substitute = webview.start_navigation(L"about:blank");
  // The same call that committed the first page is silent here, because the content belongs to the
  // substitute.
  ASSERT_TRUE(webview.load_content());
  ASSERT_TRUE(webview.complete_navigation(succeeded.of(substitute.id)));
  // In numbers: two loads asked for, one committed. The stopped load to /next and the substitute
  // account for the missing lines.
  EXPECT_EQ(bound.heard.progress,
            (std::vector<std::string>{"main requested " + std::string(page_utf8),
                                      "main committed " + std::string(page_utf8),
                                      "main requested " + next}));
}

// While a substitute stands, source() answers with the address given along with it. The
// application's navigate() must drop both that address and the expectation of a substitute at
// once. No about:blank navigation ever starts here, so a binding that waited for one would take
// the start of /next for the substitute and report nothing.
TEST(WebViewPageLife, ApplicationNavigationEndsTheKeptAddress) {
  Bound bound;
  auto& webview = bound.webview();
  ASSERT_TRUE(
      bound.binding->show_substitute_page("<p>offline</p>", "https://localhost:47443/kept"));
  EXPECT_EQ(bound.binding->source().value(), "https://localhost:47443/kept");
  ASSERT_TRUE(bound.binding->navigate("https://localhost:47443/next"));
  EXPECT_EQ(bound.binding->source().value(), "https://localhost:47443/next");  // the runtime's
  // The substitute no longer stands: what starts now is an ordinary navigation.
  webview.start_navigation(L"https://localhost:47443/next");
  ASSERT_TRUE(webview.complete_navigation());
  EXPECT_EQ(bound.heard.events,
            (std::vector<std::string>{"main started https://localhost:47443/next",
                                      "main finished https://localhost:47443/next"}));
}

// ---- process failures ---------------------------------------------------------------------

struct ProcessCase {
  const char* name;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  // Nothing means the event is raised without a reason, in which case the kind alone decides.
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
  // What reaches the shell's callback, as opposed to `events`, which is what the binding tells the
  // listener directly. An end appears here and a hang appears there.
  std::vector<shell::WebContentEnd> ends;
  std::vector<std::string> events;
};

// Carries the row and nothing else; every kind of failure meets a newly attached binding.
class ProcessFailures : public ::testing::TestWithParam<ProcessCase> {};

// Checks each row twice: through the binding's event handler, and through read_process_failure,
// the function that turns kind and reason into a meaning. The two must agree, so a change to the
// mapping has to show in both.
TEST_P(ProcessFailures, EndsAndHangsOfThePageAreReportedAndNothingElse) {
  const auto& c = GetParam();
  Bound bound;
  // The handler runs (a round trip) whatever the kind; only some kinds report.
  ASSERT_TRUE(bound.webview().fail_process(c.kind, c.reason));
  EXPECT_EQ(bound.ends, c.ends);
  EXPECT_EQ(bound.heard.events, c.events);
  // The exit of the browser process is counted in addition to the end of the content, as the
  // "browser_exited" row shows with one of each. The shell has to tell it from a renderer's exit,
  // because new webviews are needed after it.
  EXPECT_EQ(bound.browser_exits,
            c.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? 1 : 0);
  // The pure reading says the same.
  const auto reading = read_process_failure(c.kind, c.reason);
  EXPECT_EQ(reading.meaning == ProcessFailureMeaning::ContentEnded, !c.ends.empty());
  // `end` has a meaning just when the reading says that content ended, so it is compared in those
  // rows alone.
  if (!c.ends.empty()) {
    EXPECT_EQ(reading.end, c.ends[0]);
  }
}

using enum shell::WebContentEnd;
// OUT_OF_MEMORY is the one reason that changes the outcome, for the renderer and the browser
// process alike. TERMINATED stays Crashed at this level: a binding cannot know who ended the
// process, and the shell decides whether the end was the application's. The exit of a subframe,
// GPU, utility, sandbox helper or unknown process leaves the page in place, so those rows expect
// silence.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessFailures,
    ::testing::Values(ProcessCase{"browser_exited",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                  std::nullopt,
                                  {Crashed},
                                  {}},
                      ProcessCase{"render_exited",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                  std::nullopt,
                                  {Crashed},
                                  {}},
                      ProcessCase{"render_crashed",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
                                  {Crashed},
                                  {}},
                      ProcessCase{"render_terminated",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED,
                                  {Crashed},
                                  {}},
                      ProcessCase{"render_out_of_memory",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
                                  {ExceededMemory},
                                  {}},
                      ProcessCase{"browser_out_of_memory",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
                                  {ExceededMemory},
                                  {}},
                      ProcessCase{"render_unresponsive",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                  std::nullopt,
                                  {},
                                  {"main unresponsive"}},
                      ProcessCase{"subframe_process",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
                                  {},
                                  {}},
                      ProcessCase{"gpu_process",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                                  std::nullopt,
                                  {},
                                  {}},
                      ProcessCase{"utility_process",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
                                  std::nullopt,
                                  {},
                                  {}},
                      ProcessCase{"sandbox_helper",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED,
                                  std::nullopt,
                                  {},
                                  {}},
                      ProcessCase{"unknown_process",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED,
                                  std::nullopt,
                                  {},
                                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the binding's memory of a hang. Five unresponsive events are raised and three are
// reported: the first of the loop's three, the one after the completed load, and the one after the
// renderer's exit. Without that memory the listener would hear of the same hang again and again.
TEST(WebViewPageLife, OneReportPerHangAndALoadedPageAnswersAgain) {
  Bound bound;
  auto& webview = bound.webview();
  // The runtime repeats the event every few seconds while the hang lasts.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  webview.start_navigation(page);
  // Completing a load proves that the page answers, so "responsive" is reported here, after the
  // start and before the finish. The start alone does not clear the hang.
  ASSERT_TRUE(webview.complete_navigation());
  ASSERT_TRUE(webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  // An end clears the hang: the next one is reported as new.
  ASSERT_TRUE(webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  ASSERT_TRUE(webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  // The renderer's exit forgets the hang without a "responsive" line, since nothing answered;
  // hence two "unresponsive" lines in a row at the end.
  EXPECT_EQ(bound.heard.events, (std::vector<std::string>{
                                    "main unresponsive",
                                    "main started " + std::string(page_utf8),
                                    "main responsive",
                                    "main finished " + std::string(page_utf8),
                                    "main unresponsive",
                                    "main unresponsive",
                                }));
  EXPECT_EQ(bound.ends, std::vector<shell::WebContentEnd>{Crashed});
}

// ---- the network watch --------------------------------------------------------------------

TEST(NetworkWatch, ReportsOnTheLoopOnlyChangesOfAvailability) {
  using enum shell::NetworkAvailability;
  struct Case {
    const char* name;
    shell::NetworkAvailability at_start;
    std::vector<shell::NetworkAvailability> after_each_notification;
    std::vector<shell::NetworkAvailability> reported;
  };
  // The state at the start is what later looks are compared with, and it is not reported itself.
  // In "lost_and_back" the looks see unavailable, unavailable, available: the first and third
  // differ from the state before and are reported, the second is dropped. In "starts_offline" just
  // the second look brings a change.
  const Case cases[] = {
      {"nothing_changes", Available, {Available, Available}, {}},
      {"lost_and_back", Available, {Unavailable, Unavailable, Available}, {Unavailable, Available}},
      {"starts_offline", Unavailable, {Unavailable, Available, Available}, {Available}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::NetworkAvailability now = c.at_start;
    // Stands in for the message loop: the watch posts its work here and the test decides when it
    // runs. Like `now` and `reported`, it is captured by reference and declared before the watch,
    // so it outlives it.
    std::vector<std::function<void()>> loop;
    std::vector<shell::NetworkAvailability> reported;
    auto watch = NetworkWatch::start(
        [&now] { return now; },
        [&loop](std::function<void()> task) -> Status {
          loop.push_back(std::move(task));
          return {};
        },
        [&reported](shell::NetworkAvailability state) { reported.push_back(state); });
    ASSERT_TRUE(watch.has_value()) << watch.error().message;
    for (auto state : c.after_each_notification) {
      // The notification carries no state of its own; the watch asks the function it was started
      // with, so the new value has to be in place before it is told.
      now = state;
      (*watch)->system_changed();
      ASSERT_EQ(loop.size(), 1u);  // the look happens on the loop, not in the notification
      // Moved out before the list is cleared, as clearing would destroy the task, and run with the
      // list empty so that the next round again finds exactly one.
      auto task = std::move(loop.back());
      loop.clear();
      task();
    }
    EXPECT_EQ(reported, c.reported);
    // A look still queued when the watch goes does nothing.
    now = now == Available ? Unavailable : Available;
    (*watch)->system_changed();
    // The availability was flipped just before, so a look that still took effect would add a
    // report. Destroying the watch with its task queued must leave the task harmless to run, not
    // merely late.
    watch->reset();
    ASSERT_EQ(loop.size(), 1u);
    loop[0]();
    EXPECT_EQ(reported, c.reported);
  }
}

// ---- through the shell --------------------------------------------------------------------

void pump_messages() {
  MSG message;
  // Empties the queue without waiting, including messages posted while others are dispatched. The
  // shell posts its reports to this thread, so they are delivered inside this loop and nowhere
  // between the calls of a test.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Two hidden windows, "main" and "capture", each on its own controller double.
void create_main_and_capture(Win32WindowShell& shell, FakeEnvironment& environment,
                             FakeController (&controllers)[2]) {
  const char* labels[2] = {"main", "capture"};
  for (int i = 0; i < 2; ++i) {
    // Set anew before each window, because the environment hands out the controller it holds at
    // the moment of creation. This is what ties index 0 to "main" and index 1 to "capture".
    environment.controller = &controllers[i];
    shell::WindowSettings settings;
    settings.label = labels[i];
    settings.address = page_utf8;
    settings.visible = false;
    // An ASSERT leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(shell.create_window(settings).has_value()) << labels[i];
  }
}

// Takes two windows through a failed load, a shared renderer's end, a hang, a second end and a
// network change, and compares the whole sequence at the end. Page events carry the label of the
// window they came from, while an end of the content belongs to both windows and is told once.
TEST(Win32WindowShellPageLife, WindowsReportUnderTheirLabelsAndOneEndIsReportedOnce) {
  // The doubles outlive the shell, which gives back what it holds of them when it goes.
  Heard heard;
  FakeEnvironment environment;
  FakeController controllers[2];
  shell::NetworkAvailability network = shell::NetworkAvailability::Available;
  // Captured by reference, so the test can change the network later by assigning to the variable.
  auto shell = Win32WindowShell::create(DevTools::Off, [&network] { return network; });
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  (*shell)->set_event_listener(heard.listener());
  (*shell)->set_environment(ComPtr<ICoreWebView2Environment>(&environment));
  ASSERT_NO_FATAL_FAILURE(create_main_and_capture(**shell, environment, controllers));
  ASSERT_EQ(environment.controller_parents.size(), 2u);

  controllers[1].webview.start_navigation(page);
  // No substitute is shown from inside the report, so "finished" follows "failed" here. The
  // substitute comes afterwards and adds no event.
  ASSERT_TRUE(controllers[1].webview.complete_navigation(
      failed(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED)));
  ASSERT_TRUE(
      (*shell)->show_substitute_page("capture", "<p>offline</p>", url::parse(page_utf8).value()));
  EXPECT_EQ((*shell)->current_address("capture").value().href(), page_utf8);

  // The render process both pages share ends: each webview hears of it, one report is made.
  for (auto& controller : controllers)
    ASSERT_TRUE(
        controller.webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  // Both webviews have raised their event by now and the loop has not run since, so the two must
  // fold into a single "ended crashed".
  pump_messages();
  ASSERT_TRUE(controllers[1].webview.fail_process(
      COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  // A runtime without a process list (no ICoreWebView2Environment8): refused, not pretended.
  EXPECT_FALSE((*shell)->end_web_content("main").has_value());
  // A later end is a new one (after the browser process the webviews are gone: see
  // BrowserProcessExit).
  ASSERT_TRUE(
      controllers[0].webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                          COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY));
  // The loop ran between the two ends, so this one is separate from the earlier end and gets its
  // own line, "ended memory" because of its reason.
  pump_messages();

  // The system tells of a change of the network.
  ASSERT_NE((*shell)->network_watch(), nullptr);
  // Changed before the watch is told; the look itself happens in the pump that follows.
  network = shell::NetworkAvailability::Unavailable;
  (*shell)->network_watch()->system_changed();
  pump_messages();

  EXPECT_EQ(heard.events, (std::vector<std::string>{
                              "capture started " + std::string(page_utf8),
                              "capture failed " + std::string(page_utf8),
                              "capture finished " + std::string(page_utf8),
                              "ended crashed",
                              "capture unresponsive",
                              "ended memory",
                              "network unavailable",
                          }));
  ASSERT_EQ(heard.failures.size(), 1u);
  EXPECT_EQ(heard.failures[0].kind, shell::LoadFailureKind::NameNotResolved);
  shell->reset();
}

// ---- the order of the first loads ----------------------------------------------------------

std::wstring widened(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A first load the shell holds back, as the binding carries it out: it starts when let, once
// the init script is in place, and an application navigation or a substitute page replaces it.
TEST(WebViewPageLife, HeldFirstLoadStartsWhenLetAndTheScriptIsInPlace) {
  struct Case {
    const char* name;
    bool script;
    // Words separated by spaces and carried out from left to right; a word the loop does not know
    // fails the test.
    const char* steps;  // "let", "scripts" (the runtime adds them), "navigate", "substitute"
    std::vector<std::wstring> navigations;
    std::vector<std::string> progress;
  };
  const std::string requested = "capture requested " + std::string(page_utf8);
  const std::string next = "https://localhost:47443/next";
  // The load needs both permission and the script, in either order: "let scripts" and "scripts
  // let" end alike, and "scripts" alone loads nothing. A repeated "let" starts nothing more. A
  // navigation made while the load is held takes its place, so the one navigation is /next and the
  // held address is not requested. A substitute drops the held load altogether, leaving no
  // navigation and no progress even after "let scripts".
  const Case cases[] = {
      {"without_script", false, "let let", {page}, {requested}},
      {"script_first", true, "scripts let let", {page}, {requested}},
      {"let_first", true, "let scripts", {page}, {requested}},
      {"script_but_not_let", true, "scripts", {}, {}},
      {"navigated_while_held", false, "navigate let", {widened(next)}, {"capture requested " + next}},
      {"navigated_before_the_script", true, "navigate let scripts", {widened(next)},
       {"capture requested " + next}},
      {"substitute_while_held", true, "substitute let scripts", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment environment;
    FakeController controller;
    Heard heard;
    const shell::WindowEventListener listener = heard.listener();
    shell::WindowSettings settings;
    settings.label = "capture";
    settings.address = page_utf8;
    // What the script does is of no interest; having one makes the binding wait for the runtime to
    // confirm it, which the double does in complete_scripts().
    if (c.script) settings.top_frame_init_script = "1;";
    WebViewReports reports;
    reports.listener = &listener;
    auto binding = WebViewBinding::attach(
        ComPtr<ICoreWebView2Environment>(&environment),
        ComPtr<ICoreWebView2Controller>(&controller), settings, settings.address, DevTools::Off,
        std::move(reports), FirstLoad::Held);
    ASSERT_TRUE(binding.has_value()) << binding.error().message;
    auto& webview = controller.webview;
    // Wired, and the window has its address, but nothing loads yet.
    EXPECT_GT(webview.handler_count(), 0u);
    // The address comes from the settings here, as the webview has not navigated anywhere.
    EXPECT_EQ((*binding)->source().value(), page_utf8);
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
      if (step == "let") {
        EXPECT_TRUE((*binding)->start_first_load().has_value());
      } else if (step == "scripts") {
        webview.complete_scripts();
      } else if (step == "navigate") {
        EXPECT_TRUE((*binding)->navigate(next).has_value());
      } else if (step == "substitute") {
        EXPECT_TRUE((*binding)->show_substitute_page("<p>offline</p>", page_utf8).has_value());
      } else {
        ADD_FAILURE() << "unknown step " << step;
      }
    }
    // Compared after the last step, so a row fixes what was loaded and how often, not which step
    // set it off.
    EXPECT_EQ(webview.navigations, c.navigations);
    EXPECT_EQ(heard.progress, c.progress);
    binding->reset();
  }
}

// What lets the capture window's first load go while the main window's first service page loads.
enum class Release { MainLoads, MainFails, CaptureShown, CaptureNavigated, MainDestroyed, TimeLimit };

// `capture_loads` is the address of the window's first navigation, which differs from the one it
// was created with when the application navigates it while it waits.
struct FirstLoadCase {
  const char* name;
  Release release;
  const char* capture_loads;  // the capture window's first navigation
};

// gtest finds this by the type of its argument and prints the row's name on a failure in place of
// the bytes of the struct.
void PrintTo(const FirstLoadCase& c, std::ostream* out) { *out << c.name; }

class FirstLoads : public ::testing::TestWithParam<FirstLoadCase> {};

// The first window loads at once while the second is created and wired but held back. The test
// performs one release, then expects exactly one navigation of the second window, and afterwards
// loads the first page again to see that the release does not happen twice.
TEST_P(FirstLoads, OtherWindowsFirstLoadsWaitForTheFirstServicePage) {
  const auto& c = GetParam();
  Heard heard;
  FakeEnvironment environment;
  FakeController controllers[2];
  auto shell =
      Win32WindowShell::create(DevTools::Off, [] { return shell::NetworkAvailability::Available; });
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  (*shell)->set_event_listener(heard.listener());
  (*shell)->set_environment(ComPtr<ICoreWebView2Environment>(&environment));
  ASSERT_NO_FATAL_FAILURE(create_main_and_capture(**shell, environment, controllers));
  auto& main = controllers[0].webview;
  auto& capture = controllers[1].webview;
  // Both webviews are made and wired; only the first service page loads.
  ASSERT_EQ(environment.controller_parents.size(), 2u);
  EXPECT_GT(capture.handler_count(), 0u);
  EXPECT_EQ(main.navigations, std::vector<std::wstring>{page});
  EXPECT_TRUE(capture.navigations.empty());
  // Nothing is reported as requested for the waiting window; otherwise a watchdog would be timing
  // a load that has not begun.
  EXPECT_EQ(heard.progress, std::vector<std::string>{"main requested " + std::string(page_utf8)});
  // The waiting window has its address all the same.
  EXPECT_EQ((*shell)->current_address("capture").value().href(), page_utf8);

  switch (c.release) {
    case Release::MainLoads:
      main.start_navigation(page);
      ASSERT_TRUE(main.complete_navigation());
      break;
    case Release::MainFails:
      main.start_navigation(page);
      // A failure settles the first page as well as a success does, so the other windows are not
      // left waiting for a service that is down.
      ASSERT_TRUE(main.complete_navigation(failed(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT)));
      break;
    case Release::CaptureShown:
      // Showing the window is enough by itself, with no event from the main window's page.
      ASSERT_TRUE((*shell)->show("capture").has_value());
      break;
    case Release::CaptureNavigated:
      // The navigation replaces the held load instead of following it: the single navigation
      // expected below is /next, and the original address is not loaded first.
      ASSERT_TRUE((*shell)
                      ->navigate("capture", url::parse("https://localhost:47443/next").value())
                      .has_value());
      break;
    case Release::MainDestroyed:
      // With the first window gone there is no page left to wait for, so its destruction has to
      // let the others go.
      ASSERT_TRUE((*shell)->destroy_window("main").has_value());
      break;
    case Release::TimeLimit: {
      // Nothing settles the first page: the shell's timer lets the others go.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (capture.navigations.empty() && std::chrono::steady_clock::now() < deadline) {
        // Wakes for a message or after 100 milliseconds, whichever comes first, so the loop does
        // not spin; the pump then dispatches the timer message when it is due.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pump_messages();
      }
      break;
    }
  }
  EXPECT_EQ(capture.navigations, std::vector<std::wstring>{widened(c.capture_loads)});
  // Asked for when it starts, not before: the load watchdog times it from there.
  ASSERT_FALSE(heard.progress.empty());
  EXPECT_EQ(heard.progress.back(), "capture requested " + std::string(c.capture_loads));
  // Once only: a later load of the first page starts nothing more.
  if (c.release != Release::MainDestroyed) {
    main.start_navigation(page);
    ASSERT_TRUE(main.complete_navigation());
  }
  EXPECT_EQ(capture.navigations.size(), 1u);
  shell->reset();
}

// One row for each way of letting the load go. The expected address is the window's own except
// after a navigation, where it is the new one.
INSTANTIATE_TEST_SUITE_P(
    Releases, FirstLoads,
    ::testing::Values(FirstLoadCase{"first_page_loads", Release::MainLoads, page_utf8},
                      FirstLoadCase{"first_page_fails", Release::MainFails, page_utf8},
                      FirstLoadCase{"window_shown", Release::CaptureShown, page_utf8},
                      FirstLoadCase{"window_navigated", Release::CaptureNavigated,
                                    "https://localhost:47443/next"},
                      FirstLoadCase{"first_window_destroyed", Release::MainDestroyed, page_utf8},
                      FirstLoadCase{"time_limit", Release::TimeLimit, page_utf8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ending the web content -----------------------------------------------------------------

using testing::RuntimeProcess;

// How the runtime tells the webviews of the renderers' end.
enum class Arrival {
  Nothing,             // nothing was ended
  BothInOneTurn,       // each webview's ProcessFailed before the loop's next task
  OneTurnEach,         // the second webview's only after the report was delivered
  FirstOnlyThenLoads,  // only "main" was served by an ended renderer; "capture" loads a page
};

// A row gives the runtime's process list, which ids refuse to end, what the call should return and
// attempt, how the ends then arrive, and the events heard in total.
struct EndCase {
  const char* name;
  std::optional<std::vector<RuntimeProcess>> processes;  // nothing: no process list
  std::set<DWORD> refused;                               // ids the system will not end
  bool succeeds;
  std::vector<DWORD> asked;  // ids the shell tried to end, in order
  Arrival arrival;
  std::vector<std::string> events;  // including a later crash of the capture window's renderer
};

// Shows a failing row by its name instead of a dump of its bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class EndingWebContent : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndingWebContent, RenderersAreEndedAndTheirEndIsReportedOnceAsTheApplications) {
  const auto& c = GetParam();
  Heard heard;
  FakeEnvironment environment;
  environment.processes = c.processes;
  FakeController controllers[2];
  std::vector<DWORD> asked;
  auto shell = Win32WindowShell::create(
      DevTools::Off, [] { return shell::NetworkAvailability::Available; },
      [&](DWORD id) -> Status {
        // Recorded before the refusal is decided, so the list holds attempts and not successes:
        // with 22 refused it still reads 21, 22.
        asked.push_back(id);
        if (c.refused.contains(id)) return fail("access denied");
        return {};
      });
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  (*shell)->set_event_listener(heard.listener());
  (*shell)->set_environment(ComPtr<ICoreWebView2Environment>(&environment));
  ASSERT_NO_FATAL_FAILURE(create_main_and_capture(**shell, environment, controllers));

  // Succeeds when at least one renderer was ended. One refusal of two is still a success; two
  // refusals, no renderer in the list and no list at all are failures and must carry a message.
  const auto ended = (*shell)->end_web_content("main");
  EXPECT_EQ(ended.has_value(), c.succeeds) << (ended ? "" : ended.error().message);
  if (!ended) {
    EXPECT_FALSE(ended.error().message.empty());
  }
  // Renderers alone are tried, in the order of the process list. Ending the browser process would
  // take the webviews themselves away.
  EXPECT_EQ(asked, c.asked);

  // Raises the exit with the reason TERMINATED, which a binding alone reads as a crash; the shell
  // must turn it into the application's end. An ASSERT in here leaves just the lambda.
  auto renderer_ended = [&](int i) {
    ASSERT_TRUE(
        controllers[i].webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                            COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED));
  };
  switch (c.arrival) {
    case Arrival::Nothing:
      break;
    case Arrival::BothInOneTurn:
      renderer_ended(0);
      renderer_ended(1);
      pump_messages();
      break;
    case Arrival::OneTurnEach:
      renderer_ended(0);
      pump_messages();
      // Arrives after "ended by us" has been delivered, and must still be taken as part of that
      // end. Forgetting the request along with the first report would make this one a crash.
      renderer_ended(1);
      pump_messages();
      break;
    case Arrival::FirstOnlyThenLoads:
      renderer_ended(0);
      pump_messages();
      // A page that loads shows that the capture window's renderer was not among those ended, so
      // the shell must stop expecting its exit. The crash below is then reported for what it is.
      controllers[1].webview.start_navigation(page);
      ASSERT_TRUE(controllers[1].webview.complete_navigation());
      break;
  }
  // A crash of the capture window's renderer afterwards is an end of its own: the
  // application's end no longer absorbs it.
  ASSERT_TRUE(
      controllers[1].webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                          COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED));
  pump_messages();
  // Where the call failed nothing may be left expecting an end: those rows contain the crash
  // alone, under its own name.
  EXPECT_EQ(heard.events, c.events);
  shell->reset();
}

constexpr RuntimeProcess browser{10, COREWEBVIEW2_PROCESS_KIND_BROWSER};
constexpr RuntimeProcess renderer_a{21, COREWEBVIEW2_PROCESS_KIND_RENDERER};
constexpr RuntimeProcess renderer_b{22, COREWEBVIEW2_PROCESS_KIND_RENDERER};
constexpr RuntimeProcess gpu{30, COREWEBVIEW2_PROCESS_KIND_GPU};
constexpr RuntimeProcess utility{40, COREWEBVIEW2_PROCESS_KIND_UTILITY};
constexpr RuntimeProcess sandbox_helper{50, COREWEBVIEW2_PROCESS_KIND_SANDBOX_HELPER};
// The two renderers stand apart with other kinds between them, so picking the first match, or
// stopping at the first process of another kind, would not give 21, 22.
const std::vector<RuntimeProcess> every_kind = {browser, renderer_a, gpu,
                                                utility, renderer_b, sandbox_helper};
// The events of the capture window's page load, used in the one row where it loads again between
// the two ends.
const std::string loaded = "capture started " + std::string(page_utf8);
const std::string finished = "capture finished " + std::string(page_utf8);

// In "window_of_a_renderer_not_ended_loads_again" the list has one renderer, 21. Its exit gives
// "ended by us", the capture window then starts and finishes a page, and the later exit gives
// "ended crashed". The rows without a list and without a renderer expect the same failure and an
// empty list of attempts, so nothing is tried blindly.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndingWebContent,
    ::testing::Values(
        EndCase{"renderers_report_in_one_turn",
                every_kind,
                {},
                true,
                {21, 22},
                Arrival::BothInOneTurn,
                {"ended by us", "ended crashed"}},
        EndCase{"renderers_report_in_turns",
                every_kind,
                {},
                true,
                {21, 22},
                Arrival::OneTurnEach,
                {"ended by us", "ended crashed"}},
        EndCase{"window_of_a_renderer_not_ended_loads_again",
                std::vector<RuntimeProcess>{browser, renderer_a, gpu},
                {},
                true,
                {21},
                Arrival::FirstOnlyThenLoads,
                {"ended by us", loaded, finished, "ended crashed"}},
        EndCase{"one_renderer_refused",
                every_kind,
                {22},
                true,
                {21, 22},
                Arrival::BothInOneTurn,
                {"ended by us", "ended crashed"}},
        EndCase{"every_renderer_refused",
                every_kind,
                {21, 22},
                false,
                {21, 22},
                Arrival::Nothing,
                {"ended crashed"}},
        EndCase{"no_renderer_running",
                std::vector<RuntimeProcess>{browser, gpu, utility},
                {},
                false,
                {},
                Arrival::Nothing,
                {"ended crashed"}},
        EndCase{
            "no_process_list", std::nullopt, {}, false, {}, Arrival::Nothing, {"ended crashed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The other tests replace the ending of a process; this one runs the real function on a real child
// process and then on the two ids it must refuse.
TEST(EndProcess, EndsAProcessAndRefusesNoneAndItself) {
  // A real process, started suspended so that nothing of it runs before it is ended.
  const std::wstring program = (testing::test_program_directory() / "win32_test_helper.exe");
  // A string of its own, not const, since CreateProcessW may write to the command line it is
  // given. The quotes keep a path with spaces in one piece.
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &started));
  // CreateProcessW returns two handles that the caller must close; both are owned from here on, so
  // a later ASSERT that returns early does not leak them.
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  const auto ended = end_process(started.dwProcessId);
  EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().message);
  // Exit code 2 differs from the 1 expected below, so this cleanup cannot be mistaken for the work
  // of end_process.
  if (!ended) TerminateProcess(process.get(), 2);  // leave nothing running
  // Termination finishes some time after it is asked for; waiting for the process makes sure the
  // code read next is its exit code and not STILL_ACTIVE.
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 1u);

  // Both ids must come back as errors. Were the second one carried out, the test program would end
  // itself in the middle of the run. DWORD{0} gives both elements of the list the same type.
  for (DWORD id : {DWORD{0}, GetCurrentProcessId()}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(end_process(id).has_value());
  }
}

// ---- the browser process exits ----------------------------------------------------------------

enum class Source { NewEnvironment, Fails, None };

// The name labels the test; the source decides whether a new environment can be had after the
// exit.
struct RenewCase {
  const char* name;
  Source source;
};

// Keeps failure output to the row's name.
void PrintTo(const RenewCase& c, std::ostream* out) { *out << c.name; }

class BrowserProcessExit : public ::testing::TestWithParam<RenewCase> {};

// Ends the browser process under two windows that have both left their first address, and checks
// that one end is reported, one new environment is asked for, and the old webviews are closed.
// With a new environment each window comes back at its last address; without one it keeps that
// address until a webview exists.
TEST_P(BrowserProcessExit, WindowsGetNewWebviewsAtTheirAddressesFromANewEnvironment) {
  const auto& c = GetParam();
  Heard heard;
  FakeEnvironment first;
  FakeEnvironment second;
  FakeController before[2];
  FakeController after[2];
  // Handed out in the order in which controllers are asked for. Which window asks first is left
  // open, so the checks below find the owner by the parent window.
  second.next_controllers = {&after[0], &after[1]};
  int sources_asked = 0;
  auto shell =
      Win32WindowShell::create(DevTools::Off, [] { return shell::NetworkAvailability::Available; });
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  (*shell)->set_event_listener(heard.listener());
  // With Source::None the shell is given no source at all, which must leave the windows without
  // webviews but otherwise in order.
  if (c.source != Source::None) {
    (*shell)->set_environment_source([&](Win32WindowShell::EnvironmentDone done) -> Status {
      ++sources_asked;
      // Fails is refused on the first request. In the other case the second request is refused
      // too, so that the further exit at the end of the test can be counted without a third set of
      // doubles.
      if (c.source == Source::Fails || sources_asked > 1) return fail("no runtime");
      // Called from inside the source, before it returns; the shell must cope with the new
      // environment arriving that early.
      done(ComPtr<ICoreWebView2Environment>(&second));
      return {};
    });
  }
  (*shell)->set_environment(ComPtr<ICoreWebView2Environment>(&first));
  ASSERT_NO_FATAL_FAILURE(create_main_and_capture(**shell, first, before));
  // The main window has moved on to another page; the capture window shows a substitute.
  before[0].webview.start_navigation(L"https://localhost:47443/tasks");
  ASSERT_TRUE(before[0].webview.complete_navigation());
  ASSERT_TRUE((*shell)->show_substitute_page("capture", "<p>offline</p>",
                                             url::parse("https://localhost:47443/kept").value()));

  for (auto& controller : before)
    ASSERT_TRUE(
        controller.webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  pump_messages();

  // Both webviews told of the same exit, yet there is one end, and the substitute in the capture
  // window left no event.
  EXPECT_EQ(heard.events, (std::vector<std::string>{"main started https://localhost:47443/tasks",
                                                    "main finished https://localhost:47443/tasks",
                                                    "ended crashed"}));
  // Two webviews reported the exit, but they share one environment, so the source is asked once.
  EXPECT_EQ(sources_asked, c.source == Source::None ? 0 : 1);
  // The old webviews are gone and everything of them given back.
  for (auto& controller : before) {
    EXPECT_TRUE(controller.closed);
    // The double's own reference is the one left. A higher count would mean that a handler,
    // binding or window still holds on to the dead webview.
    EXPECT_EQ(controller.references.load(), 1u);
  }
  EXPECT_EQ(first.references.load(), 1u);
  // Each window keeps the address it meant to show, with or without a webview.
  EXPECT_EQ((*shell)->current_address("main").value().href(), "https://localhost:47443/tasks");
  EXPECT_EQ((*shell)->current_address("capture").value().href(), "https://localhost:47443/kept");

  if (c.source == Source::NewEnvironment) {
    ASSERT_EQ(second.controller_parents.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      // Decides which window this controller belongs to; both orders are accepted, and the next
      // check makes sure it is one of the two.
      const bool main = second.controller_parents[i] == (*shell)->window_of("main");
      EXPECT_TRUE(main || second.controller_parents[i] == (*shell)->window_of("capture"));
      // The single navigation goes to the address the window was meant to show: /tasks, not the
      // page it was created with, and /kept, not the substitute. Neither new webview has completed
      // a load, so neither waited for the other as first loads do.
      EXPECT_EQ(after[i].webview.navigations,
                std::vector<std::wstring>{main ? L"https://localhost:47443/tasks"
                                               : L"https://localhost:47443/kept"});
      // The same settings as the first webview: the page-to-host channel closed.
      EXPECT_EQ(after[i].webview.settings.values.at("IsWebMessageEnabled"), FALSE);
    }
    // Recovery's reload reaches the new webview.
    ASSERT_TRUE((*shell)->navigate("main", url::parse("https://localhost:47443/home").value()));
    // The index is worked out from the parent, as either double may have gone to the main window.
    const int main_index = second.controller_parents[0] == (*shell)->window_of("main") ? 0 : 1;
    EXPECT_EQ(after[main_index].webview.navigations.back(), L"https://localhost:47443/home");
    // A later exit of the new browser process is renewed again.
    ASSERT_TRUE(
        after[0].webview.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    pump_messages();
    // The count rises to 2 although the request is refused: what matters is that the new browser
    // process is watched like the first.
    EXPECT_EQ(sources_asked, 2);
  } else {
    EXPECT_TRUE(second.controller_parents.empty());
    // Without a webview the address waits for one.
    EXPECT_TRUE((*shell)->navigate("main", url::parse("https://localhost:47443/home").value()));
    // The navigation is accepted without a webview and replaces the kept address, /tasks, with
    // /home.
    EXPECT_EQ((*shell)->current_address("main").value().href(), "https://localhost:47443/home");
  }
  shell->reset();
}

// The three outcomes of asking for a new environment; the last two must leave the windows in the
// same state.
INSTANTIATE_TEST_SUITE_P(Sources, BrowserProcessExit,
                         ::testing::Values(RenewCase{"new_environment", Source::NewEnvironment},
                                           RenewCase{"source_fails", Source::Fails},
                                           RenewCase{"no_source", Source::None}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::win32
