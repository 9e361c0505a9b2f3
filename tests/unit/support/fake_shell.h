// A recording stand-in for every platform interface the application logic uses.
// Single-threaded except for post(), which may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "shell/services.h"
#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel::testing {

// Window-shell operations, for injecting failures.
enum class Op {
  CreateWindow,
  DestroyWindow,
  IsVisible,
  IsMinimized,
  Show,
  Hide,
  Unminimize,
  SetFocus,
  SetTitle,
  SetInnerSize,
  SetOuterPosition,
  SetMouseInput,
  SetAccessiblePresence,
  OuterSize,
  ScaleFactor,
  CurrentAddress,
  Navigate,
  RunScript,
  CursorPosition,
  MonitorAt,
  Post,
  Exit,
  RequestRestart,
  ShowSubstitutePage,
  EndWebContent,
  StopLoading,
  PostAfter,
};

struct FakeWindow {
  shell::WindowSettings settings;  // as created (hooks included)
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::string title;
  shell::LogicalSize inner_size;
  double scale_factor = 1.0;
  // Outer size reported in physical pixels; when unset, inner size times scale factor.
  std::optional<shell::PhysicalSize> outer_size;
  std::optional<shell::PhysicalPosition> position;  // unset until set_outer_position
  shell::MouseInput mouse_input = shell::MouseInput::Receive;
  shell::AccessiblePresence presence = shell::AccessiblePresence::Present;
  std::optional<url::Url> address;       // current address; unset reads as an error
  std::vector<std::string> navigations;  // hrefs passed to navigate()
  std::vector<std::string> scripts;      // scripts passed to run_script()
  // Substitute pages shown (show_substitute_page), in order; the address stays.
  std::vector<std::string> substitute_pages;
  int web_content_ends = 0;  // end_web_content() calls
  int stopped_loads = 0;     // stop_loading() calls
};

class FakeWindowShell : public shell::WindowShell {
 public:
  // Open windows by label. Tests may add, change or remove entries directly.
  std::map<std::string, FakeWindow, std::less<>> windows;
  // Every call as "operation" or "operation:label" (e.g. "show:main", "cursor_position"),
  // in order, including calls that were made to fail; post() is not recorded (any thread).
  mutable std::vector<std::string> calls;

  // Pointer position; unset makes cursor_position() fail.
  std::optional<shell::PhysicalPosition> cursor = shell::PhysicalPosition{0, 0};
  // Monitors searched by monitor_at(), first containing match wins.
  std::vector<shell::Monitor> monitors;
  // What overlays_kept_out_of_window_lists() answers.
  bool overlays_out_of_window_lists = true;
  // Scale factor given to windows created from now on.
  double new_window_scale = 1.0;
  std::optional<int> exit_code;
  int restart_requests = 0;
  // What web_sandbox() answers.
  shell::WebSandbox sandbox = shell::WebSandbox::On;
  // restart_now() cannot return: it throws this for the test to catch.
  struct RestartedNow {};

  // Makes `op` fail with `message`; for `label` only when one is given.
  void fail(Op op, std::string message = "injected failure", std::string label = {});
  void clear_failures();

  // Runs the tasks posted so far (and those they post), in order; returns how many ran.
  std::size_t run_posted();
  std::size_t posted_count() const;
  // Calls of post(), failed ones included. Any thread.
  std::size_t post_attempts() const;

  // Delayed tasks (post_after) run on a clock of the test's own: advance() moves it and runs
  // what became due, in order of due time.
  std::chrono::milliseconds now{0};
  std::size_t advance(std::chrono::milliseconds by);
  // Due times (from the fake clock's start) of the delayed tasks not yet run.
  std::vector<std::chrono::milliseconds> pending_delays() const;

  // The calls recorded for one label, in order, without the label ("show", "hide", ...).
  std::vector<std::string> calls_for(std::string_view label) const;
  // Test access; fails the test (throws std::out_of_range) when the window is missing.
  FakeWindow& window(std::string_view label);

  // Ask the window's hooks, as the platform does for a page's request.
  shell::NavigationDecision request_navigation(std::string_view label, std::string_view href,
                                               shell::Initiator initiator = shell::Initiator::User);
  shell::NewWindowDecision request_new_window(std::string_view label, std::string_view href,
                                              shell::Initiator initiator = shell::Initiator::User);

  // shell::WindowShell
  Status create_window(shell::WindowSettings settings) override;
  bool has_window(std::string_view label) const override;
  bool overlays_kept_out_of_window_lists() const override { return overlays_out_of_window_lists; }
  Status destroy_window(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_inner_size(std::string_view label, shell::LogicalSize size) override;
  Status set_outer_position(std::string_view label, shell::PhysicalPosition position) override;
  Status set_mouse_input(std::string_view label, shell::MouseInput mode) override;
  Status set_accessible_presence(std::string_view label,
                                 shell::AccessiblePresence presence) override;
  Result<shell::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<url::Url> current_address(std::string_view label) const override;
  Status navigate(std::string_view label, const url::Url& address) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Status show_substitute_page(std::string_view label, std::string_view html,
                              const url::Url& address) override;
  Status end_web_content(std::string_view label) override;
  Status stop_loading(std::string_view label) override;
  Result<shell::PhysicalPosition> cursor_position() const override;
  Result<std::optional<shell::Monitor>> monitor_at(shell::PhysicalPosition point) const override;
  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Status exit(int code) override;
  Status request_restart() override;
  [[noreturn]] void restart_now() override;
  shell::WebSandbox web_sandbox() const override;

 private:
  struct Failure {
    Op op;
    std::string label;
    std::string message;
  };
  // Records the call and answers whether an injected failure applies.
  std::optional<Error> enter(Op op, std::string_view name, std::string_view label = {}) const;
  Result<FakeWindow*> find(std::string_view label);
  Result<const FakeWindow*> find(std::string_view label) const;

  std::vector<Failure> failures_;
  mutable std::mutex post_mutex_;
  std::vector<std::function<void()>> posted_;
  std::size_t post_attempts_ = 0;
  struct Delayed {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> task;
  };
  std::vector<Delayed> delayed_;
  std::uint64_t delayed_order_ = 0;
};

class FakeNotifier : public shell::Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };
  std::vector<Shown> shown;  // successful and failed attempts alike
  std::optional<std::string> failure;
  Status show_notification(std::string_view title, std::string_view body) override;
};

class FakeUriLauncher : public shell::UriLauncher {
 public:
  std::vector<std::string> launched;  // every attempt, also failed ones
  std::optional<std::string> failure;
  Status launch(std::string_view uri) override;
};

class FakeGlobalShortcuts : public shell::GlobalShortcuts {
 public:
  struct Registration {
    shell::Shortcut shortcut;
    shell::ShortcutHandler handler;
    bool succeeded = false;
  };
  std::vector<Registration> registrations;  // in order, failed ones included

  // Makes the registration of `shortcut` fail with `message`.
  void fail(const shell::Shortcut& shortcut, std::string message);
  // Delivers an event for `shortcut` to the handlers registered for it; returns how many.
  int fire(const shell::Shortcut& shortcut, shell::KeyState state);
  // Delivers an arbitrary event to the handler of registration `index`.
  void deliver(std::size_t index, const shell::Shortcut& shortcut, shell::KeyState state);

  // Reports a later change of a shortcut's state, as a desktop that binds late would.
  void report_state(const shell::Shortcut& shortcut, const Status& state);

  Status register_shortcut(const shell::Shortcut& shortcut,
                           shell::ShortcutHandler handler) override;
  void on_state_changed(shell::ShortcutStateHandler handler) override;

 private:
  std::vector<std::pair<shell::Shortcut, std::string>> failures_;
  shell::ShortcutStateHandler state_handler_;
};

class FakeMenuItem : public shell::MenuItem {
 public:
  explicit FakeMenuItem(shell::MenuItemSpec definition);
  shell::MenuItemSpec definition;  // as created
  std::string text;
  bool enabled;
  bool checked;
  // "text:<t>", "enabled:<0|1>", "checked:<0|1>" for every setter call, in order.
  std::vector<std::string> changes;
  std::optional<std::string> failure;  // makes every setter fail (after recording)

  const std::string& id() const override { return definition.id; }
  Status set_text(std::string_view text) override;
  Status set_enabled(bool enabled) override;
  Status set_checked(bool checked) override;

 private:
  mutable std::mutex mutex_;  // setters are safe from any thread
};

class FakeTrayService : public shell::TrayService {
 public:
  std::vector<std::shared_ptr<FakeMenuItem>> created;  // every item created, in order
  struct Icon {
    shell::TrayIconSpec definition;
    std::vector<std::shared_ptr<shell::MenuItem>> menu;
  };
  std::optional<Icon> icon;
  // Makes creating the item with this id ("" for separators) fail.
  std::map<std::string, std::string> item_failures;
  std::optional<std::string> icon_failure;

  // The created item with this id; nullptr when none.
  std::shared_ptr<FakeMenuItem> item(std::string_view id) const;
  // The ids of the icon's menu in order; separators as "-".
  std::vector<std::string> menu_ids() const;
  // As the tray service does when the user acts on the icon.
  void activate(std::string_view item_id);
  void click(shell::MouseButton button, shell::ButtonState state);

  Result<std::shared_ptr<shell::MenuItem>> create_menu_item(
      const shell::MenuItemSpec& definition) override;
  Status create_tray_icon(shell::TrayIconSpec definition,
                          std::vector<std::shared_ptr<shell::MenuItem>> menu) override;
  // Every tooltip set after the icon was made, in order.
  std::vector<std::string> tooltips;
  Status set_tray_tooltip(std::string_view tooltip) override {
    if (!icon) return fail("no tray icon");
    icon->definition.tooltip = std::string(tooltip);
    tooltips.emplace_back(tooltip);
    return {};
  }
};

// System facts a test sets. create_new_file acts on the real file system with create-new
// semantics, so a test points data_root at a folder of its own.
class FakeSystemFacts : public shell::SystemFacts {
 public:
  std::optional<std::filesystem::path> data_root;
  std::vector<std::string> languages;  // none: the default language
  std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/quorvel/quorvel");
  // What make_launch_at_login answers; nothing by default.
  std::function<std::unique_ptr<shell::LaunchAtLogin>(const std::filesystem::path&)>
      launch_at_login;

  std::optional<std::filesystem::path> user_data_root() const override { return data_root; }
  std::vector<std::string> preferred_language_names() const override { return languages; }
  std::optional<std::filesystem::path> running_executable_path() const override {
    return executable;
  }
  Result<bool> create_new_file(const std::filesystem::path& path) const override;
  std::unique_ptr<shell::LaunchAtLogin> make_launch_at_login(
      const std::filesystem::path& path) const override {
    return launch_at_login ? launch_at_login(path) : nullptr;
  }
};

// The registry / autostart state a FakeLaunchAtLogin works on; outlives the controller.
struct LaunchAtLoginState {
  bool on = false;
  std::optional<std::string> switch_on_failure;
  std::optional<std::string> switch_off_failure;
  std::optional<std::string> read_failure;
  std::vector<std::string> calls;  // "switch_on", "switch_off", "read_state"
};

class FakeLaunchAtLogin : public shell::LaunchAtLogin {
 public:
  explicit FakeLaunchAtLogin(std::shared_ptr<LaunchAtLoginState> state)
      : state_(std::move(state)) {}
  Status switch_on() override;
  Status switch_off() override;
  Result<bool> read_state() override;

 private:
  std::shared_ptr<LaunchAtLoginState> state_;
};

// Every fake plus an AppContext over them. Not movable: the context holds references.
struct FakeApp {
  explicit FakeApp(std::vector<std::string> arguments = {"/opt/quorvel/quorvel"});
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  FakeWindowShell shell;
  FakeNotifier notifier;
  FakeUriLauncher uri_launcher;
  FakeGlobalShortcuts shortcuts;
  FakeTrayService tray;
  FakeSystemFacts system;
  AppContext context;

  // Adds an open window as if the platform had built it, at `href` (may be empty).
  FakeWindow& add_window(std::string_view label, std::string_view href = {}, bool visible = false);
};

// Parses a URL for a test; aborts the test binary on a typo.
url::Url parse_url(std::string_view href);

}  // namespace quorvel::testing
