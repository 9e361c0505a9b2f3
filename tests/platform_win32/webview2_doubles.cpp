/*
 * Plays the part of the WebView2 runtime in memory, so code written against its COM interfaces can
 * be driven without a browser. Calls on the fake environment, web view, controller and settings
 * leave a record in their members instead of causing browser work. Events go the other way: a
 * raising method looks up the handler registered for its event, builds an argument object, invokes
 * the handler synchronously and reads the handler's decisions back from that object. Handlers must
 * be registered first, because without one nothing is raised and the result reports that.
 */
#include "webview2_doubles.h"

#include <cstring>

namespace quorvel::win32::testing {

// The copy comes from CoTaskMemAlloc because WebView2 string getters hand ownership to the caller,
// who frees the result with CoTaskMemFree. Memory from new or malloc would not match that call.
// The extra element carries the terminator: a text of 3 characters takes 4 elements, or 8 bytes
// with Windows' two-byte wchar_t.
LPWSTR task_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

namespace {

// Serves both top-level and frame navigations, as the two events share one argument interface.
// Every field but cancel_ is fixed at construction, so the handler can influence only the
// cancellation.
class NavigationStartingArgs final : public Owned<StubICoreWebView2NavigationStartingEventArgs,
                                                  ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id, BOOL user_initiated, BOOL redirected)
      : uri_(std::move(uri)), id_(id), user_initiated_(user_initiated), redirected_(redirected) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    *user_initiated = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  // Public so the raising method can read it after Invoke returns. It starts FALSE, which means a
  // handler that never calls put_Cancel lets the navigation go on.
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL user_initiated_;
  BOOL redirected_;
};

class LaunchingExternalUriArgs final
    : public Owned<StubICoreWebView2LaunchingExternalUriSchemeEventArgs,
                   ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  LaunchingExternalUriArgs(std::wstring uri, BOOL user_initiated)
      : uri_(std::move(uri)), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  // The origin is the same for every launch and does not follow the uri, so a test cannot vary it
  // through launch_external_uri.
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* origin) override {
    *origin = task_string(L"https://localhost:47443");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    *user_initiated = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
  BOOL user_initiated_;
};

// Can pose as an older or a newer runtime, depending on whether the result carries an HTTP status.
// The success flag and error status are reported exactly as given and are not checked against each
// other.
class NavigationCompletedArgs final : public Owned<StubICoreWebView2NavigationCompletedEventArgs2,
                                                   ICoreWebView2NavigationCompletedEventArgs,
                                                   ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(NavigationResult result, UINT64 id) : result_(result), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = result_.success ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = result_.status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  // The 0 is only a fallback for a result without a status. In that case answers() turns down the
  // second interface, the one that declares this getter, so a caller that asks for the interface
  // first does not get here.
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    *status = result_.http_status.value_or(0);
    return S_OK;
  }

 protected:
  // An older runtime answers only the first interface.
  bool answers(REFIID id) const override {
    // Any other id passes this test. With http_status set to 404 both interfaces are answered;
    // with it empty the second is refused while the first still works.
    return id != __uuidof(ICoreWebView2NavigationCompletedEventArgs2) ||
           result_.http_status.has_value();
  }

 private:
  NavigationResult result_;
  UINT64 id_;
};

// Follows the same scheme as NavigationCompletedArgs: the optional reason decides whether the
// newer interface exists on this object.
class ProcessFailedArgs final
    : public Owned<StubICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs,
                   ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason)
      : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  // UNEXPECTED fills in when no reason was given, but a test that wants the handler to receive
  // UNEXPECTED through the second interface has to pass it explicitly. Leaving the reason empty
  // hides that interface instead.
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    *reason = reason_.value_or(COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED);
    return S_OK;
  }

 protected:
  bool answers(REFIID id) const override {
    return id != __uuidof(ICoreWebView2ProcessFailedEventArgs2) || reason_.has_value();
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason_;
};

class NewWindowArgs final : public Owned<StubICoreWebView2NewWindowRequestedEventArgs,
                                         ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, BOOL user_initiated)
      : uri_(std::move(uri)), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    *user_initiated = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  // Only the fact of the call is kept. The web view passed in is neither stored nor referenced,
  // and a null pointer sets the flag just the same.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    new_window_set_ = true;
    return S_OK;
  }
  // Independent of new_window_set_: a handler may mark the request handled without supplying a
  // window, and request_new_window reports the two separately.
  BOOL handled_ = FALSE;
  bool new_window_set_ = false;

 private:
  std::wstring uri_;
  BOOL user_initiated_;
};

class DownloadOperation final
    : public Owned<StubICoreWebView2DownloadOperation, ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::wstring uri, INT64 total) : uri_(std::move(uri)), total_(total) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override {
    *total = total_;
    return S_OK;
  }

 private:
  std::wstring uri_;
  INT64 total_;
};

// Owns one DownloadOperation for its whole life, so repeated calls to get_DownloadOperation return
// the same object.
class DownloadStartingArgs final : public Owned<StubICoreWebView2DownloadStartingEventArgs,
                                                ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(std::wstring uri, INT64 total)
      : operation_(ComPtr<DownloadOperation>::adopt(new DownloadOperation(std::move(uri), total))) {
  }
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    // The caller receives a reference of its own and releases it by COM's rules. Without this
    // AddRef that release would use up the reference operation_ holds, and the operation could be
    // destroyed while this object still points to it.
    operation_->AddRef();
    *out = operation_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

 private:
  ComPtr<DownloadOperation> operation_;
};

class PermissionArgs final
    : public Owned<StubICoreWebView2PermissionRequestedEventArgs3,
                   ICoreWebView2PermissionRequestedEventArgs,
                   ICoreWebView2PermissionRequestedEventArgs2,
                   ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(std::wstring origin, COREWEBVIEW2_PERMISSION_KIND kind, BOOL user_initiated)
      : origin_(std::move(origin)), kind_(kind), user_initiated_(user_initiated) {}
  // The uri reported for a permission request is the origin string given to request_permission,
  // unchanged.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(origin_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    *user_initiated = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* saves) override {
    *saves = saves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override {
    saves_ = saves;
    return S_OK;
  }
  // The state and the saves flag start at values a handler can leave alone. If it touches neither,
  // request_permission reports DEFAULT and true, so a test can tell a missing decision from an
  // explicit allow or deny.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL saves_ = TRUE;

 private:
  std::wstring origin_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  BOOL user_initiated_;
};

class ResourceRequest final
    : public Owned<StubICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  explicit ResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Carries the request to the handler and the handler's response back. The request is created once
// and shared by every get_Request call.
class ResourceArgs final : public Owned<StubICoreWebView2WebResourceRequestedEventArgs,
                                        ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : request_(
            ComPtr<ICoreWebView2WebResourceRequest>::adopt(new ResourceRequest(std::move(uri)))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    // Balances the Release the caller owes for the returned pointer; request_ keeps its own
    // reference.
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Holding the response here keeps it readable once the handler has returned and dropped its
    // own pointer. A second put_Response replaces the first.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  // Reports DOCUMENT for every request, whatever its uri, so handler branches for other contexts
  // are not reached through this fake.
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response_;

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
};

}  // namespace

// The setters store each value under its property name. A key that is absent therefore means the
// setting was never put, which differs from one put as FALSE, and a repeated put keeps only the
// last value.
HRESULT FakeSettings::put_IsWebMessageEnabled(BOOL value) {
  values["IsWebMessageEnabled"] = value;
  return S_OK;
}
HRESULT FakeSettings::put_AreHostObjectsAllowed(BOOL value) {
  values["AreHostObjectsAllowed"] = value;
  return S_OK;
}
HRESULT FakeSettings::put_AreDevToolsEnabled(BOOL value) {
  values["AreDevToolsEnabled"] = value;
  return S_OK;
}

// Builds the response object that request_resource later unpacks. The reason phrase is ignored,
// null headers become an empty string and a null stream leaves the body empty.
HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR,
                                                   LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** response) {
  auto* made = new FakeResponse();
  made->response.status = status;
  made->response.headers = headers != nullptr ? headers : L"";
  if (content != nullptr) {
    std::uint8_t buffer[4096];
    ULONG read = 0;
    // Drains the stream in blocks, since one Read may return less than the whole content. For
    // 10000 bytes the reads give 4096, 4096 and 1808, and the next gives 0 and ends the loop.
    // SUCCEEDED also accepts S_FALSE, which a stream may return for a short read, so the count
    // must end the loop too. A failing Read stops it and keeps what was read so far, with S_OK
    // still returned.
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
      made->response.body.insert(made->response.body.end(), buffer, buffer + read);
  }
  *response = made;
  return S_OK;
}

namespace {

class ProcessInfo final : public Owned<StubICoreWebView2ProcessInfo, ICoreWebView2ProcessInfo> {
 public:
  explicit ProcessInfo(RuntimeProcess process) : process_(process) {}
  HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* value) override {
    *value = process_.id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) override {
    *kind = process_.kind;
    return S_OK;
  }

 private:
  RuntimeProcess process_;
};

// Holds its own list of processes, copied from the environment when the collection is made.
// Changing the environment's list afterwards shows up only in a collection fetched later.
class ProcessInfos final
    : public Owned<StubICoreWebView2ProcessInfoCollection, ICoreWebView2ProcessInfoCollection> {
 public:
  explicit ProcessInfos(std::vector<RuntimeProcess> processes) : processes_(std::move(processes)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    *value = static_cast<UINT32>(processes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ProcessInfo** value) override {
    // The check also covers an empty list, where index 0 is already out of range. On this path the
    // out pointer is left as it was. A valid index creates a new ProcessInfo on each call, so two
    // calls for one index give different objects.
    if (index >= processes_.size()) return E_INVALIDARG;
    *value = new ProcessInfo(processes_[index]);
    return S_OK;
  }

 private:
  std::vector<RuntimeProcess> processes_;
};

}  // namespace

// Without a process list the environment acts like a runtime that lacks the interface declaring
// GetProcessInfos. A list that is present but empty still offers the interface and yields a count
// of 0.
HRESULT FakeEnvironment::QueryInterface(REFIID id, void** out) {
  if (id == __uuidof(ICoreWebView2Environment8) && !processes) {
    // COM requires the out pointer to be null when QueryInterface fails, so a caller that tests
    // the pointer rather than the result also sees the refusal.
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  return Counted::QueryInterface(id, out);
}

HRESULT FakeEnvironment::GetProcessInfos(ICoreWebView2ProcessInfoCollection** value) {
  // Repeats the condition of QueryInterface for callers that hold the fake directly and never
  // asked for the interface. It also guards the dereference below.
  if (!processes) return E_NOINTERFACE;
  *value = new ProcessInfos(*processes);
  return S_OK;
}

// Completes before it returns, where the real runtime calls back later from the message loop.
// Callers must cope with the handler running inside this call, and the handler's own result
// becomes the return value.
HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  controller_parents.push_back(parent);
  ICoreWebView2Controller* given = controller;
  // Queued controllers are used first, in order, and then the standing controller serves every
  // further call. A null entry in the queue is not skipped but makes that one attempt fail. With A
  // and null queued and B standing, three calls deliver A, E_FAIL with null, and B.
  if (!next_controllers.empty()) {
    given = next_controllers.front();
    // Taken off the queue before the handler runs, so a handler that asks for another controller
    // from inside its callback gets the next entry and not this one again.
    next_controllers.erase(next_controllers.begin());
  }
  return handler->Invoke(given != nullptr ? S_OK : E_FAIL, given);
}

// Lets one flag choose between an older and a newer runtime. The launch event is declared on
// ICoreWebView2_18, which inherits from the interfaces before it.
HRESULT FakeWebView::QueryInterface(REFIID id, void** out) {
  // The group starts at 5, so interfaces up to ICoreWebView2_4, which declares DownloadStarting,
  // stay available with the flag off. Refusing 18 alone would describe a runtime that offers 17.
  const bool later = id == __uuidof(ICoreWebView2_5) || id == __uuidof(ICoreWebView2_6) ||
                     id == __uuidof(ICoreWebView2_7) || id == __uuidof(ICoreWebView2_8) ||
                     id == __uuidof(ICoreWebView2_9) || id == __uuidof(ICoreWebView2_10) ||
                     id == __uuidof(ICoreWebView2_11) || id == __uuidof(ICoreWebView2_12) ||
                     id == __uuidof(ICoreWebView2_13) || id == __uuidof(ICoreWebView2_14) ||
                     id == __uuidof(ICoreWebView2_15) || id == __uuidof(ICoreWebView2_16) ||
                     id == __uuidof(ICoreWebView2_17) || id == __uuidof(ICoreWebView2_18);
  if (later && !offers_launch_event) {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  return Counted::QueryInterface(id, out);
}

// Hands out the web view's own settings object, so whatever the caller puts there can be read
// straight from settings afterwards.
HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** out) {
  *out = &settings;
  settings.AddRef();
  return S_OK;
}
// Reports the latest uri passed to Navigate as soon as that call is made, without waiting for a
// completion event. NavigateToString and start_navigation do not affect it.
HRESULT FakeWebView::get_Source(LPWSTR* uri) {
  *uri = task_string(navigations.empty() ? L"about:blank" : navigations.back());
  return S_OK;
}
// Records the request and raises no event. A test plays out the navigation itself with
// start_navigation, load_content and complete_navigation, which lets it choose their order or
// leave one out.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  navigations.emplace_back(uri);
  return S_OK;
}
HRESULT FakeWebView::NavigateToString(LPCWSTR html) {
  strings_shown.emplace_back(html);
  return S_OK;
}
// The completion handler is not called, so code that waits for a script's result will not get one
// from this fake.
HRESULT FakeWebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) {
  scripts_run.emplace_back(script);
  return S_OK;
}

// Keys each handler by a fresh token and stores its event beside it. The pointer is kept as the
// plain upcast of the handler interface, not as the result of a QueryInterface, and this is what
// allows the raising methods to static_cast it back. An event must therefore always be paired with
// the same handler type.
EventRegistrationToken FakeWebView::add(Event event, IUnknown* handler) {
  const std::int64_t value = next_token_++;
  handlers_.emplace(value, std::make_pair(event, ComPtr<IUnknown>(handler)));
  return EventRegistrationToken{value};
}
HRESULT FakeWebView::remove(Event event, EventRegistrationToken token) {
  auto it = handlers_.find(token.value);
  // A token is valid only for the event it was issued for. Passing a NavigationStarting token to
  // the remove method of the frame event fails and leaves the handler registered.
  if (it == handlers_.end() || it->second.first != event) return E_INVALIDARG;
  handlers_.erase(it);
  return S_OK;
}
// Returns a borrowed pointer without adding a reference; the table keeps the handler alive. Only
// one match is returned, so with several handlers for an event a raise reaches just one of them.
IUnknown* FakeWebView::handler_for(Event event) const {
  for (const auto& [token, entry] : handlers_)
    if (entry.first == event) return entry.second.get();
  return nullptr;
}
// Counts registrations over all events together, so a result of 0 shows that each added handler
// has been removed again.
std::size_t FakeWebView::handler_count() const { return handlers_.size(); }

// Name forms the method names and the handler interface, while Kind picks the Event key. They
// differ only for WebResourceRequested, whose key is ResourceRequested. The frame event cannot use
// the macro because its handler interface does not follow from its name.
#define QUORVEL_FAKE_EVENT(Name, Kind)                                  \
  HRESULT FakeWebView::add_##Name(ICoreWebView2##Name##EventHandler* h, \
                                  EventRegistrationToken* token) {      \
    *token = add(Event::Kind, h);                                       \
    return S_OK;                                                        \
  }                                                                     \
  HRESULT FakeWebView::remove_##Name(EventRegistrationToken token) {    \
    return remove(Event::Kind, token);                                  \
  }
QUORVEL_FAKE_EVENT(NavigationStarting, NavigationStarting)
// Frames raise NavigationStarting's own handler type.
HRESULT FakeWebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                 EventRegistrationToken* token) {
  *token = add(Event::FrameNavigationStarting, h);
  return S_OK;
}
HRESULT FakeWebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
  return remove(Event::FrameNavigationStarting, token);
}
QUORVEL_FAKE_EVENT(LaunchingExternalUriScheme, LaunchingExternalUriScheme)
QUORVEL_FAKE_EVENT(NavigationCompleted, NavigationCompleted)
QUORVEL_FAKE_EVENT(ContentLoading, ContentLoading)
QUORVEL_FAKE_EVENT(NewWindowRequested, NewWindowRequested)
QUORVEL_FAKE_EVENT(WebResourceRequested, ResourceRequested)
QUORVEL_FAKE_EVENT(ProcessFailed, ProcessFailed)
QUORVEL_FAKE_EVENT(DownloadStarting, DownloadStarting)
QUORVEL_FAKE_EVENT(PermissionRequested, PermissionRequested)
#undef QUORVEL_FAKE_EVENT

HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  // Filters are recorded but request_resource does not consult them: it raises the event for any
  // uri. A test that cares about the filter has to inspect this list.
  filters.emplace_back(uri);
  return S_OK;
}
HRESULT FakeWebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  // Removes a single entry per call, so a uri added twice needs two removals. The comparison is by
  // exact text with no wildcard matching, and the context is ignored.
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    if (*it == uri) {
      filters.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}
// Leaves the completion pending until complete_scripts is called, so a test can examine the state
// between adding a script and learning its id.
HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  scripts_added.emplace_back(script);
  script_handlers_.emplace_back(handler);
  return S_OK;
}
// Notes the id without checking that it was ever issued, and leaves scripts_added unchanged.
HRESULT FakeWebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  scripts_removed.emplace_back(id);
  return S_OK;
}
void FakeWebView::complete_scripts() {
  // The pending handlers are moved out before any is invoked. A callback that adds another script
  // then appends to the emptied member, not to the list being walked, and its completion waits for
  // the next call.
  auto handlers = std::move(script_handlers_);
  script_handlers_.clear();
  for (auto& handler : handlers) {
    // Ids are numbered across calls, so each is unique within this web view. The string lives only
    // for the loop pass, and a handler that needs the id later must copy it.
    const std::wstring id = L"script-" + std::to_wstring(next_script_++);
    handler->Invoke(S_OK, id.c_str());
  }
}

FakeWebView::NavigationOutcome FakeWebView::start_navigation(const std::wstring& uri,
                                                             BOOL user_initiated, BOOL redirected) {
  auto* handler = static_cast<ICoreWebView2NavigationStartingEventHandler*>(
      handler_for(Event::NavigationStarting));
  if (handler == nullptr) return {};
  // The id is taken only after a handler was found, so a call that raises nothing leaves the
  // sequence untouched. The value is also remembered as the default for complete_navigation.
  const UINT64 id = ++last_navigation_;
  auto args = ComPtr<NavigationStartingArgs>::adopt(
      new NavigationStartingArgs(uri, id, user_initiated, redirected));
  handler->Invoke(this, args.get());
  // The local args pointer keeps the object alive past Invoke, which makes this read possible. A
  // cancel set after the handler has returned comes too late to be reported.
  return {true, args->cancel_ != FALSE, id};
}

FakeWebView::NavigationOutcome FakeWebView::start_frame_navigation(const std::wstring& uri,
                                                                   BOOL user_initiated) {
  auto* handler = static_cast<ICoreWebView2NavigationStartingEventHandler*>(
      handler_for(Event::FrameNavigationStarting));
  if (handler == nullptr) return {};
  // Frames count separately from top-level navigations. A frame navigation raised between a start
  // and its completion therefore does not change the id complete_navigation falls back on, though
  // the two sequences can produce equal numbers.
  const UINT64 id = ++last_frame_navigation_;
  auto args = ComPtr<NavigationStartingArgs>::adopt(
      new NavigationStartingArgs(uri, id, user_initiated, FALSE));
  handler->Invoke(this, args.get());
  return {true, args->cancel_ != FALSE, id};
}

FakeWebView::LaunchOutcome FakeWebView::launch_external_uri(const std::wstring& uri,
                                                            BOOL user_initiated) {
  auto* handler = static_cast<ICoreWebView2LaunchingExternalUriSchemeEventHandler*>(
      handler_for(Event::LaunchingExternalUriScheme));
  if (handler == nullptr) return {};
  auto args =
      ComPtr<LaunchingExternalUriArgs>::adopt(new LaunchingExternalUriArgs(uri, user_initiated));
  handler->Invoke(this, args.get());
  return {true, args->cancel_ != FALSE};
}

bool FakeWebView::complete_navigation(NavigationResult result) {
  auto* handler = static_cast<ICoreWebView2NavigationCompletedEventHandler*>(
      handler_for(Event::NavigationCompleted));
  if (handler == nullptr) return false;
  // Without an explicit id the completion belongs to the latest top-level start. If the last two
  // starts got ids 6 and 7, the default reports 7, and passing 6 imitates a late completion of the
  // superseded navigation.
  const UINT64 id = result.id.value_or(last_navigation_);
  auto args = ComPtr<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(result, id));
  handler->Invoke(this, args.get());
  return true;
}

bool FakeWebView::load_content() {
  auto* handler =
      static_cast<ICoreWebView2ContentLoadingEventHandler*>(handler_for(Event::ContentLoading));
  if (handler == nullptr) return false;
  // The binding reads nothing of the event's arguments.
  handler->Invoke(this, nullptr);
  return true;
}

HRESULT FakeWebView::Stop() {
  ++stops;
  return S_OK;
}

// Only raises the event. The web view stays usable afterwards, so recovery code can keep calling
// it and its calls are still recorded.
bool FakeWebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                               std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  auto* handler =
      static_cast<ICoreWebView2ProcessFailedEventHandler*>(handler_for(Event::ProcessFailed));
  if (handler == nullptr) return false;
  auto args = ComPtr<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind, reason));
  handler->Invoke(this, args.get());
  return true;
}

FakeWebView::NewWindowOutcome FakeWebView::request_new_window(const std::wstring& uri,
                                                              BOOL user_initiated) {
  auto* handler = static_cast<ICoreWebView2NewWindowRequestedEventHandler*>(
      handler_for(Event::NewWindowRequested));
  if (handler == nullptr) return {};
  auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(uri, user_initiated));
  handler->Invoke(this, args.get());
  return {true, args->handled_ != FALSE, args->new_window_set_};
}

FakeWebView::DownloadOutcome FakeWebView::start_download(const std::wstring& uri,
                                                         INT64 total_bytes) {
  auto* handler =
      static_cast<ICoreWebView2DownloadStartingEventHandler*>(handler_for(Event::DownloadStarting));
  if (handler == nullptr) return {};
  auto args = ComPtr<DownloadStartingArgs>::adopt(new DownloadStartingArgs(uri, total_bytes));
  handler->Invoke(this, args.get());
  return {true, args->cancel_ != FALSE};
}

FakeWebView::PermissionOutcome FakeWebView::request_permission(const std::wstring& origin,
                                                               COREWEBVIEW2_PERMISSION_KIND kind,
                                                               BOOL user_initiated) {
  auto* handler = static_cast<ICoreWebView2PermissionRequestedEventHandler*>(
      handler_for(Event::PermissionRequested));
  if (handler == nullptr) return {};
  auto args = ComPtr<PermissionArgs>::adopt(new PermissionArgs(origin, kind, user_initiated));
  handler->Invoke(this, args.get());
  return {true, args->state_, args->saves_ != FALSE};
}

FakeWebView::ResourceOutcome FakeWebView::request_resource(const std::wstring& uri) {
  auto* handler = static_cast<ICoreWebView2WebResourceRequestedEventHandler*>(
      handler_for(Event::ResourceRequested));
  if (handler == nullptr) return {};
  auto args = ComPtr<ResourceArgs>::adopt(new ResourceArgs(uri));
  handler->Invoke(this, args.get());
  // An empty response means the handler ran and declined to answer, which differs from the default
  // outcome returned when no handler exists.
  ResourceOutcome outcome{true, std::nullopt};
  // The downcast relies on the response having been created by
  // FakeEnvironment::CreateWebResourceResponse, which makes FakeResponse objects. Another
  // implementation of the interface must not be passed to put_Response. The contents are copied
  // out here, before args releases the object.
  if (args->response_)
    outcome.response = static_cast<FakeResponse*>(args->response_.get())->response;
  return outcome;
}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** out) {
  *out = &webview;
  webview.AddRef();
  return S_OK;
}
// Every color is appended, so a test can check the order of changes, whereas put_Bounds and
// put_IsVisible keep only the latest value.
HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  backgrounds.push_back(color);
  return S_OK;
}
HRESULT FakeController::put_Bounds(RECT value) {
  bounds = value;
  return S_OK;
}
HRESULT FakeController::put_IsVisible(BOOL value) {
  visible = value;
  return S_OK;
}
// Sets a flag and nothing more: the web view and its registered handlers remain, so a test can
// check after closing whether the handlers were removed.
HRESULT FakeController::Close() {
  closed = true;
  return S_OK;
}

}  // namespace quorvel::win32::testing
