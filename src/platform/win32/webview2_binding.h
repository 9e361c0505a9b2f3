// One window's WebView2 webview wired to the window settings: settings that close the
// page-to-host channel, the top-frame script, the navigation, new-window and page-load hooks,
// the transparent background and the embedded assets. Works on the SDK's interfaces only, so
// the tests drive it with doubles of those interfaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/com_win32.h"
#include "platform/win32/webview2_sdk.h"
#include "shell/window_shell.h"

namespace quorvel::win32 {

// The embedded assets are served under a scheme of the application's own, registered on the
// environment and answered for windows of embedded content only, e.g.
// "quorvel-app://localhost/index.html".
inline constexpr std::string_view embedded_scheme = "quorvel-app";
inline constexpr std::string_view embedded_host = "localhost";
std::string embedded_address(std::string_view asset_path);
std::string_view mime_type_for(std::string_view path);

// The init script as it is added to every document: AddScriptToExecuteOnDocumentCreated also
// runs in child frames, so the script guards itself to the top frame.
std::string top_frame_script(std::string_view script);

enum class DevTools { Off, On };

class WebViewBinding {
 public:
  // Wires `controller`'s webview for the window `settings` describes (they must outlive the
  // binding) and starts loading `address` (after the init script is in place).
  static Result<std::unique_ptr<WebViewBinding>> attach(
      ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
      const shell::WindowSettings& settings, std::string address, DevTools dev_tools);
  // Removes every handler and script it added, closes the controller and releases every
  // interface it holds.
  ~WebViewBinding();
  WebViewBinding(const WebViewBinding&) = delete;
  WebViewBinding& operator=(const WebViewBinding&) = delete;

  Status navigate(std::string_view address);
  Status run_script(std::string_view script);
  // Shows a page of our own in place of the one that could not load (NavigateToString); the
  // navigation hook is not asked for it.
  Status show_substitute_page(std::string_view html);
  // The address of the current document, or the one being loaded first.
  Result<std::string> source() const;
  void set_bounds(const RECT& bounds);
  void set_visible(bool visible);
  void move_focus();

 private:
  struct ScriptState;
  WebViewBinding(const shell::WindowSettings& settings) : settings_(settings) {}
  Status wire(std::string address, DevTools dev_tools);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed();
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);

  const shell::WindowSettings& settings_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken navigation_starting_{};
  EventRegistrationToken navigation_completed_{};
  EventRegistrationToken new_window_{};
  EventRegistrationToken resource_requested_{};
  std::vector<EventRegistrationToken*> registered_;
  std::shared_ptr<ScriptState> script_;
  std::wstring resource_filter_;
  bool substitute_pending_ = false;
};

}  // namespace quorvel::win32
