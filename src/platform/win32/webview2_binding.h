// One window's WebView2 webview wired to the window settings: settings that close the
// page-to-host channel, the top-frame script, the navigation hook (for the top level, every
// frame and every launch of an outside scheme's handler), the new-window and page-load hooks,
// the transparent background and the embedded assets. Works on the SDK's interfaces only, so
// the tests drive it with doubles of those interfaces.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission_rule.h"
#include "platform/win32/com_win32.h"
#include "platform/win32/webview2_sdk.h"
#include "shell/window_shell.h"
#include "webshell/substitute.h"
#include "webshell/web_content.h"

namespace quorvel::win32 {

// The init script as it is added to every document: AddScriptToExecuteOnDocumentCreated also
// runs in child frames, so the script guards itself to the top frame.
std::string top_frame_script(std::string_view script);

enum class DevTools { Off, On };

// The permission rule's kind of a WebView2 permission request.
PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind);
// The runtime names the asking document's origin, not its frame: an origin other than the top
// document's can only be a frame's.
RequestingFrame requesting_frame(std::string_view asking_origin, std::string_view top_document);

// Why a top-level navigation failed, from the runtime's error status.
shell::LoadFailureKind load_failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status);

// What a ProcessFailed event means for the windows: the end of the web content their pages
// run in, a page that stopped answering, or nothing of theirs (the runtime restarts the GPU,
// utility and helper processes itself, and a subframe's process leaves the page in place).
enum class ProcessFailureMeaning { ContentEnded, Unresponsive, NotTheContent };
struct ProcessFailureReading {
  ProcessFailureMeaning meaning = ProcessFailureMeaning::NotTheContent;
  shell::WebContentEnd end = shell::WebContentEnd::Crashed;  // ContentEnded only
  friend bool operator==(const ProcessFailureReading&, const ProcessFailureReading&) = default;
};
// `reason` is known from ICoreWebView2ProcessFailedEventArgs2 on.
ProcessFailureReading read_process_failure(
    COREWEBVIEW2_PROCESS_FAILED_KIND kind,
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason);

// The ids of the environment's renderer processes (those that run pages; never the browser,
// GPU, utility or helper processes), from ICoreWebView2Environment8's process list; an error
// naming why when the runtime offers no such list.
Result<std::vector<DWORD>> renderer_process_ids(
    const ComPtr<ICoreWebView2Environment>& environment);

// Where a binding reports its page's life besides the window's own page-load hook.
struct WebViewReports {
  // Page loads, failed loads and responsiveness, under the window's label.
  const shell::WindowEventListener* listener = nullptr;
  // An end of the web content as this webview saw it; every webview of the shared group sees
  // the same end, so the shell makes one report of them.
  std::function<void(shell::WebContentEnd)> content_ended;
  // A top-level page finished loading (after the listener heard of it): a living renderer
  // serves the page again.
  std::function<void()> page_finished;
  // The browser process of the environment exited: this webview cannot load again. Told
  // before content_ended.
  std::function<void()> browser_exited;
  // A top-level load ended, finished or failed (before the listener hears of it), but not one
  // the navigation hook cancelled before it began: what settles the first-load order.
  std::function<void()> load_ended;
};

// Whether the first page loads as soon as it can, or waits for start_first_load.
enum class FirstLoad { Now, Held };

class WebViewBinding {
 public:
  // Wires `controller`'s webview for the window `settings` describes (they must outlive the
  // binding) and starts loading `address` (after the init script is in place), at once or,
  // when held, once start_first_load is called.
  static Result<std::unique_ptr<WebViewBinding>> attach(
      ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
      const shell::WindowSettings& settings, std::string address, DevTools dev_tools,
      WebViewReports reports = {}, FirstLoad first_load = FirstLoad::Now);
  // Removes every handler and script it added, closes the controller and releases every
  // interface it holds.
  ~WebViewBinding();
  WebViewBinding(const WebViewBinding&) = delete;
  WebViewBinding& operator=(const WebViewBinding&) = delete;

  // A held first load starts (once the init script is in place); nothing when it was not held
  // or was replaced meanwhile.
  Status start_first_load();
  // Replaces a first load not yet started, held or not.
  Status navigate(std::string_view address);
  Status stop();
  Status run_script(std::string_view script);
  // Shows a page of our own in place of the one that could not load (NavigateToString); the
  // navigation hook is not asked for it, and neither it nor the load it replaces is reported.
  // `address` stays the window's address until the next navigation. A first load not yet
  // started is replaced.
  Status show_substitute_page(std::string_view html, std::string address);
  // The address of the current document (the kept one under a substitute page), or the one
  // being loaded first.
  Result<std::string> source() const;
  // The address the window means to show, known without asking the runtime (which may be
  // gone): the kept one under a substitute page, else the last one navigated to.
  const std::string& intended_address() const;
  void set_bounds(const RECT& bounds);
  void set_visible(bool visible);
  void move_focus();

 private:
  struct ScriptState;
  // A top-level navigation seen starting, until it completes.
  struct Navigation {
    std::string uri;
    bool reports_finish = true;  // false once cancelled by the hook or replaced by a newer one
    bool let_through = true;     // false when the hook cancelled it
  };

  WebViewBinding(const shell::WindowSettings& settings, WebViewReports reports)
      : settings_(settings), reports_(std::move(reports)) {}
  Status wire(std::string address, DevTools dev_tools, FirstLoad first_load);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_launching_external_uri(ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void report_page_load(shell::PageLoadKind kind, const url::Url& address);
  void report_responsiveness(shell::Responsiveness state);
  void on_content_loading();
  void report_load_requested(const std::string& address);
  void report_load_progress(shell::LoadProgress step, const std::string& uri);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);

  const shell::WindowSettings& settings_;
  WebViewReports reports_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken navigation_starting_{};
  EventRegistrationToken frame_navigation_starting_{};
  EventRegistrationToken launching_external_uri_{};
  EventRegistrationToken navigation_completed_{};
  EventRegistrationToken content_loading_{};
  EventRegistrationToken new_window_{};
  EventRegistrationToken resource_requested_{};
  EventRegistrationToken process_failed_{};
  EventRegistrationToken download_starting_{};
  EventRegistrationToken permission_requested_{};
  std::vector<EventRegistrationToken*> registered_;
  std::shared_ptr<ScriptState> script_;
  std::wstring resource_filter_;
  // Where the view is with a substitute page, fed the runtime's navigation events.
  webshell::SubstituteState substitute_;
  std::optional<std::string> kept_address_;  // the window's address under a substitute page
  std::string last_address_;                 // of the last top-level navigation let through
  std::map<UINT64, Navigation> navigations_;
  // The last top-level navigation let through, for the one download it may turn into: its
  // address, who started it and the page it started from. Gone once a download has matched it
  // or the next top-level navigation starts.
  struct NavigationNote {
    std::string uri;
    shell::Initiator initiator = shell::Initiator::Page;
    std::string page;
  };
  std::optional<NavigationNote> navigation_note_;
  bool unresponsive_ = false;
};

}  // namespace quorvel::win32
