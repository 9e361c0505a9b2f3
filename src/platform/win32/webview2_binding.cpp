#include "platform/win32/webview2_binding.h"

#include <shlwapi.h>

#include <cstdio>
#include <utility>

#include "core/assets.h"
#include "core/download_rule.h"
#include "core/log.h"
#include "core/navigation_initiator.h"
#include "platform/win32/handles.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

// The first page loads once the init script is in place (so that it runs there too) and the
// shell lets it load.
struct WebViewBinding::ScriptState {
  std::wstring id;                // set when the runtime has added the script
  bool in_place = false;          // the script was added (or failed to be), or there is none
  bool held = false;              // the shell keeps the first load back
  std::string pending_address;    // the first load, until it starts
  ComPtr<ICoreWebView2> webview;  // released when the binding goes
};

namespace {

// Text that is not valid UTF-8 becomes an empty string, so callers get no error from the
// conversion.
std::wstring wide(std::string_view text) { return utf8_to_utf16(text).value_or(std::wstring()); }

// Takes a string the runtime allocated with CoTaskMemAlloc.
std::string take_string(LPWSTR text) {
  // Owned before the null check, so that each return path below releases the string. Text that
  // cannot be converted comes back empty, just like a null pointer.
  CoTaskMemPtr<wchar_t> owned(text);
  if (text == nullptr) return {};
  return utf16_to_utf8(text).value_or(std::string());
}

// The cast makes the signed HRESULT print as its bit pattern: E_FAIL gives "0x80004005". That is
// ten characters and a terminator, which fits the buffer of 16.
std::string hresult_text(HRESULT result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

// Joins the failed step and its code, as in "cannot navigate: 0x80004005". Some callers also come
// here when a call succeeded but handed back no object; the code then reads 0x00000000.
Error com_error(std::string_view what, HRESULT result) {
  return Error{std::string(what) + ": " + hresult_text(result)};
}

// Who asked for a frame's navigation, a new window or a launch. A request the runtime cannot say the user started counts as the page's own.
template <class Args>
shell::Initiator initiator_of(Args* args) {
  BOOL user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  return user ? shell::Initiator::User : shell::Initiator::Page;
}

// Who asked for a top-level navigation. NavigationStarting is raised for the top frame only
// (FrameNavigationStarting for iframes), and its request headers never show the Referer, so the
// rule relies on the event, its gesture and redirect flags and the view's current document.
// A flag the runtime cannot answer counts against the page.
shell::Initiator top_level_initiator(ICoreWebView2NavigationStartingEventArgs* args,
                                     ICoreWebView2* webview) {
  BOOL user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  BOOL redirected = TRUE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = TRUE;
  std::string top;
  LPWSTR raw = nullptr;
  if (webview != nullptr && SUCCEEDED(webview->get_Source(&raw))) top = take_string(raw);
  return navigation_initiator({
      .user_gesture = user != FALSE,
      .redirect = redirected != FALSE,
      .frame = NavigatingFrame::Top,
      .top_document = top,
      .referrer = std::nullopt,
  });
}

// Wording for the failure message only; load_failure_kind makes the choice that code can act on.
// The text is finer than the kind: an expired and a revoked certificate read differently here but
// are both Tls there.
const char* web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "the certificate's name does not match";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      return "the certificate has expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "the client certificate has errors";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      return "the certificate was revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "the certificate is not valid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "the server is unreachable";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "the connection timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "the server's response was not valid HTTP";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "the connection was aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "the connection was reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "the network is disconnected";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "cannot connect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "the host name was not resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return "the navigation was cancelled";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return "a redirect failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
      return "an unexpected error";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
      return "the server asks for credentials";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return "the proxy asks for credentials";
    default:
      return "an unknown error";
  }
}

}  // namespace

PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return PermissionKind::Location;
    default:
      return PermissionKind::Other;
  }
}

RequestingFrame requesting_frame(std::string_view asking_origin, std::string_view top_document) {
  const auto asking = url::parse(asking_origin);
  const auto top = url::parse(top_document);
  if (!asking || !top || asking->origin().opaque || !(asking->origin() == top->origin()))
    return RequestingFrame::Sub;
  return RequestingFrame::Top;
}

// Folds the runtime's statuses into the few kinds the shell tells apart. Failed redirects, invalid
// HTTP responses and a server's request for credentials have no kind of their own and end as
// Other. HTTP error codes do not come through here: on_navigation_completed handles them first, as
// HttpStatus.
shell::LoadFailureKind load_failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using shell::LoadFailureKind;
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailureKind::Tls;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:  // a proxy failure
      return LoadFailureKind::NoConnection;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailureKind::NameNotResolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailureKind::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return LoadFailureKind::Cancelled;
    default:
      return LoadFailureKind::Other;
  }
}

ProcessFailureReading read_process_failure(
    COREWEBVIEW2_PROCESS_FAILED_KIND kind,
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  // An empty optional equals no reason, so a runtime that gives none reads as Crashed. Only an
  // explicit out-of-memory reason yields ExceededMemory.
  const auto end = reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY
                       ? shell::WebContentEnd::ExceededMemory
                       : shell::WebContentEnd::Crashed;
  switch (kind) {
    // Without the browser process no page of the group is left either.
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return {ProcessFailureMeaning::ContentEnded, end};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // The end is a filler here and in the default case; it has a meaning only with ContentEnded.
      // It still takes part in the comparison of readings, so it is kept at the struct's default.
      return {ProcessFailureMeaning::Unresponsive, shell::WebContentEnd::Crashed};
    default:
      return {ProcessFailureMeaning::NotTheContent, shell::WebContentEnd::Crashed};
  }
}

Result<std::vector<DWORD>> renderer_process_ids(
    const ComPtr<ICoreWebView2Environment>& environment) {
  // The process list came with a later interface than the base environment, so it has to be
  // queried for, and an older runtime ends here with an error rather than an empty list.
  auto environment8 = environment.query<ICoreWebView2Environment8>();
  if (!environment8)
    return fail("the WebView2 runtime does not list its processes (no ICoreWebView2Environment8)");
  ComPtr<ICoreWebView2ProcessInfoCollection> processes;
  HRESULT result = environment8->GetProcessInfos(processes.put());
  if (FAILED(result) || !processes)
    return std::unexpected(com_error("cannot list the WebView2 processes", result));
  UINT32 count = 0;
  if (FAILED(result = processes->get_Count(&count)))
    return std::unexpected(com_error("cannot count the WebView2 processes", result));
  // All or nothing: one entry that cannot be read fails the whole call, so a caller never takes a
  // partial list for the full one. An empty result therefore means that no renderer was listed.
  std::vector<DWORD> renderers;
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<ICoreWebView2ProcessInfo> process;
    if (FAILED(result = processes->GetValueAtIndex(i, process.put())) || !process)
      return std::unexpected(com_error("cannot read a WebView2 process", result));
    COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
    INT32 id = 0;
    if (FAILED(result = process->get_Kind(&kind)) || FAILED(result = process->get_ProcessId(&id)))
      return std::unexpected(com_error("cannot read a WebView2 process", result));
    // The id arrives as a signed number. Testing it above zero first keeps a negative value from
    // turning into a huge DWORD.
    if (kind == COREWEBVIEW2_PROCESS_KIND_RENDERER && id > 0)
      renderers.push_back(static_cast<DWORD>(id));
  }
  return renderers;
}

// The line break before the closing brace matters: a script that ends in a "//" comment would
// otherwise swallow the brace. Because the script runs inside a block, its top-level let and const
// names are not visible to the page's own scripts.
std::string top_frame_script(std::string_view script) {
  std::string guarded = "if (window === window.top) {\n";
  guarded += script;
  guarded += "\n}";
  return guarded;
}

Result<std::unique_ptr<WebViewBinding>> WebViewBinding::attach(
    ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
    const shell::WindowSettings& settings, std::string address, DevTools dev_tools,
    WebViewReports reports, FirstLoad first_load) {
  if (!environment || !controller) return fail("no WebView2 environment or controller");
  std::unique_ptr<WebViewBinding> binding(new WebViewBinding(settings, std::move(reports)));
  binding->environment_ = std::move(environment);
  binding->controller_ = std::move(controller);
  // On failure the destructor undoes whatever part was wired.
  if (auto wired = binding->wire(std::move(address), dev_tools, first_load); !wired)
    return std::unexpected(wired.error());
  return binding;
}

Status WebViewBinding::wire(std::string address, DevTools dev_tools, FirstLoad first_load) {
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

  // Frames go through the same decision as the top level: the runtime's own handling of a
  // frame's mailto or other-scheme address would need no click and skip the mail rules.
  result = webview_->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_frame_navigation_starting(args);
          })
          .get(),
      &frame_navigation_starting_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch frame navigations", result));
  registered_.push_back(&frame_navigation_starting_);

  // Launches of an outside scheme's handler (runtimes from 1.0.2088): never the runtime's own
  // prompt; the navigation decision opens what it would open for a navigation there.
  if (auto webview18 = webview_.query<ICoreWebView2_18>()) {
    result = webview18->add_LaunchingExternalUriScheme(
        make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              return on_launching_external_uri(args);
            })
            .get(),
        &launching_external_uri_);
    if (FAILED(result))
      return std::unexpected(com_error("cannot watch outside scheme launches", result));
    registered_.push_back(&launching_external_uri_);
  }

  result = webview_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return on_navigation_completed(args);
          })
          .get(),
      &navigation_completed_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch page loads", result));
  registered_.push_back(&navigation_completed_);

  // The response of a top-level navigation replaces the page: the load has committed.
  result = webview_->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            on_content_loading();
            return S_OK;
          })
          .get(),
      &content_loading_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch page commits", result));
  registered_.push_back(&content_loading_);

  result = webview_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return on_process_failed(args);
          })
          .get(),
      &process_failed_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch the web processes", result));
  registered_.push_back(&process_failed_);

  result = webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          })
          .get(),
      &new_window_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch new windows", result));
  registered_.push_back(&new_window_);

  // Permission requests of every frame: the rule answers, and the answer is not kept in the
  // profile (runtimes from 1.0.1938 say so through the third interface).
  result = webview_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return on_permission_requested(args);
          })
          .get(),
      &permission_requested_);
  if (FAILED(result)) return std::unexpected(com_error("cannot watch permission requests", result));
  registered_.push_back(&permission_requested_);

  // Downloads (runtimes from 1.0.902): the runtime's own download UI shows the ones let through.
  if (auto webview4 = webview_.query<ICoreWebView2_4>()) {
    result = webview4->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              return on_download_starting(args);
            })
            .get(),
        &download_starting_);
    if (FAILED(result)) return std::unexpected(com_error("cannot watch downloads", result));
    registered_.push_back(&download_starting_);
  }

  // Requests of the embedded scheme are answered here in every window: with the asset in a
  // window of embedded content, with "not found" in any other.
  resource_filter_ = wide(std::string(webshell::embedded_scheme) + "://*");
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

  last_address_ = address;
  script_ = std::make_shared<ScriptState>();
  script_->webview = webview_;
  script_->held = first_load == FirstLoad::Held;
  script_->in_place = !settings_.top_frame_init_script;
  // A held load is asked for when it starts.
  if (!script_->held) report_load_requested(address);
  if (!settings_.top_frame_init_script && !script_->held) {
    const std::wstring target = wide(address);
    if (FAILED(result = webview_->Navigate(target.c_str())))
      return std::unexpected(com_error("cannot load the page", result));
    return {};
  }
  script_->pending_address = std::move(address);
  if (!settings_.top_frame_init_script) return {};
  const std::wstring script = wide(top_frame_script(*settings_.top_frame_init_script));
  std::weak_ptr<ScriptState> state = script_;
  result = webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [state](HRESULT added, LPCWSTR id) -> HRESULT {
            auto script = state.lock();
            if (!script) return S_OK;  // the window went meanwhile
            if (FAILED(added) || id == nullptr)
              log_line("failed to add the window script: " + hresult_text(added));
            else
              script->id = id;
            script->in_place = true;
            if (!script->held && !script->pending_address.empty() && script->webview) {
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
      if (token == &frame_navigation_starting_)
        webview_->remove_FrameNavigationStarting(*token);
      if (token == &launching_external_uri_) {
        if (auto webview18 = webview_.query<ICoreWebView2_18>())
          webview18->remove_LaunchingExternalUriScheme(*token);
      }
      if (token == &navigation_completed_) webview_->remove_NavigationCompleted(*token);
      if (token == &content_loading_) webview_->remove_ContentLoading(*token);
      if (token == &new_window_) webview_->remove_NewWindowRequested(*token);
      if (token == &resource_requested_) webview_->remove_WebResourceRequested(*token);
      if (token == &process_failed_) webview_->remove_ProcessFailed(*token);
      if (token == &permission_requested_) webview_->remove_PermissionRequested(*token);
      if (token == &download_starting_) {
        if (auto webview4 = webview_.query<ICoreWebView2_4>())
          webview4->remove_DownloadStarting(*token);
      }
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
  UINT64 id = 0;
  args->get_NavigationId(&id);
  // A new top-level navigation: the last one's note goes (a download from now on is not the
  // one that navigation could have turned into).
  navigation_note_.reset();
  // The page the shell itself puts in place of a failed one (about:blank or a data address).
  if (substitute_.awaits_start() && (uri.starts_with("about:") || uri.starts_with("data:"))) {
    (void)substitute_.on_load_started(id);
    return S_OK;
  }
  // Bounded: a navigation whose completion never came is not kept for ever.
  if (navigations_.size() > 32) navigations_.clear();
  const shell::Initiator initiator = top_level_initiator(args, webview_.get());
  if (webshell::decide_navigation(settings_, uri.c_str(), initiator) == shell::NavigationDecision::Cancel) {
    args->put_Cancel(TRUE);
    navigations_.insert_or_assign(id, Navigation{uri, false, false});
    return S_OK;
  }
  navigation_note_ = NavigationNote{uri, initiator, last_address_};
  // A newer navigation replaces the ones still under way: they finish nothing.
  for (auto& [other, navigation] : navigations_) navigation.reports_finish = false;
  navigations_.insert_or_assign(id, Navigation{uri, true, true});
  last_address_ = uri;
  // A page of the service again (a link of the substitute, for instance).
  substitute_.on_navigation();
  kept_address_.reset();
  if (auto address = url::parse(uri)) report_page_load(shell::PageLoadKind::Started, *address);
  return S_OK;
}

// A frame's navigation is decided like the top level's and is no page event of the window.
HRESULT WebViewBinding::on_frame_navigation_starting(
    ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  const std::string uri = take_string(raw);
  if (webshell::decide_navigation(settings_, uri.c_str(), initiator_of(args)) == shell::NavigationDecision::Cancel)
    args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebViewBinding::on_launching_external_uri(
    ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  // Cancelled first, whatever follows: the runtime's prompt asks no click and knows no rules.
  args->put_Cancel(TRUE);
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const std::string uri = take_string(raw);
  // Its answer is moot (the launch is cancelled); what it opens is the hand-over.
  (void)webshell::decide_navigation(settings_, uri.c_str(), initiator_of(args));
  return S_OK;
}

HRESULT WebViewBinding::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  args->get_NavigationId(&id);
  if (reports_.load_ended) {
    auto it = navigations_.find(id);
    if (it == navigations_.end() || it->second.let_through) reports_.load_ended();
  }
  // The load the substitute replaces, the substitute itself, or a load it replaced.
  if (!substitute_.on_load_finished(id)) return S_OK;
  std::string uri;
  bool reports_finish = true;
  if (auto it = navigations_.find(id); it != navigations_.end()) {
    uri = std::move(it->second.uri);
    reports_finish = it->second.reports_finish;
    navigations_.erase(it);
  } else if (webview_) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(webview_->get_Source(&raw))) uri = take_string(raw);
  }
  const auto address = url::parse(uri);
  if (!address) return S_OK;

  BOOL success = TRUE;
  args->get_IsSuccess(&success);
  int http_status = 0;
  if (auto args2 = ComPtr<ICoreWebView2NavigationCompletedEventArgs>(args)
                       .query<ICoreWebView2NavigationCompletedEventArgs2>())
    args2->get_HttpStatusCode(&http_status);
  if (success && unresponsive_) report_responsiveness(shell::Responsiveness::Responsive);

  if (!success || http_status >= 400) {
    shell::LoadFailure failure;
    failure.address = *address;
    if (http_status >= 400) {
      failure.kind = shell::LoadFailureKind::HttpStatus;
      failure.http_status = http_status;
      failure.message = "HTTP status " + std::to_string(http_status);
    } else {
      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      args->get_WebErrorStatus(&status);
      failure.kind = load_failure_kind(status);
      failure.message = std::string(web_error_name(status)) + " (WebView2 error status " +
                        std::to_string(static_cast<int>(status)) + ")";
    }
    if (reports_.listener != nullptr && reports_.listener->on_load_failed)
      reports_.listener->on_load_failed(settings_.label, failure);
  }
  // A substitute asked for while the failure was reported takes the page's place: the load
  // has not finished anything.
  if (reports_finish && !substitute_.suppresses_page_events())
    report_page_load(shell::PageLoadKind::Finished, *address);
  return S_OK;
}

HRESULT WebViewBinding::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
  if (auto args2 = ComPtr<ICoreWebView2ProcessFailedEventArgs>(args)
                       .query<ICoreWebView2ProcessFailedEventArgs2>()) {
    COREWEBVIEW2_PROCESS_FAILED_REASON value = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    if (SUCCEEDED(args2->get_Reason(&value))) reason = value;
  }
  const ProcessFailureReading reading = read_process_failure(kind, reason);
  switch (reading.meaning) {
    case ProcessFailureMeaning::ContentEnded:
      // What was under way or waiting ended with the process.
      unresponsive_ = false;
      substitute_.on_content_ended();
      navigations_.clear();
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
          reports_.browser_exited)
        reports_.browser_exited();
      if (reports_.content_ended) reports_.content_ended(reading.end);
      break;
    case ProcessFailureMeaning::Unresponsive:
      // Raised again every few seconds while the hang lasts: one report per hang.
      if (!unresponsive_) report_responsiveness(shell::Responsiveness::Unresponsive);
      break;
    case ProcessFailureMeaning::NotTheContent:
      break;
  }
  return S_OK;
}

// The window's own hook hears first, then the listener, then page_finished, so whoever acts on
// page_finished can rely on the other two having been told.
void WebViewBinding::report_page_load(shell::PageLoadKind kind, const url::Url& address) {
  if (settings_.on_page_load) settings_.on_page_load(kind, address);
  if (reports_.listener != nullptr && reports_.listener->on_page_load)
    reports_.listener->on_page_load(settings_.label, kind, address);
  if (kind == shell::PageLoadKind::Finished && reports_.page_finished) reports_.page_finished();
}

void WebViewBinding::on_content_loading() {
  // The substitute page, or the load it replaced: no page of the window's own.
  if (substitute_.suppresses_page_events()) return;
  report_load_progress(shell::LoadProgress::Committed, last_address_);
}

void WebViewBinding::report_load_requested(const std::string& address) {
  report_load_progress(shell::LoadProgress::Requested, address);
}

void WebViewBinding::report_load_progress(shell::LoadProgress step, const std::string& uri) {
  if (reports_.listener == nullptr || !reports_.listener->on_load_progress) return;
  if (auto address = url::parse(uri))
    reports_.listener->on_load_progress(settings_.label, step, *address);
}

Status WebViewBinding::stop() {
  if (HRESULT result = webview_->Stop(); FAILED(result))
    return std::unexpected(com_error("cannot stop the load", result));
  return {};
}

// The flag is set before the listener is called. The callers test it first, which keeps a state
// from being reported twice in a row.
void WebViewBinding::report_responsiveness(shell::Responsiveness state) {
  unresponsive_ = state == shell::Responsiveness::Unresponsive;
  if (reports_.listener != nullptr && reports_.listener->on_responsiveness_changed)
    reports_.listener->on_responsiveness_changed(settings_.label, state);
}

HRESULT WebViewBinding::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string uri;
  if (SUCCEEDED(args->get_Uri(&raw))) uri = take_string(raw);
  if (webshell::decide_new_window(settings_, uri.c_str(), initiator_of(args)) == shell::NewWindowDecision::Deny) {
    // Handled without a new window: nothing opens.
    args->put_Handled(TRUE);
    return S_OK;
  }
  // Allowed: the runtime opens its own popup window for the request.
  return S_OK;
}

// A download starts from a top-level navigation (NavigationStarting saw it) or from something
// else (a frame, a script): only a click in a service page for a file of the service goes on.
HRESULT WebViewBinding::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  std::string uri;
  INT64 total = 0;
  if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(operation->get_Uri(&raw))) uri = take_string(raw);
    if (FAILED(operation->get_TotalBytesToReceive(&total)) || total < 0) total = 0;
  }
  // A navigation turns into one download at most: its note goes with the first download of
  // its address, let through or not, so a frame or a script downloading it again later has no
  // click behind it.
  std::optional<NavigationNote> taken;
  if (navigation_note_ && navigation_note_->uri == uri) taken = std::exchange(navigation_note_, {});
  const NavigationNote* note = taken ? &*taken : nullptr;
  const DownloadRequest asked{note != nullptr ? std::string_view(note->page) : std::string_view(),
                              uri, note != nullptr,
                              note != nullptr ? note->initiator : shell::Initiator::Page,
                              static_cast<std::uint64_t>(total)};
  const DownloadVerdict verdict = decide_download(asked);
  if (verdict == DownloadVerdict::Save) return S_OK;
  args->put_Cancel(TRUE);
  const auto address = url::parse(uri);
  log_line("refused a download (" + std::string(refusal_reason(verdict)) +
           "): " + (address ? address->origin().serialize() : std::string("an unknown address")));
  return S_OK;
}

HRESULT WebViewBinding::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  std::string origin;
  LPWSTR raw = nullptr;
  if (SUCCEEDED(args->get_Uri(&raw))) origin = take_string(raw);
  const auto top = source();
  const PermissionDecision decision = decide_permission(
      permission_kind(kind), origin, requesting_frame(origin, top ? *top : std::string()));
  if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args)
                       .query<ICoreWebView2PermissionRequestedEventArgs3>())
    args3->put_SavesInProfile(FALSE);
  args->put_State(decision == PermissionDecision::Allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                        : COREWEBVIEW2_PERMISSION_STATE_DENY);
  return S_OK;
}

HRESULT WebViewBinding::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(request->get_Uri(&raw))) return S_OK;
  const auto address = url::parse(take_string(raw));
  const auto path = address ? webshell::embedded_path(*address) : std::nullopt;
  std::string top;
  LPWSTR top_raw = nullptr;
  if (SUCCEEDED(webview_->get_Source(&top_raw))) top = take_string(top_raw);
  webshell::EmbeddedRequest asked;
  asked.window = settings_.source;
  if (!top.empty()) asked.document = top;
  if (path) asked.path = *path;
  const auto asset = webshell::serve_embedded(asked);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT result;
  if (asset) {
    ComPtr<IStream> content =
        ComPtr<IStream>::adopt(SHCreateMemStream(asset->data(), static_cast<UINT>(asset->size())));
    if (!content) return E_OUTOFMEMORY;
    const std::wstring headers = wide("Content-Type: " + std::string(webshell::mime_type_for(*path)));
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

Status WebViewBinding::start_first_load() {
  if (!script_ || !script_->held) return {};
  script_->held = false;
  if (script_->pending_address.empty()) return {};
  report_load_requested(script_->pending_address);
  if (!script_->in_place) return {};  // loads once the script is in place
  const std::wstring target = wide(std::exchange(script_->pending_address, {}));
  if (HRESULT result = webview_->Navigate(target.c_str()); FAILED(result))
    return std::unexpected(com_error("cannot load the page", result));
  return {};
}

Status WebViewBinding::navigate(std::string_view address) {
  // The application's own navigation replaces a substitute page and what it stood for, and a
  // first load not yet started: it loads now.
  substitute_.on_navigation();
  kept_address_.reset();
  last_address_ = std::string(address);
  report_load_requested(last_address_);
  if (script_) {
    script_->held = false;
    script_->pending_address.clear();
    if (!script_->in_place) {
      // The script is not in place yet: this address replaces the first one.
      script_->pending_address = std::string(address);
      return {};
    }
  }
  const std::wstring target = wide(address);
  if (HRESULT result = webview_->Navigate(target.c_str()); FAILED(result))
    return std::unexpected(com_error("cannot navigate", result));
  return {};
}

Status WebViewBinding::show_substitute_page(std::string_view html, std::string address) {
  const std::wstring text = wide(html);
  const webshell::Substitute before = substitute_.request();
  if (HRESULT result = webview_->NavigateToString(text.c_str()); FAILED(result)) {
    substitute_.withdraw(before);
    return std::unexpected(com_error("cannot show the page", result));
  }
  // The substitute takes the place of a first load not yet started.
  if (script_) {
    script_->held = false;
    script_->pending_address.clear();
  }
  kept_address_ = std::move(address);
  return {};
}

Status WebViewBinding::run_script(std::string_view script) {
  const std::wstring text = wide(script);
  // No completion handler is passed, so the script's value and its exceptions are dropped. Success
  // means only that the runtime accepted the script.
  if (HRESULT result = webview_->ExecuteScript(text.c_str(), nullptr); FAILED(result))
    return std::unexpected(com_error("cannot run the script", result));
  return {};
}

// The waiting first address comes before the runtime's answer because nothing has been loaded yet.
// The kept one does too, since under a substitute the runtime would name about:blank or a data
// address.
Result<std::string> WebViewBinding::source() const {
  if (script_ && !script_->pending_address.empty()) return script_->pending_address;
  if (kept_address_) return *kept_address_;
  LPWSTR raw = nullptr;
  if (HRESULT result = webview_->get_Source(&raw); FAILED(result))
    return std::unexpected(com_error("no address", result));
  return take_string(raw);
}

// Needs no case for a waiting first load: wire() and navigate() set last_address_ to the same text
// as pending_address. The reference points into the binding and its text changes with later
// navigations, so copy it to keep it.
const std::string& WebViewBinding::intended_address() const {
  return kept_address_ ? *kept_address_ : last_address_;
}

// Needs a controller, which attach() guarantees. The result is dropped here and in the two methods
// below, so a runtime that is gone goes unnoticed.
void WebViewBinding::set_bounds(const RECT& bounds) { controller_->put_Bounds(bounds); }

void WebViewBinding::set_visible(bool visible) {
  controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewBinding::move_focus() {
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace quorvel::win32
