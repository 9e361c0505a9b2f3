// Test doubles of the WebView2 runtime's objects, built on stubs generated from the SDK's own
// interfaces (webview2_stubs.h): each double answers what the adapter asks of it, records what
// it was told, and counts its references so that tests can see every reference given back.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com_win32.h"
#include "webview2_stubs.h"

namespace quorvel::win32::testing {

// IUnknown for a double that the test owns: the reference count is observable and the object
// is never deleted by Release (the test's own reference is the first).
template <class Base, class... Extra>
class Counted : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (matches<Extra...>(id) || id == __uuidof(IUnknown)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  std::atomic<ULONG> references{1};

 private:
  template <class... I>
  static bool matches(REFIID id) {
    return ((id == __uuidof(I)) || ...);
  }
};

// IUnknown for objects the doubles hand out and forget (event arguments, responses).
// `answers` says whether a later version of the interface (a derived one) is answered.
template <class Base, class... Interfaces>
class Owned : public Base {
 public:
  virtual ~Owned() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (((id == __uuidof(Interfaces) && answers(id)) || ...) || id == __uuidof(IUnknown)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool answers(REFIID) const { return true; }

 private:
  std::atomic<ULONG> references_{1};
};

LPWSTR task_string(const std::wstring& text);

class FakeSettings final : public Counted<StubICoreWebView2Settings, ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  std::map<std::string, BOOL> values;
};

struct Response {
  int status = 0;
  std::wstring headers;
  std::vector<std::uint8_t> body;
};

class FakeResponse final
    : public Owned<StubICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  Response response;
};

// One process of the runtime as ICoreWebView2Environment8 lists it.
struct RuntimeProcess {
  INT32 id = 0;
  COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
};

class FakeEnvironment final : public Counted<StubICoreWebView2Environment8,
                                             ICoreWebView2Environment, ICoreWebView2Environment8> {
 public:
  // ICoreWebView2Environment8 is answered only while `processes` is set (an older runtime
  // offers no process list).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override;
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** value) override;
  std::optional<std::vector<RuntimeProcess>> processes;

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  // The shell's controller creation: answered at once with `controller`.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  // Given out first, one per creation, before `controller`.
  std::vector<ICoreWebView2Controller*> next_controllers;
  ICoreWebView2Controller* controller = nullptr;
  std::vector<HWND> controller_parents;
};

enum class Event {
  NavigationStarting,
  FrameNavigationStarting,
  LaunchingExternalUriScheme,
  NavigationCompleted,
  ContentLoading,
  NewWindowRequested,
  ResourceRequested,
  ProcessFailed,
  DownloadStarting,
  PermissionRequested
};

// How a navigation ends, as NavigationCompleted tells it.
struct NavigationResult {
  std::optional<UINT64> id;  // default: the navigation started last
  bool success = true;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  std::optional<int> http_status;  // answered through the event's second interface when set

  static NavigationResult failed(COREWEBVIEW2_WEB_ERROR_STATUS error) {
    NavigationResult result;
    result.success = false;
    result.status = error;
    return result;
  }
  NavigationResult with_http_status(int code) const {
    NavigationResult result = *this;
    result.http_status = code;
    return result;
  }
  NavigationResult of(UINT64 navigation) const {
    NavigationResult result = *this;
    result.id = navigation;
    return result;
  }
};

class FakeWebView final
    : public Counted<StubICoreWebView2_18, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3,
                     ICoreWebView2_4, ICoreWebView2_5, ICoreWebView2_6, ICoreWebView2_7,
                     ICoreWebView2_8, ICoreWebView2_9, ICoreWebView2_10, ICoreWebView2_11,
                     ICoreWebView2_12, ICoreWebView2_13, ICoreWebView2_14, ICoreWebView2_15,
                     ICoreWebView2_16, ICoreWebView2_17, ICoreWebView2_18> {
 public:
  // ICoreWebView2_18 (outside scheme launches) is answered only while this is set, as by
  // runtimes from 1.0.2088 on; the interfaces between 4 and 18 with it.
  bool offers_launch_event = true;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(
      ICoreWebView2LaunchingExternalUriSchemeEventHandler* h,
      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_LaunchingExternalUriScheme(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;

  // The runtime's side: completes the pending script additions (ids "script-1", ...).
  void complete_scripts();
  // Raises an event as the runtime would; false when no handler is registered for it.
  struct NavigationOutcome {
    bool handled = false;
    bool cancelled = false;
    UINT64 id = 0;  // the navigation's id (1, 2, ... in the order they start)
  };
  // `user_initiated` and `redirected` are what the event's IsUserInitiated and IsRedirected
  // answer; Source answers the last address navigated to.
  NavigationOutcome start_navigation(const std::wstring& uri, BOOL user_initiated = TRUE,
                                     BOOL redirected = FALSE);
  bool complete_navigation(NavigationResult result = {});
  // A navigation of a child frame (FrameNavigationStarting); its own ids, not the top level's.
  NavigationOutcome start_frame_navigation(const std::wstring& uri, BOOL user_initiated = TRUE);
  // The runtime about to hand `uri` to its scheme's handler (LaunchingExternalUriScheme).
  struct LaunchOutcome {
    bool handled = false;
    bool cancelled = false;
  };
  LaunchOutcome launch_external_uri(const std::wstring& uri, BOOL user_initiated = TRUE);
  // ContentLoading of the navigation under way (the response has arrived).
  bool load_content();
  // ProcessFailed; `reason` is answered through the event's second interface when set.
  bool fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason = std::nullopt);
  struct NewWindowOutcome {
    bool handled_by_handler = false;
    bool marked_handled = false;
    bool new_window_set = false;
  };
  NewWindowOutcome request_new_window(const std::wstring& uri, BOOL user_initiated = TRUE);
  // The response given to a resource request, or nothing when none was given.
  struct ResourceOutcome {
    bool handled = false;
    std::optional<Response> response;
  };
  ResourceOutcome request_resource(const std::wstring& uri);
  // DownloadStarting for `uri` of `total_bytes` (-1: unknown).
  struct DownloadOutcome {
    bool handled = false;
    bool cancelled = false;
  };
  DownloadOutcome start_download(const std::wstring& uri, INT64 total_bytes);
  // PermissionRequested from a document of `origin`: the state the handler set and whether the
  // answer is to be kept in the profile (the runtime keeps it unless told otherwise).
  struct PermissionOutcome {
    bool handled = false;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    bool saves_in_profile = true;
  };
  PermissionOutcome request_permission(const std::wstring& origin,
                                       COREWEBVIEW2_PERMISSION_KIND kind,
                                       BOOL user_initiated = TRUE);

  std::size_t handler_count() const;

  FakeSettings settings;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> strings_shown;  // NavigateToString
  int stops = 0;                            // Stop
  std::vector<std::wstring> scripts_added;
  std::vector<std::wstring> scripts_removed;
  std::vector<std::wstring> scripts_run;
  std::vector<std::wstring> filters;
  std::vector<std::pair<std::wstring, std::wstring>> pending_scripts_ids;

 private:
  EventRegistrationToken add(Event event, IUnknown* handler);
  HRESULT remove(Event event, EventRegistrationToken token);
  IUnknown* handler_for(Event event) const;
  std::map<std::int64_t, std::pair<Event, ComPtr<IUnknown>>> handlers_;
  std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>
      script_handlers_;
  std::int64_t next_token_ = 1;
  int next_script_ = 1;
  UINT64 last_navigation_ = 0;
  UINT64 last_frame_navigation_ = 0;
};

class FakeController final : public Counted<StubICoreWebView2Controller2, ICoreWebView2Controller,
                                            ICoreWebView2Controller2> {
 public:
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override;

  FakeWebView webview;
  std::vector<COREWEBVIEW2_COLOR> backgrounds;
  std::optional<RECT> bounds;
  std::optional<BOOL> visible;
  bool closed = false;
};

}  // namespace quorvel::win32::testing
