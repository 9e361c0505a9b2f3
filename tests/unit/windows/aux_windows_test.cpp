// The quick capture, task preview, notification and quick composer windows and the
// focus-loss rule.
#include <gtest/gtest.h>

#include <optional>

#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "core/catalog.h"
#include "core/marker_script.h"
#include "fake_shell.h"
#include "windows/aux_windows.h"

namespace quorvel {
namespace {

using shell::MouseInput;
using shell::NavigationDecision;
using testing::expand;
using testing::FakeApp;
using testing::Op;
using testing::parse_url;

// The form a task id must have: lower-case hexadecimal in groups of 8-4-4-4-12. The preview cases
// below cut, lengthen or upper-case it to get ids that must be refused.
constexpr const char* kTaskId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// ---------------------------------------------------------------- window settings

struct BuildCase {
  // Also the key under which the fake shell holds the window, the argument of marker_script_for
  // and the name of the test instance.
  const char* label;
  Status (*build)(AppContext&);
  // Only the path: the test puts {S} in front and lets expand fill it in.
  const char* page;
  MessageKey title;
  shell::LogicalSize size;
  // Of the three windows only notify is built visible, and it is also the one that cannot take the
  // focus. Capture and preview stay hidden until they are toggled.
  bool visible;
  bool focusable;
  friend void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.label; }
};

class BuildWindowTest : public ::testing::TestWithParam<BuildCase> {};

// The table holds what differs between the three windows. All that is compared with a literal here
// is common to them: no frame, no shadow, fixed size, on top, on every workspace and out of the
// taskbar.
TEST_P(BuildWindowTest, EverySettingOfTheTable) {
  const BuildCase& c = GetParam();
  FakeApp app;
  ASSERT_TRUE(c.build(app.context));
  const auto& s = app.shell.window(c.label).settings;
  EXPECT_EQ(s.label, c.label);
  EXPECT_EQ(s.source, shell::ContentSource::Remote);
  EXPECT_EQ(s.address, expand(std::string("{S}") + c.page));
  EXPECT_EQ(s.title, localized_text(app.system, c.title));
  EXPECT_EQ(s.inner_size.width, c.size.width);
  EXPECT_EQ(s.inner_size.height, c.size.height);
  EXPECT_FALSE(s.min_inner_size);
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.minimizable);
  EXPECT_FALSE(s.maximizable);
  EXPECT_TRUE(s.closable);
  EXPECT_FALSE(s.decorated);
  EXPECT_FALSE(s.shadow);
  EXPECT_EQ(s.visible, c.visible);
  EXPECT_TRUE(s.transparent);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.visible_on_all_workspaces);
  EXPECT_TRUE(s.skip_taskbar);
  EXPECT_EQ(s.focusable, c.focusable);
  // Centered is only where creation puts the window. The builder then places it by itself, which
  // the position check at the end confirms.
  EXPECT_EQ(s.position, shell::InitialPosition::Centered);
  EXPECT_EQ(s.top_frame_init_script, marker_script_for(c.label));
  EXPECT_TRUE(s.on_navigation);
  EXPECT_TRUE(s.on_new_window);
  EXPECT_FALSE(s.on_page_load);
  // Placed on the pointer's monitor right after creation.
  EXPECT_TRUE(app.shell.window(c.label).position);
}

// The builder hands the shell's error back unchanged. The log lines expected further down, such as
// "failed to build quick capture window", come from the callers that build on demand.
TEST_P(BuildWindowTest, CreationFailureIsReturned) {
  FakeApp app;
  app.shell.fail(Op::CreateWindow, "no display");
  auto built = GetParam().build(app.context);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no display");
}

INSTANTIATE_TEST_SUITE_P(Windows, BuildWindowTest,
                         ::testing::Values(BuildCase{"capture",
                                                     build_capture_window,
                                                     "/desktop/quick-capture",
                                                     MessageKey::AddTask,
                                                     {540, 132},
                                                     false,
                                                     true},
                                           BuildCase{"preview",
                                                     build_preview_window,
                                                     "/desktop/task-preview",
                                                     MessageKey::ViewNow,
                                                     {540, 340},
                                                     false,
                                                     true},
                                           BuildCase{"notify",
                                                     build_notify_window,
                                                     "/desktop/notify",
                                                     MessageKey::Notifications,
                                                     {380, 116},
                                                     true,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The overlay sits 12 from the right and bottom edges of the work area: x = 1920 - 380 - 12 = 1528
// and y = 1040 - 116 - 12 = 912.
TEST(BuildWindow, NotifyStartsClickThroughAndPlacedBottomRight) {
  FakeApp app;
  ASSERT_TRUE(build_notify_window(app.context));
  const auto& w = app.shell.window("notify");
  EXPECT_EQ(w.mouse_input, MouseInput::PassThrough);
  ASSERT_TRUE(w.position);
  EXPECT_EQ(w.position->x, 1920 - 380 - 12);
  EXPECT_EQ(w.position->y, 1040 - 116 - 12);
  // Clicks pass through before the window is placed, and size and scale are read before the
  // position is set from them. There is no show call, since the window is created visible.
  EXPECT_EQ(app.shell.calls_for("notify"),
            (std::vector<std::string>{"create_window", "set_mouse_input", "outer_size",
                                      "scale_factor", "set_outer_position"}));
}

// Two policies side by side. Capture lets its own origin open a window and hands a subdomain of
// the service to the system's launcher while denying the window. Preview and notify deny
// everything, even their own origin.
TEST(BuildWindow, NewWindowHooks) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  ASSERT_TRUE(build_notify_window(app.context));
  const std::string same = expand("{S}/x");
  const std::string sub = "https://docs." + expand("{H}") + "/";
  EXPECT_EQ(app.shell.request_new_window("capture", same), shell::NewWindowDecision::Allow);
  EXPECT_EQ(app.shell.request_new_window("capture", sub), shell::NewWindowDecision::Deny);
  EXPECT_EQ(app.uri_launcher.launched, std::vector<std::string>{sub});
  EXPECT_EQ(app.shell.request_new_window("preview", same), shell::NewWindowDecision::Deny);
  EXPECT_EQ(app.shell.request_new_window("notify", "https://example.com/"),
            shell::NewWindowDecision::Deny);
  // The single launch is still the one from capture; a refusal by preview or notify must not turn
  // into a launch.
  EXPECT_EQ(app.uri_launcher.launched.size(), 1u) << "deny-all opens nothing";
}

// ---------------------------------------------------------------- capture signals

struct CaptureSignalCase {
  std::string href;
  NavigationDecision decision;
  // Whether the address made the window hide. It is separate from the decision because about:blank
  // is cancelled too, yet hides nothing.
  bool hides;
  friend void PrintTo(const CaptureSignalCase& c, std::ostream* os) { *os << c.href; }
};

class CaptureSignalTest : public ::testing::TestWithParam<CaptureSignalCase> {};

// Sends one address through the window's navigation hook, as if its page had gone there, and looks
// at both the answer and the side effect.
TEST_P(CaptureSignalTest, Decides) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  // The window is built hidden, so it is made visible by hand; otherwise a hide could not be told
  // from no action.
  app.shell.window("capture").visible = true;
  const auto& c = GetParam();
  EXPECT_EQ(app.shell.request_navigation("capture", expand(c.href)), c.decision);
  EXPECT_EQ(app.shell.window("capture").visible, !c.hides);
  EXPECT_TRUE(app.uri_launcher.launched.empty());
}

// A signal needs the exact page path and exactly one parameter with a known value, compared after
// percent-decoding: "desktop%2Dcapture=dismiss" counts. Another case, an extra parameter on either
// side, a fragment, user info, a trailing slash or another host makes it an ordinary address. That
// then goes to the general policy, so it may load but does not hide the window.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CaptureSignalTest,
    ::testing::Values(
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop-capture=created",
                          NavigationDecision::Cancel, true},
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop-capture=dismiss",
                          NavigationDecision::Cancel, true},
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop%2Dcapture=dismiss",
                          NavigationDecision::Cancel, true},
        // Not signals: the general navigation policy lets them load.
        CaptureSignalCase{"{S}/desktop/quick-capture", NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture?", NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop-capture=Dismiss",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop-capture=created&x=1",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture?x=1&desktop-capture=created",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture?desktop-capture=created#f",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"https://u@" + std::string(build::service_origin).substr(8) +
                              "/desktop/quick-capture?desktop-capture=created",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"{S}/desktop/quick-capture/?desktop-capture=created",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"https://example.com/desktop/quick-capture?desktop-capture=created",
                          NavigationDecision::Allow, false},
        CaptureSignalCase{"about:blank", NavigationDecision::Cancel, false}));

// ---------------------------------------------------------------- preview signals

struct PreviewSignalCase {
  std::string href;
  NavigationDecision decision;
  bool hides;
  // 340 is the compact height the window is built with and 420 the expanded one. The "compact" row
  // starts from 340 already, so it shows only that the height stays.
  double height_after;      // inner height of "preview" afterwards
  std::string main_loaded;  // address navigated in "main", "" for none
  bool main_shown;
  friend void PrintTo(const PreviewSignalCase& c, std::ostream* os) { *os << c.href; }
};

class PreviewSignalTest : public ::testing::TestWithParam<PreviewSignalCase> {};

// Checks the answer together with all three effects a preview signal can have: hiding, resizing
// and sending the main window somewhere. A refused address must leave every one of them untouched.
TEST_P(PreviewSignalTest, Decides) {
  FakeApp app;
  ASSERT_TRUE(build_preview_window(app.context));
  app.shell.window("preview").visible = true;
  // Main starts hidden and on a foreign host, so that open-main has to load {S}/me and show it.
  app.add_window("main", "https://example.com/elsewhere");
  const auto& c = GetParam();
  EXPECT_EQ(app.shell.request_navigation("preview", expand(c.href)), c.decision);
  EXPECT_EQ(app.shell.window("preview").visible, !c.hides);
  EXPECT_EQ(app.shell.window("preview").inner_size.height, c.height_after);
  // Expanding changes the height alone; the width stays 540 in every row.
  EXPECT_EQ(app.shell.window("preview").inner_size.width, 540);
  const auto& main = app.shell.window("main");
  if (c.main_loaded.empty()) {
    EXPECT_TRUE(main.navigations.empty());
  } else {
    EXPECT_EQ(main.navigations, std::vector<std::string>{expand(c.main_loaded)});
  }
  EXPECT_EQ(main.visible, c.main_shown);
  EXPECT_TRUE(app.uri_launcher.launched.empty());
}

const std::string kPreviewPage = "{S}/desktop/task-preview";

// Unlike capture, preview cancels whatever is not its bare page, even "?" or a fragment on it. An
// open-task signal needs desktop-preview first, task second and nothing after. With a valid id it
// hides the preview and loads {S}/me/tasks?d= plus the id in main. An id in upper case, one
// character short or one too long is cancelled without effect.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PreviewSignalTest,
    ::testing::Values(
        PreviewSignalCase{kPreviewPage + "?desktop-preview=dismiss", NavigationDecision::Cancel,
                          true, 340, "", false},
        // open-main sends a main window on another host home.
        PreviewSignalCase{kPreviewPage + "?desktop-preview=open-main", NavigationDecision::Cancel,
                          true, 340, "{S}/me", true},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=expanded", NavigationDecision::Cancel,
                          false, 420, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=compact", NavigationDecision::Cancel,
                          false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=open-task&task=" + kTaskId,
                          NavigationDecision::Cancel, true, 340,
                          std::string("{S}/me/tasks?d=") + kTaskId, true},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=unknown", NavigationDecision::Cancel,
                          false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=open-task&task=" +
                              std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                          NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{
            kPreviewPage + "?task=" + std::string(kTaskId) + "&desktop-preview=open-task",
            NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=open-task&task=" + kTaskId + "&x=1",
                          NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{
            kPreviewPage + "?desktop-preview=open-task&task=" + std::string(kTaskId).substr(1),
            NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=open-task&task=" + kTaskId + "0",
                          NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=dismiss&desktop-preview=dismiss",
                          NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?desktop-preview=dismiss#x", NavigationDecision::Cancel,
                          false, 340, "", false},
        // Only the bare page itself loads.
        PreviewSignalCase{kPreviewPage, NavigationDecision::Allow, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "?", NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{kPreviewPage + "#top", NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{"{S}/me", NavigationDecision::Cancel, false, 340, "", false},
        PreviewSignalCase{"https://example.com/", NavigationDecision::Cancel, false, 340, "",
                          false},
        PreviewSignalCase{"mailto:a@example.com", NavigationDecision::Cancel, false, 340, "",
                          false}));

// Only the shape counts, so the all-zero id passes. Each refused string breaks it in one way:
// upper case, a "g" that is no hexadecimal digit, a hyphen one place too far right though the
// length is still 36, one character missing, one too many, braces, and nothing at all.
TEST(TaskId, LowerCaseUuidOnly) {
  EXPECT_TRUE(is_task_id(kTaskId));
  EXPECT_TRUE(is_task_id("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(is_task_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_FALSE(is_task_id("0f8fad5b-d9cb-469f-a165-70867728950g"));
  EXPECT_FALSE(is_task_id("0f8fad5bd-9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(is_task_id("0f8fad5b-d9cb-469f-a165-70867728950"));
  EXPECT_FALSE(is_task_id("0f8fad5b-d9cb-469f-a165-70867728950ee"));
  EXPECT_FALSE(is_task_id("{0f8fad5b-d9cb-469f-a165-70867728950}"));
  EXPECT_FALSE(is_task_id(""));
}

// ---------------------------------------------------------------- notify signals

struct NotifySignalCase {
  std::string href;
  NavigationDecision decision;
  // PassThrough after a dismiss or an accepted open, because the overlay is then done. A refused
  // signal leaves Receive as it was.
  MouseInput mouse_after;  // starting from Receive ("shown, active")
  std::string main_loaded;
  friend void PrintTo(const NotifySignalCase& c, std::ostream* os) { *os << c.href; }
};

class NotifySignalTest : public ::testing::TestWithParam<NotifySignalCase> {};

TEST_P(NotifySignalTest, Decides) {
  FakeApp app;
  ASSERT_TRUE(build_notify_window(app.context));
  // The window is built with PassThrough, so Receive is set by hand. Only then can a row show that
  // a refused signal did not end the overlay.
  app.shell.window("notify").mouse_input = MouseInput::Receive;
  app.add_window("main", expand("{S}/me"));
  const auto& c = GetParam();
  EXPECT_EQ(app.shell.request_navigation("notify", expand(c.href)), c.decision);
  EXPECT_EQ(app.shell.window("notify").mouse_input, c.mouse_after);
  const auto& main = app.shell.window("main");
  if (c.main_loaded.empty()) {
    EXPECT_TRUE(main.navigations.empty());
  } else {
    // An accepted href is loaded in main, which must also be visible afterwards: a click on a
    // notification has to lead somewhere the user can see.
    EXPECT_EQ(main.navigations, std::vector<std::string>{expand(c.main_loaded)});
    EXPECT_TRUE(main.visible);
  }
  EXPECT_TRUE(app.uri_launcher.launched.empty());
}

const std::string kNotifyPage = "{S}/desktop/notify";

// The href is decoded first and then judged: "%2Fme%2Ftasks" becomes "/me/tasks", and "%23"
// becomes the "#" of a fragment. It must start with a single slash. "//evil.example" names another
// host, and so does "/\evil.example", since URL parsers read the backslash as a slash for web
// addresses. A control character such as %07, a swapped parameter order or an extra parameter also
// refuses the signal.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NotifySignalTest,
    ::testing::Values(
        NotifySignalCase{kNotifyPage + "?desktop-notify=dismiss", NavigationDecision::Cancel,
                         MouseInput::PassThrough, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=show", NavigationDecision::Cancel,
                         MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=%2Fme%2Ftasks",
                         NavigationDecision::Cancel, MouseInput::PassThrough, "{S}/me/tasks"},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=/me/tasks?d=1%23x",
                         NavigationDecision::Cancel, MouseInput::PassThrough, "{S}/me/tasks?d=1#x"},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=//evil.example",
                         NavigationDecision::Cancel, MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=/%5Cevil.example",
                         NavigationDecision::Cancel, MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=me", NavigationDecision::Cancel,
                         MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=/a%07b",
                         NavigationDecision::Cancel, MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?href=/me&desktop-notify=open", NavigationDecision::Cancel,
                         MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=open&href=/me&x=1",
                         NavigationDecision::Cancel, MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?desktop-notify=Show", NavigationDecision::Cancel,
                         MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage, NavigationDecision::Allow, MouseInput::Receive, ""},
        NotifySignalCase{kNotifyPage + "?", NavigationDecision::Cancel, MouseInput::Receive, ""},
        NotifySignalCase{"https://example.com/", NavigationDecision::Cancel, MouseInput::Receive,
                         ""}));

// The second monitor lies to the left of the first, so its coordinates are negative. The pointer
// at x = -100 is on it, and the overlay must follow to that monitor without taking the focus from
// main.
TEST(NotifySignal, ShowPlacesOnPointerMonitorWithoutFocus) {
  FakeApp app;
  app.shell.monitors.push_back({shell::WorkArea{-1920, 0, 1920, 1080}, 1.0});
  ASSERT_TRUE(build_notify_window(app.context));
  app.add_window("main", expand("{S}/me"), true);
  app.shell.window("main").focused = true;
  app.shell.cursor = shell::PhysicalPosition{-100, 100};
  // Drops the calls made while building, so that the list below holds only what the signal caused.
  app.shell.calls.clear();
  EXPECT_EQ(app.shell.request_navigation("notify", expand(kNotifyPage + "?desktop-notify=show")),
            NavigationDecision::Cancel);
  // Show comes last, when mouse input, accessibility and position are already settled, so the
  // overlay does not appear in its old place first. There is no set_focus in the list.
  EXPECT_EQ(app.shell.calls_for("notify"),
            (std::vector<std::string>{"set_mouse_input", "set_accessible_presence", "outer_size",
                                      "scale_factor", "set_outer_position", "show"}));
  // On that monitor x = -1920 + 1920 - 380 - 12 = -392 and y = 1080 - 116 - 12 = 952. The
  // monitor's own origin has to be part of the sum.
  EXPECT_EQ(app.shell.window("notify").position->x, -1920 + 1920 - 380 - 12);
  EXPECT_EQ(app.shell.window("notify").position->y, 1080 - 116 - 12);
  EXPECT_TRUE(app.shell.window("main").focused);
}

// The overlay is a notification to assistive technologies, in their tree only while its
// page takes the mouse: built empty, in on "show", out again on "dismiss" and on "open".
TEST(NotifySignal, InTheAccessibilityTreeOnlyWhileItShowsSomething) {
  using shell::AccessiblePresence;
  FakeApp app;
  app.add_window("main", expand("{S}/me"));
  ASSERT_TRUE(build_notify_window(app.context));
  const auto& notify = app.shell.window("notify");
  EXPECT_EQ(notify.settings.accessible_role, shell::AccessibleRole::Notification);
  EXPECT_EQ(notify.presence, AccessiblePresence::Absent);
  struct Step {
    std::string query;
    AccessiblePresence after;
  };
  // The steps run on one window, each starting from what the previous one left. That is why a show
  // stands before the refused signals: they must find the overlay present and keep it so. The
  // repeated show checks that a second one changes nothing.
  for (const Step& step :
       {Step{"?desktop-notify=show", AccessiblePresence::Present},
        Step{"?desktop-notify=show", AccessiblePresence::Present},
        Step{"?desktop-notify=dismiss", AccessiblePresence::Absent},
        Step{"?desktop-notify=show", AccessiblePresence::Present},
        Step{"?desktop-notify=open&href=/me", AccessiblePresence::Absent},
        Step{"?desktop-notify=show", AccessiblePresence::Present},
        // Refused signals change nothing.
        Step{"?desktop-notify=open&href=//evil.example", AccessiblePresence::Present},
        Step{"?desktop-notify=Dismiss", AccessiblePresence::Present}}) {
    app.shell.request_navigation("notify", expand(kNotifyPage + step.query));
    EXPECT_EQ(app.shell.window("notify").presence, step.after) << step.query;
  }
}

// Accessibility is an extra here: if it cannot be changed, that is logged and the overlay still
// takes the mouse and is shown.
TEST(NotifySignal, APresenceThatCannotChangeIsLoggedAndTheSignalStillActs) {
  FakeApp app;
  ASSERT_TRUE(build_notify_window(app.context));
  app.shell.fail(Op::SetAccessiblePresence, "no tree");
  testing::StderrCapture capture;
  app.shell.request_navigation("notify", expand(kNotifyPage + "?desktop-notify=show"));
  // The whole captured output is compared, so any further message would fail the test as well.
  EXPECT_EQ(capture.take(),
            "[quorvel] failed to change the notify window's accessibility: no tree\n");
  EXPECT_EQ(app.shell.window("notify").mouse_input, MouseInput::Receive);
  EXPECT_TRUE(app.shell.window("notify").visible);
}

// Where the desktop would list a mapped overlay as an ordinary window, it is mapped only while
// it shows something; elsewhere it stays mapped and lets clicks through.
TEST(NotifySignal, MappedOnlyWhileShownWhereTheDesktopWouldListIt) {
  const struct {
    // True where the desktop keeps overlays out of its window lists. The overlay can then stay
    // mapped all the time, and dismiss only makes it let clicks through.
    bool kept_out;
    const char* signal;
    bool visible_after;
  } cases[] = {
      {true, "", true},
      {true, "?desktop-notify=show", true},
      {true, "?desktop-notify=dismiss", true},
      {true, "?desktop-notify=open&href=%2Fme", true},
      {false, "", false},
      {false, "?desktop-notify=show", true},
      {false, "?desktop-notify=dismiss", false},
      {false, "?desktop-notify=open&href=%2Fme", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept_out ? "kept out: " : "listed: ") + c.signal);
    FakeApp app;
    // Must be set before the window is built, because the builder already decides the initial
    // visibility by it.
    app.shell.overlays_out_of_window_lists = c.kept_out;
    app.add_window("main", expand("{S}/me"));
    ASSERT_TRUE(build_notify_window(app.context));
    EXPECT_EQ(app.shell.window("notify").visible, c.kept_out) << "built";
    // An empty signal stands for the state right after building, with nothing sent.
    if (*c.signal != '\0') {
      // Shown first, so that what the signal leaves is its own doing.
      if (std::string(c.signal) != "?desktop-notify=show")
        app.shell.request_navigation("notify", expand(kNotifyPage + "?desktop-notify=show"));
      EXPECT_EQ(app.shell.request_navigation("notify", expand(kNotifyPage + c.signal)),
                NavigationDecision::Cancel);
    }
    EXPECT_EQ(app.shell.window("notify").visible, c.visible_after);
    // All rows but the two that send show end with clicks passing through. This matters most where
    // the window stays mapped: an idle overlay that took the mouse would block whatever lies
    // beneath it.
    if (!c.visible_after || std::string(c.signal).find("show") == std::string::npos) {
      EXPECT_EQ(app.shell.window("notify").mouse_input, MouseInput::PassThrough);
    }
  }
}

// The signal can arrive when its window no longer exists. Show then builds a new one, and if that
// fails it logs the reason and still cancels the navigation.
TEST(NotifySignal, ShowRebuildsMissingWindowAndLogsFailure) {
  FakeApp app;
  ASSERT_TRUE(build_notify_window(app.context));
  // A copy, since erasing the window below destroys the settings that hold the hook. It is then
  // called directly, there being no window left to send the request through.
  auto hook = app.shell.window("notify").settings.on_navigation;
  app.shell.windows.erase("notify");
  app.shell.fail(Op::CreateWindow, "out of memory");
  testing::StderrCapture capture;
  EXPECT_EQ(hook(parse_url(expand(kNotifyPage + "?desktop-notify=show")), shell::Initiator::Page),
            NavigationDecision::Cancel);
  EXPECT_EQ(capture.take(), "[quorvel] failed to build notify window: out of memory\n");
  app.shell.clear_failures();
  EXPECT_EQ(hook(parse_url(expand(kNotifyPage + "?desktop-notify=show")), shell::Initiator::Page),
            NavigationDecision::Cancel);
  ASSERT_TRUE(app.shell.has_window("notify"));
  // A new overlay starts with PassThrough, so Receive shows that the signal went on after building
  // and did not stop at the rebuilt window.
  EXPECT_EQ(app.shell.window("notify").mouse_input, MouseInput::Receive);
}

// ---------------------------------------------------------------- toggles

TEST(CaptureToggle, ShowsPlacedAndFocusedThenHides) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  app.shell.window("preview").visible = true;
  app.shell.calls.clear();
  toggle_capture_window(app.context);
  // The order matters: the preview goes away first, since the two panels are not shown together,
  // then the window is placed, and only after that shown, restored and focused. Placing it after
  // show would make it jump before the user's eyes.
  EXPECT_EQ(app.shell.calls,
            (std::vector<std::string>{"is_visible:capture", "hide:preview", "cursor_position",
                                      "monitor_at", "outer_size:capture", "scale_factor:capture",
                                      "set_outer_position:capture", "show:capture",
                                      "unminimize:capture", "set_focus:capture"}));
  EXPECT_TRUE(app.shell.window("capture").focused);
  EXPECT_FALSE(app.shell.window("preview").visible);
  // The panel stands 24 above the bottom of the work area: 1040 - 132 - 24 = 884.
  EXPECT_EQ(app.shell.window("capture").position->y, 1040 - 132 - 24);

  app.shell.calls.clear();
  toggle_capture_window(app.context);
  // The second toggle only asks whether the window is visible and hides it; it neither places it
  // nor touches the preview.
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"is_visible:capture", "hide:capture"}));
}

// Each step is tried whatever became of the one before. The window is visible, but as that cannot
// be read, the toggle takes the showing path and reaches set_focus despite four failing
// operations, without logging any of them.
TEST(CaptureToggle, FailingStepsAreDiscarded) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  app.shell.window("capture").visible = true;
  app.shell.fail(Op::IsVisible);  // counts as not visible
  app.shell.fail(Op::Show);
  app.shell.fail(Op::Unminimize);
  app.shell.fail(Op::CursorPosition);
  testing::StderrCapture capture;
  toggle_capture_window(app.context);
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(app.shell.calls_for("capture").back(), "set_focus");
}

// The toggle builds the window when there is none. A failed attempt leaves nothing behind, so the
// next toggle simply tries again and then shows and focuses the new window.
TEST(CaptureToggle, BuildsMissingWindowOrLogs) {
  FakeApp app;
  app.shell.fail(Op::CreateWindow, "no display");
  testing::StderrCapture capture;
  toggle_capture_window(app.context);
  EXPECT_EQ(capture.take(), "[quorvel] failed to build quick capture window: no display\n");
  EXPECT_FALSE(app.shell.has_window("capture"));
  app.shell.clear_failures();
  toggle_capture_window(app.context);
  ASSERT_TRUE(app.shell.has_window("capture"));
  EXPECT_TRUE(app.shell.window("capture").visible);
  EXPECT_TRUE(app.shell.window("capture").focused);
}

// The preview always opens compact, whatever size it was left in. As with capture, showing one
// panel hides the other.
TEST(PreviewToggle, ShowsCompactPlacedForThatSizeThenHides) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  app.shell.window("capture").visible = true;
  app.shell.window("preview").inner_size = {540, 420};  // left expanded last time
  app.shell.calls.clear();
  toggle_preview_window(app.context);
  // The size is set before outer_size is read, so the placement is worked out for the compact
  // window and not for the 420 it was left at.
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{
                                 "is_visible:preview", "hide:capture", "set_inner_size:preview",
                                 "cursor_position", "monitor_at", "outer_size:preview",
                                 "scale_factor:preview", "set_outer_position:preview",
                                 "show:preview", "unminimize:preview", "set_focus:preview"}));
  EXPECT_EQ(app.shell.window("preview").inner_size.height, 340);
  // Centred across the work area, x = (1920 - 540) / 2 = 690, and 80 from the top, so a later
  // expansion grows downwards.
  EXPECT_EQ(app.shell.window("preview").position->x, (1920 - 540) / 2);
  EXPECT_EQ(app.shell.window("preview").position->y, 80);
  EXPECT_FALSE(app.shell.window("capture").visible);

  app.shell.calls.clear();
  toggle_preview_window(app.context);
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"is_visible:preview", "hide:preview"}));
}

TEST(PreviewToggle, BuildFailureIsLogged) {
  FakeApp app;
  app.shell.fail(Op::CreateWindow, "no display");
  testing::StderrCapture capture;
  toggle_preview_window(app.context);
  EXPECT_EQ(capture.take(), "[quorvel] failed to build task preview window: no display\n");
}

// Gaining the focus does nothing for either panel. Losing it hides capture and preview, while
// main, quick and notify stay even though they get the same notice.
TEST(FocusLoss, HidesOnlyCaptureAndPreviewOnLoss) {
  FakeApp app;
  for (const char* label : {"capture", "preview", "main", "quick", "notify"}) {
    app.add_window(label, {}, true);
  }
  apply_focus_loss_rule(app.context, "capture", true);
  apply_focus_loss_rule(app.context, "preview", true);
  EXPECT_TRUE(app.shell.calls.empty());
  for (const char* label : {"capture", "preview", "main", "quick", "notify"}) {
    apply_focus_loss_rule(app.context, label, false);
  }
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"hide:capture", "hide:preview"}));
}

// A dialog of the window's own takes the focus: the window stays until the dialog is gone.
TEST(FocusLoss, ADialogOfTheWindowsOwnIsNoLoss) {
  struct Step {
    const char* what;
    std::string label;
    // Decides what the step does: with a value it reports a dialog opening or closing, without one
    // it reports a focus loss.
    std::optional<shell::OwnDialog> dialog;  // else a focus loss of `label`
    std::vector<std::string> calls;          // what the step asks of the shell
  };
  using shell::OwnDialog;
  // One sequence on one app, so the order of the rows matters. Open dialogs are counted per
  // window: after two openings and one closing capture is still held, and only the second closing
  // frees it. Closing itself hides nothing; the next loss does. A surplus closing must not push
  // the count below zero, and a dialog of main does not hold capture.
  const std::vector<Step> steps = {
      {"capture's chooser opens", "capture", OwnDialog::Opened, {}},
      {"the focus goes to it", "capture", std::nullopt, {}},
      {"preview has no dialog", "preview", std::nullopt, {"hide:preview"}},
      {"a second dialog of capture", "capture", OwnDialog::Opened, {}},
      {"one of them closes", "capture", OwnDialog::Closed, {}},
      {"the other still holds", "capture", std::nullopt, {}},
      {"the last one closes", "capture", OwnDialog::Closed, {}},
      {"the next loss hides", "capture", std::nullopt, {"hide:capture"}},
      {"a close too many", "capture", OwnDialog::Closed, {}},
      {"does not stop the rule", "capture", std::nullopt, {"hide:capture"}},
      {"main's dialog", "main", OwnDialog::Opened, {}},
      {"is not capture's", "capture", std::nullopt, {"hide:capture"}},
  };
  FakeApp app;
  for (const char* label : {"capture", "preview", "main"}) app.add_window(label, {}, true);
  for (const auto& step : steps) {
    // Cleared for each step, so that its calls list is complete by itself and a step expecting
    // none really made none.
    app.shell.calls.clear();
    if (step.dialog)
      note_own_dialog(app.context, step.label, *step.dialog);
    else
      apply_focus_loss_rule(app.context, step.label, false);
    EXPECT_EQ(app.shell.calls, step.calls) << step.what;
  }
}

// ---------------------------------------------------------------- quick composer

struct ComposerCase {
  std::string href;
  bool request;
  bool task;
  friend void PrintTo(const ComposerCase& c, std::ostream* os) { *os << c.href; }
};

class ComposerPageTest : public ::testing::TestWithParam<ComposerCase> {};

// Both tests run on every address, so a page that belongs to one composer is also shown not to
// pass for the other.
TEST_P(ComposerPageTest, BothTests) {
  const auto address = parse_url(expand(GetParam().href));
  EXPECT_EQ(is_request_composer(address), GetParam().request);
  EXPECT_EQ(is_task_composer(address), GetParam().task);
}

// Parameters may come in any order, with others among them, and are compared decoded: "new=%31"
// counts as new=1. Path, host and case must match exactly. A request composer is /me with new=1
// and intent=request. A task composer is /me/tasks with new=1, unless intent=request is there as
// well; that address is neither.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ComposerPageTest,
    ::testing::Values(ComposerCase{"{S}/me?new=1&intent=request", true, false},
                      ComposerCase{"{S}/me?intent=request&new=1", true, false},
                      ComposerCase{"{S}/me?intent=request&new=1&draft=3#x", true, false},
                      ComposerCase{"{S}/me?new=2&intent=request", false, false},
                      ComposerCase{"{S}/me?new=1", false, false},
                      ComposerCase{"{S}/me?new=1&intent=Request", false, false},
                      ComposerCase{"{S}/me/?new=1&intent=request", false, false},
                      ComposerCase{"{S}/me/tasks?new=1", false, true},
                      ComposerCase{"{S}/me/tasks?draft=7&new=1", false, true},
                      ComposerCase{"{S}/me/tasks?new=1&intent=other", false, true},
                      ComposerCase{"{S}/me/tasks?new=1&intent=request", false, false},
                      ComposerCase{"{S}/me/tasks", false, false},
                      ComposerCase{"{S}/me/tasks?new=%31", false, true},
                      ComposerCase{"https://example.com/me/tasks?new=1", false, false},
                      ComposerCase{"https://example.com/me?new=1&intent=request", false, false}));

// The first call creates the window on the wanted address, so no navigation follows. The second
// finds the window, replaces its page and title, and must not create another.
TEST(QuickComposer, FirstUseBuildsWindowThenSwitchesWithoutSecondWindow) {
  FakeApp app;
  switch_quick_composer(app.context, "/me?new=1&intent=request", "Create a request",
                        is_request_composer);
  ASSERT_TRUE(app.shell.has_window("quick"));
  const auto& s = app.shell.window("quick").settings;
  EXPECT_EQ(s.address, expand("{S}/me?new=1&intent=request"));
  EXPECT_EQ(s.title, "Create a request");
  EXPECT_EQ(s.inner_size.width, 480);
  EXPECT_EQ(s.inner_size.height, 640);
  EXPECT_TRUE(s.resizable);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.decorated);
  EXPECT_FALSE(s.skip_taskbar);
  EXPECT_FALSE(s.transparent);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.position, shell::InitialPosition::SystemChosen);
  EXPECT_EQ(s.top_frame_init_script, marker_script_for("quick"));
  EXPECT_EQ(app.shell.calls_for("quick"),
            (std::vector<std::string>{"create_window", "show", "unminimize", "set_focus"}));
  // Its hooks: the general policy and the same-origin new-window decision.
  EXPECT_EQ(app.shell.request_navigation("quick", "about:blank"), NavigationDecision::Cancel);
  EXPECT_EQ(app.shell.request_new_window("quick", "https://docs." + expand("{H}") + "/"),
            shell::NewWindowDecision::Deny);

  app.shell.calls.clear();
  switch_quick_composer(app.context, "/me/tasks?new=1", "Add a task", is_task_composer);
  EXPECT_EQ(app.shell.windows.size(), 1u);
  // The current address is read first, because it decides whether the page has to change at all.
  // The new title is set before the window is brought forward.
  EXPECT_EQ(app.shell.calls_for("quick"),
            (std::vector<std::string>{"current_address", "navigate", "set_title", "show",
                                      "unminimize", "set_focus"}));
  EXPECT_EQ(app.shell.window("quick").navigations,
            std::vector<std::string>{expand("{S}/me/tasks?new=1")});
  EXPECT_EQ(app.shell.window("quick").title, "Add a task");
}

// The page differs from the address asked for, but it passes is_task_composer, which is what
// counts. Loading the plain address would drop the draft parameter, so the window is only restored
// and focused.
TEST(QuickComposer, KeepsPageWhenAlreadyTheWantedComposer) {
  FakeApp app;
  app.add_window("quick", expand("{S}/me/tasks?new=1&draft=abc"));
  app.shell.window("quick").minimized = true;
  switch_quick_composer(app.context, "/me/tasks?new=1", "Add a task", is_task_composer);
  EXPECT_TRUE(app.shell.window("quick").navigations.empty());
  EXPECT_FALSE(app.shell.window("quick").minimized);
  EXPECT_TRUE(app.shell.window("quick").focused);
}

// A failure must not keep an existing window from coming up. Each block has its own app, so the
// failures armed in one do not reach the next.
TEST(QuickComposer, FailuresAreLoggedOrDiscarded) {
  {
    FakeApp app;
    app.add_window("quick", expand("{S}/me"));
    // The navigation fails and is logged, yet the title is still changed and the window shown with
    // its old page.
    app.shell.fail(Op::Navigate, "busy");
    testing::StderrCapture capture;
    switch_quick_composer(app.context, "/me/tasks?new=1", "Add a task", is_task_composer);
    EXPECT_EQ(capture.take(), "[quorvel] failed to switch quick composer: busy\n");
    EXPECT_EQ(app.shell.window("quick").title, "Add a task");
    EXPECT_TRUE(app.shell.window("quick").visible);
  }
  {
    FakeApp app;
    app.add_window("quick", expand("{S}/me"));
    // Without the current address it cannot be told which page is open, so nothing is loaded over
    // it. The window is shown all the same and nothing is logged.
    app.shell.fail(Op::CurrentAddress);
    testing::StderrCapture capture;
    switch_quick_composer(app.context, "/me/tasks?new=1", "Add a task", is_task_composer);
    EXPECT_EQ(capture.take(), "");
    EXPECT_TRUE(app.shell.window("quick").navigations.empty());
    EXPECT_TRUE(app.shell.window("quick").visible);
  }
  {
    FakeApp app;
    // Only here is there no window to fall back on, so the log line is all that remains of the
    // request.
    app.shell.fail(Op::CreateWindow, "no display");
    testing::StderrCapture capture;
    switch_quick_composer(app.context, "/me/tasks?new=1", "Add a task", is_task_composer);
    EXPECT_EQ(capture.take(), "[quorvel] failed to build quick window: no display\n");
  }
}

}  // namespace
}  // namespace quorvel
