/*
 * Watches each web view for failed loads, HTTP error statuses, the end of its web process and loss
 * of responsiveness, and passes them to the shell's listener under the view's label. A small state
 * object attached to the view links the signal handlers with the public functions. When the
 * listener answers a failure by loading a substitute page, that state marks the load, and its
 * events are kept from being reported as the page's own. Process ends take another path: they are
 * collected across views in file-wide state and delivered later from the event loop.
 */
#include "platform/gtk/web_content_gtk.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/glib_gtk.h"
#include "webshell/content_ends.h"
#include "webshell/substitute.h"

namespace quorvel::gtk {

namespace {

constexpr const char* kStateKey = "quorvel-web-content";

// Owned by the view through its object data, while the signal handlers receive the same pointer
// directly. The substitute part is kept per view, since one window may show a substitute while
// another shows its page.
struct ViewState {
  std::string label;
  const shell::WindowEventListener* listener = nullptr;
  webshell::SubstituteState substitute;
};

// Null for a view that was not passed to watch_web_content(); the public functions below test for
// that.
ViewState* state_of(WebKitWebView* view) {
  return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

void delete_state(gpointer data) { delete static_cast<ViewState*>(data); }

// A null address is parsed as an empty string. Callers drop the report when nothing comes back,
// since a failure is reported with its address.
std::optional<url::Url> parse_uri(const char* uri) {
  auto parsed = url::parse(uri != nullptr ? uri : "");
  if (!parsed) return std::nullopt;
  return *parsed;
}

void report_failure(ViewState& state, shell::LoadFailure failure) {
  if (state.listener != nullptr && state.listener->on_load_failed)
    state.listener->on_load_failed(state.label, failure);
}

// TRUE tells WebKit the failure is dealt with; FALSE lets it show its own error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto& state = *static_cast<ViewState*>(data);
    // The load a substitute replaces, or the substitute itself: nothing to report.
    if (state.substitute.suppresses_page_events()) return TRUE;
    auto address = parse_uri(failing_uri);
    if (!address) return FALSE;
    shell::LoadFailure failure;
    failure.kind = classify_load_error(error);
    failure.address = *address;
    failure.message = error != nullptr && error->message != nullptr ? error->message : "";
    report_failure(state, std::move(failure));
    // Shown in its place: WebKit's own error text stays away.
    return state.substitute.suppresses_page_events() ? TRUE : FALSE;
  });
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    auto& state = *static_cast<ViewState*>(data);
    if (state.substitute.suppresses_page_events()) return TRUE;
    auto address = parse_uri(failing_uri);
    if (!address) return TRUE;
    shell::LoadFailure failure;
    failure.kind = shell::LoadFailureKind::Tls;
    failure.address = *address;
    // The flags are a bit mask shown as one number: an unknown issuer (1) on an expired
    // certificate (8) reads as 9.
    failure.message = "the certificate is not trusted (TLS error flags " +
                      std::to_string(static_cast<unsigned>(errors)) + ")";
    report_failure(state, std::move(failure));
    // Handled in every case: no exception is ever made for the certificate.
    return TRUE;
  });
}

// A gateway status on the top-level document is a failure to reach the service; the
// application decides which statuses are (the page itself has loaded).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded_void([&] {
    auto& state = *static_cast<ViewState*>(data);
    // At commit the final response is known, redirects included, and the event comes once per
    // load, so a status is not reported twice.
    if (event != WEBKIT_LOAD_COMMITTED || state.substitute.suppresses_page_events()) return;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response =
        resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    // No response counts as 0 and so passes as no failure. 304 is ignored too, while 503 is
    // reported with the message "HTTP status 503".
    const unsigned status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
    if (status < 400) return;
    auto address = parse_uri(webkit_web_view_get_uri(view));
    if (!address) return;
    shell::LoadFailure failure;
    failure.kind = shell::LoadFailureKind::HttpStatus;
    failure.http_status = static_cast<int>(status);
    failure.address = *address;
    failure.message = "HTTP status " + std::to_string(status);
    report_failure(state, std::move(failure));
  });
}

// Every view shares one web content process, and each reports its end: one report per
// end, from the event loop once every view has had its say. WebKit tells every view of the
// process in one dispatch and names an end the application asked for itself.
webshell::ContentEndReports g_content_ends;
// The posted function takes no argument, so the listener waits here between
// on_web_process_terminated() and deliver_end_report().
const shell::WindowEventListener* g_end_listener = nullptr;

void deliver_end_report() {
  auto how = g_content_ends.take();
  if (how && g_end_listener != nullptr && g_end_listener->on_web_content_ended)
    g_end_listener->on_web_content_ended(*how);
}

shell::WebContentEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return shell::WebContentEnd::ExceededMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return shell::WebContentEnd::EndedByApplication;
    case WEBKIT_WEB_PROCESS_CRASHED:
    // A reason this switch does not know is treated as a crash.
    default:
      return shell::WebContentEnd::Crashed;
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  guarded_void([&] {
    auto& state = *static_cast<ViewState*>(data);
    // A substitute that was on its way died with the process.
    state.substitute.on_content_ended();
    // Only the view that gets Post queues a delivery; the others just add their end to the record.
    // With three open windows, three signals lead to one report.
    if (g_content_ends.view_ended(state.label, end_of(reason)) !=
        webshell::ContentEndReports::Delivery::Post)
      return;
    g_end_listener = state.listener;
    // Idle priority lets the remaining views' signals be handled before the report is taken.
    post_to_loop(deliver_end_report, LoopPriority::Idle);
  });
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  guarded_void([&] {
    auto& state = *static_cast<ViewState*>(data);
    if (state.listener == nullptr || !state.listener->on_responsiveness_changed) return;
    state.listener->on_responsiveness_changed(state.label,
                                              webkit_web_view_get_is_web_process_responsive(view)
                                                  ? shell::Responsiveness::Responsive
                                                  : shell::Responsiveness::Unresponsive);
  });
}

}  // namespace

// The domain is tested before the code because codes are plain integers that repeat between
// domains. A null error or an unlisted one becomes Other.
shell::LoadFailureKind classify_load_error(const GError* error) {
  using shell::LoadFailureKind;
  if (error == nullptr) return LoadFailureKind::Other;
  // Policy errors include loads broken off by a policy decision, for example one turned into a
  // download, so they count as cancelled rather than as a lost connection.
  if (error->domain == WEBKIT_POLICY_ERROR) return LoadFailureKind::Cancelled;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return LoadFailureKind::Cancelled;
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
      case WEBKIT_NETWORK_ERROR_FAILED:
        return LoadFailureKind::NoConnection;
      default:
        return LoadFailureKind::Other;
    }
  }
  // The code is not looked at here: a temporary resolver failure and an unknown host both give
  // NameNotResolved.
  if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::NameNotResolved;
  if (error->domain == G_TLS_ERROR) return LoadFailureKind::Tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return LoadFailureKind::Cancelled;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailureKind::TimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailureKind::NameNotResolved;
      // These all mean that the service or its proxy could not be used or the connection broke off
      // midway. A timeout keeps a kind of its own.
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return LoadFailureKind::NoConnection;
      default:
        return LoadFailureKind::Other;
    }
  }
  return LoadFailureKind::Other;
}

void watch_web_content(WebKitWebView* view, std::string label,
                       const shell::WindowEventListener* listener) {
  auto* state = new ViewState{std::move(label), listener, {}};
  // The view now frees the state. Call this once per view: setting the key again would delete the
  // first state while its handlers still point to it.
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, delete_state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                   state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   state);
}

// More than a query: starts and finishes are handed on to the substitute state, so call it exactly
// once for each load event and in the order they arrive. A view without state counts as showing
// its own page.
bool is_page_load_event(WebKitWebView* view, WebKitLoadEvent event) {
  ViewState* state = state_of(view);
  if (state == nullptr) return true;
  // WebKit names no loads: the first start after the request is the substitute's.
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return state->substitute.on_load_started();
    case WEBKIT_LOAD_FINISHED:
      return state->substitute.on_load_finished();
    default:
      return !state->substitute.suppresses_page_events();
  }
}

bool substitute_page_loading(WebKitWebView* view) {
  ViewState* state = state_of(view);
  return state != nullptr && state->substitute.suppresses_page_events();
}

void load_substitute_page(WebKitWebView* view, std::string_view html, const std::string& address) {
  // Marked before the load begins, so that events set off by the replacement, such as the failure
  // of the load it interrupts, already find the state suppressing them.
  if (ViewState* state = state_of(view)) (void)state->substitute.request();
  // A string_view need not end in a null byte, which the C call below requires.
  const std::string content(html);
  // No base address: the document's origin is opaque, so the page reaches nothing of the
  // service, and the window's script (which checks the origin) defines no globals.
  webkit_web_view_load_alternate_html(view, content.c_str(), address.c_str(), nullptr);
}

// Call it before starting the navigation; otherwise the new load's first events could be taken for
// the substitute's.
void note_application_navigation(WebKitWebView* view) {
  if (ViewState* state = state_of(view)) state->substitute.on_navigation();
}

}  // namespace quorvel::gtk
