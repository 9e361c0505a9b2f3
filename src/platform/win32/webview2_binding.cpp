#include "platform/win32/webview2_binding.h"

#include <shlwapi.h>

#include <cstdio>
#include <utility>

#include "core/assets.h"
#include "platform/win32/handles.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

struct WebViewBinding::ScriptState {
  std::wstring id;                // set when the runtime has added the script
  std::string pending_address;    // loaded once the script is in place
  ComPtr<ICoreWebView2> webview;  // released when the binding goes
};

namespace {

std::wstring wide(std::string_view text) { return utf8_to_utf16(text).value_or(std::wstring()); }

// Takes a string the runtime allocated with CoTaskMemAlloc.
std::string take_string(LPWSTR text) {
  CoTaskMemPtr<wchar_t> owned(text);
  if (text == nullptr) return {};
  return utf16_to_utf8(text).value_or(std::string());
}

std::string hresult_text(HRESULT result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

Error com_error(std::string_view what, HRESULT result) {
  return Error{std::string(what) + ": " + hresult_text(result)};
}

bool is_embedded_address(const url::Url& address) { return address.scheme() == embedded_scheme; }

// The same rules as every shell: the application's own content is for the window built to
// show it, and a window of embedded content without a hook stays on its own content.
shell::NavigationDecision decide_navigation(const shell::WindowSettings& settings,
                                            std::string_view uri) {
  auto address = url::parse(uri);
  if (!address) return shell::NavigationDecision::Cancel;
  const bool embedded_window = settings.source == shell::ContentSource::Embedded;
  if (is_embedded_address(*address)) {
    if (!embedded_window || address->hostname() != embedded_host)
      return shell::NavigationDecision::Cancel;
    return settings.on_navigation ? settings.on_navigation(*address)
                                  : shell::NavigationDecision::Allow;
  }
  if (settings.on_navigation) return settings.on_navigation(*address);
  return embedded_window ? shell::NavigationDecision::Cancel : shell::NavigationDecision::Allow;
}

shell::NewWindowDecision decide_new_window(const shell::WindowSettings& settings,
                                           std::string_view uri) {
  if (!settings.on_new_window) return shell::NewWindowDecision::Deny;
  auto address = url::parse(uri);
  if (!address || is_embedded_address(*address)) return shell::NewWindowDecision::Deny;
  return settings.on_new_window(*address);
}

}  // namespace

std::string embedded_address(std::string_view asset_path) {
  std::string address(embedded_scheme);
  address += "://";
  address += embedded_host;
  if (!asset_path.starts_with('/')) address += '/';
  address += asset_path;
  return address;
}

std::string_view mime_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string top_frame_script(std::string_view script) {
  std::string guarded = "if (window === window.top) {\n";
  guarded += script;
  guarded += "\n}";
  return guarded;
}

Result<std::unique_ptr<WebViewBinding>> WebViewBinding::attach(
    ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
    const shell::WindowSettings& settings, std::string address, DevTools dev_tools) {
  if (!environment || !controller) return fail("no WebView2 environment or controller");
  std::unique_ptr<WebViewBinding> binding(new WebViewBinding(settings));
  binding->environment_ = std::move(environment);
  binding->controller_ = std::move(controller);
  // On failure the destructor undoes whatever part was wired.
  if (auto wired = binding->wire(std::move(address), dev_tools); !wired)
    return std::unexpected(wired.error());
  return binding;
}

Status WebViewBinding::wire(std::string address, DevTools dev_tools) {
  HRESULT result = controller_->get_CoreWebView2(webview_.put());
  if (FAILED(result) || !webview_) return std::unexpected(com_error("no webview", result));

  // No page-to-host channel: no web messages, no host objects, no developer tools in release.
  ComPtr<ICoreWebView2Settings> page_settings;
  result = webview_->get_Settings(page_settings.put());
  if (FAILED(result) || !page_settings)
    return std::unexpected(com_error("no webview settings", result));
  if (FAILED(result = page_settings->put_IsWebMessageEnabled(FALSE)) ||
      FAILED(result = page_settings->put_AreHostObjectsAllowed(FALSE)) ||
      FAILED(result = page_settings->put_AreDevToolsEnabled(dev_tools == DevTools::On)))
    return std::unexpected(com_error("cannot close the page-to-host channel", result));
  page_settings->put_IsStatusBarEnabled(FALSE);

  if (settings_.transparent) {
    auto controller2 = controller_.query<ICoreWebView2Controller2>();
    if (!controller2) return fail("the WebView2 runtime cannot draw transparent webviews");
    const COREWEBVIEW2_COLOR clear{0, 0, 0, 0};
    if (FAILED(result = controller2->put_DefaultBackgroundColor(clear)))
      return std::unexpected(com_error("cannot clear the webview background", result));
  }

  result = webview_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args);
          })
          .get(),
      &navigation_starting_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch navigations", result));
  registered_.push_back(&navigation_starting_);

  result = webview_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            return on_navigation_completed();
          })
          .get(),
      &navigation_completed_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch page loads", result));
  registered_.push_back(&navigation_completed_);

  result = webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          })
          .get(),
      &new_window_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch new windows", result));
  registered_.push_back(&new_window_);

  // Requests of the embedded scheme are answered here in every window: with the asset in a
  // window of embedded content, with "not found" in any other.
  resource_filter_ = wide(std::string(embedded_scheme) + "://*");
  result = webview_->AddWebResourceRequestedFilter(resource_filter_.c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result)) {
    resource_filter_.clear();
    return std::unexpected(com_error("cannot filter embedded requests", result));
  }
  result = webview_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(args);
          })
          .get(),
      &resource_requested_);
  if (FAILED(result)) return std::unexpected(com_error("cannot answer embedded requests", result));
  registered_.push_back(&resource_requested_);

  script_ = std::make_shared<ScriptState>();
  script_->webview = webview_;
  if (!settings_.top_frame_init_script) {
    const std::wstring target = wide(address);
    if (FAILED(result = webview_->Navigate(target.c_str())))
      return std::unexpected(com_error("cannot load the page", result));
    return {};
  }
  // The first page loads once the script is in place, so that it runs there too.
  script_->pending_address = std::move(address);
  const std::wstring script = wide(top_frame_script(*settings_.top_frame_init_script));
  std::weak_ptr<ScriptState> state = script_;
  result = webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [state](HRESULT added, LPCWSTR id) -> HRESULT {
            auto script = state.lock();
            if (!script) return S_OK;  // the window went meanwhile
            if (FAILED(added) || id == nullptr)
              std::fprintf(stderr, "[quorvel] failed to add the window script: %s\n",
                           hresult_text(added).c_str());
            else
              script->id = id;
            if (!script->pending_address.empty() && script->webview) {
              const std::wstring target = wide(script->pending_address);
              script->pending_address.clear();
              script->webview->Navigate(target.c_str());
            }
            return S_OK;
          })
          .get());
  if (FAILED(result)) return std::unexpected(com_error("cannot add the window script", result));
  return {};
}

WebViewBinding::~WebViewBinding() {
  if (webview_) {
    for (EventRegistrationToken* token : registered_) {
      if (token == &navigation_starting_) webview_->remove_NavigationStarting(*token);
      if (token == &navigation_completed_) webview_->remove_NavigationCompleted(*token);
      if (token == &new_window_) webview_->remove_NewWindowRequested(*token);
      if (token == &resource_requested_) webview_->remove_WebResourceRequested(*token);
    }
    if (!resource_filter_.empty())
      webview_->RemoveWebResourceRequestedFilter(resource_filter_.c_str(),
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (script_ && !script_->id.empty())
      webview_->RemoveScriptToExecuteOnDocumentCreated(script_->id.c_str());
  }
  if (script_) script_->webview.reset();
  script_.reset();
  webview_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
  environment_.reset();
}

HRESULT WebViewBinding::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const std::string uri = take_string(raw);
  // The page the shell itself puts in place of a failed one (about:blank or a data address).
  if (substitute_pending_ && (uri.starts_with("about:") || uri.starts_with("data:"))) {
    substitute_pending_ = false;
    return S_OK;
  }
  if (decide_navigation(settings_, uri) == shell::NavigationDecision::Cancel) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  if (settings_.on_page_load) {
    if (auto address = url::parse(uri))
      settings_.on_page_load(shell::PageLoadKind::Started, *address);
  }
  return S_OK;
}

HRESULT WebViewBinding::on_navigation_completed() {
  if (!settings_.on_page_load || !webview_) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(webview_->get_Source(&raw))) return S_OK;
  if (auto address = url::parse(take_string(raw)))
    settings_.on_page_load(shell::PageLoadKind::Finished, *address);
  return S_OK;
}

HRESULT WebViewBinding::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string uri;
  if (SUCCEEDED(args->get_Uri(&raw))) uri = take_string(raw);
  if (decide_new_window(settings_, uri) == shell::NewWindowDecision::Deny) {
    // Handled without a new window: nothing opens.
    args->put_Handled(TRUE);
    return S_OK;
  }
  // Allowed: the runtime opens its own popup window for the request.
  return S_OK;
}

HRESULT WebViewBinding::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(request->get_Uri(&raw))) return S_OK;
  const auto address = url::parse(take_string(raw));
  std::optional<std::span<const std::uint8_t>> asset;
  std::string path;
  if (address && is_embedded_address(*address) && address->hostname() == embedded_host &&
      settings_.source == shell::ContentSource::Embedded) {
    path = std::string(address->pathname());
    asset = assets::find(path);
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT result;
  if (asset) {
    ComPtr<IStream> content =
        ComPtr<IStream>::adopt(SHCreateMemStream(asset->data(), static_cast<UINT>(asset->size())));
    if (!content) return E_OUTOFMEMORY;
    const std::wstring headers = wide("Content-Type: " + std::string(mime_type_for(path)));
    result = environment_->CreateWebResourceResponse(content.get(), 200, L"OK", headers.c_str(),
                                                     response.put());
  } else {
    result =
        environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  }
  if (FAILED(result) || !response) return S_OK;
  args->put_Response(response.get());
  return S_OK;
}

Status WebViewBinding::navigate(std::string_view address) {
  if (script_ && !script_->pending_address.empty()) {
    // The script is not in place yet: this address replaces the first one.
    script_->pending_address = std::string(address);
    return {};
  }
  const std::wstring target = wide(address);
  if (HRESULT result = webview_->Navigate(target.c_str()); FAILED(result))
    return std::unexpected(com_error("cannot navigate", result));
  return {};
}

Status WebViewBinding::show_substitute_page(std::string_view html) {
  const std::wstring text = wide(html);
  substitute_pending_ = true;
  if (HRESULT result = webview_->NavigateToString(text.c_str()); FAILED(result)) {
    substitute_pending_ = false;
    return std::unexpected(com_error("cannot show the page", result));
  }
  return {};
}

Status WebViewBinding::run_script(std::string_view script) {
  const std::wstring text = wide(script);
  if (HRESULT result = webview_->ExecuteScript(text.c_str(), nullptr); FAILED(result))
    return std::unexpected(com_error("cannot run the script", result));
  return {};
}

Result<std::string> WebViewBinding::source() const {
  if (script_ && !script_->pending_address.empty()) return script_->pending_address;
  LPWSTR raw = nullptr;
  if (HRESULT result = webview_->get_Source(&raw); FAILED(result))
    return std::unexpected(com_error("no address", result));
  return take_string(raw);
}

void WebViewBinding::set_bounds(const RECT& bounds) { controller_->put_Bounds(bounds); }

void WebViewBinding::set_visible(bool visible) {
  controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewBinding::move_focus() {
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace quorvel::win32
