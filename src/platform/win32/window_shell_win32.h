// The window shell on Win32 with WebView2: one top-level window with one webview per label,
// every webview created from one shared environment (one browser process group).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/com_win32.h"
#include "platform/win32/handles.h"
#include "platform/win32/network_watch_win32.h"
#include "platform/win32/webview2_binding.h"
#include "platform/win32/webview2_sdk.h"
#include "shell/window_shell.h"
#include "webshell/content_ends.h"
#include "webshell/initial_loads.h"
#include "webshell/label_table.h"

namespace quorvel::win32 {

struct WindowRecord;

// Pure placement: the outer rectangle of a window of the given outer size centred in a work
// area and shrunk to fit inside it (margin 0).
RECT centre_in_work_area(const RECT& work_area, LONG width, LONG height);
// Logical pixels at a DPI as whole physical pixels (rounded, at least 1).
LONG physical_length(double logical, UINT dpi);

// Ends a process by its id (end_web_content ends the renderers through it).
using ProcessEnder = std::function<Status(DWORD process_id)>;
// TerminateProcess on a handle opened for nothing else; the exit code is 1, which Chromium
// reads as a killed process rather than a crash.
Status end_process(DWORD process_id);

class Win32WindowShell final : public shell::WindowShell {
 public:
  // Call on the event-loop thread; windows and the task window belong to it. `network` tells
  // whether the network is available, asked again after each change the system notifies;
  // `ender` ends the renderer processes for end_web_content.
  static Result<std::unique_ptr<Win32WindowShell>> create(
      DevTools dev_tools, NetworkWatch::Probe network = probe_network,
      ProcessEnder ender = end_process);
  ~Win32WindowShell() override;
  Win32WindowShell(const Win32WindowShell&) = delete;
  Win32WindowShell& operator=(const Win32WindowShell&) = delete;

  void set_event_listener(shell::WindowEventListener listener);
  // The shared environment: windows created before it arrives get their webview then.
  void set_environment(ComPtr<ICoreWebView2Environment> environment);
  // Starts creating an environment like the first; `done` runs on the loop with it or the
  // error. Without a source the windows stay without pages once the browser process exits.
  using EnvironmentDone = std::function<void(Result<ComPtr<ICoreWebView2Environment>>)>;
  using EnvironmentSource = std::function<Status(EnvironmentDone done)>;
  // The source of a new environment once the browser process has exited; every window then
  // gets a new webview with its settings, at the address it meant to show.
  void set_environment_source(EnvironmentSource source);
  // Runs the message loop until exit or a restart request; returns the exit code.
  int run();
  bool restart_requested() const { return restart_requested_; }
  // What must be let go before a restarted program starts: the single instance, which the new
  // process would otherwise find still held and hand itself over to.
  void set_before_restart(std::function<void()> release);
  // Runs what set_before_restart named, then starts this program again with this process's
  // command line (restart_now does this, then ends); false when it could not start.
  bool start_replacement();

  Status create_window(shell::WindowSettings settings) override;
  bool has_window(std::string_view label) const override;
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
  // A timer of the task window (SetTimer, set on the loop thread) rather than a timer queue's:
  // the task runs on the loop without a pool thread that could race the shell's end, and the
  // pending timers end with the task window, so none runs after the shell.
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Status exit(int code) override;
  Status request_restart() override;
  [[noreturn]] void restart_now() override;
  shell::WebSandbox web_sandbox() const override;

  // The native window of a label (tests and the tray owner), or null.
  HWND window_of(std::string_view label) const;
  // The network watch, or null where the system offered no notifications.
  NetworkWatch* network_watch() const { return network_.get(); }

  struct Internals;

 private:
  Win32WindowShell() = default;
  void attach_webview(const std::shared_ptr<WindowRecord>& record);
  void run_tasks();
  void start_timer(UINT_PTR id);
  void run_timer(UINT_PTR id);
  void report_content_end(const std::string& label, shell::WebContentEnd how);
  void page_finished(const std::string& label);
  void start_initial_loads_limit();
  void browser_exited();
  void renew_environment();

  webshell::LabelTable<WindowRecord> windows_;
  mutable std::mutex mutex_;  // the task queue and the delayed tasks
  std::deque<std::function<void()>> tasks_;
  // The delayed tasks (post_after) by the id of their timer on the task window, until it fires.
  struct DelayedTask {
    std::chrono::steady_clock::time_point due;
    std::function<void()> task;
  };
  std::map<UINT_PTR, DelayedTask> delayed_;  // under mutex_
  UINT_PTR next_timer_ = 1;                  // under mutex_
  UniqueWindow task_window_;
  shell::WindowEventListener listener_;
  ComPtr<ICoreWebView2Environment> environment_;
  DevTools dev_tools_ = DevTools::Off;
  std::atomic<bool> restart_requested_{false};
  std::function<void()> before_restart_;
  std::unique_ptr<NetworkWatch> network_;
  // The ends of the shared web content as the webviews tell of them, one report per end.
  webshell::ContentEndReports content_ends_;
  // The windows' first loads: the first service page alone, the others after it.
  webshell::InitialLoads initial_loads_;
  bool initial_loads_limit_set_ = false;
  EnvironmentSource environment_source_;
  bool renewing_ = false;  // from the browser process's exit until the new environment arrives
  // Controllers asked of an environment that has since gone are closed when they arrive.
  unsigned environment_generation_ = 0;
  ProcessEnder end_process_;
  // Bindings of destroyed windows, released after the current callback has returned.
  std::vector<std::unique_ptr<WebViewBinding>> retired_;
};

// Starts this executable again with this process's command line; false when it cannot.
bool start_again();

}  // namespace quorvel::win32
