/*
 * Answers page requests for the embedded scheme from memory. Registration hands WebKit one
 * callback, which gathers the asking window, document and path, lets serve_embedded decide, and
 * finishes the request with a stream or a not-found error. The callback finds windows through a
 * shared registry pointer, set at registration and cleared when that registry goes away.
 */
#include "platform/gtk/embedded_scheme_gtk.h"

#include <string>

#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/window_record_gtk.h"
#include "webshell/web_content.h"

namespace quorvel::gtk {

namespace {

const WindowRegistry* scheme_registry = nullptr;  // event-loop thread only

void on_embedded_request(WebKitURISchemeRequest* request, gpointer) {
  guarded_void([&] {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    webshell::EmbeddedRequest asked;
    if (scheme_registry != nullptr) {
      if (auto record = scheme_registry->record_of_view(view))
        asked.window = record->settings.source;
    }
    if (const char* document = view != nullptr ? webkit_web_view_get_uri(view) : nullptr)
      asked.document = document;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr) asked.path = path;
    const auto asset = webshell::serve_embedded(asked);
    if (!asset) {
      ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    // The null destroy function means the stream neither copies nor frees the bytes, so they must
    // stay valid until WebKit has read them, which can be after this callback returns.
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->data(), static_cast<gssize>(asset->size()), nullptr));
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string(webshell::mime_type_for(path)).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* context, const WindowRegistry& registry) {
  // Set before the early return, so a later call still switches to its own registry although the
  // scheme is registered only once.
  scheme_registry = &registry;
  static bool registered = false;
  if (registered) return;
  webkit_web_context_register_uri_scheme(context, std::string(webshell::embedded_scheme).c_str(),
                                         on_embedded_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context),
      std::string(webshell::embedded_scheme).c_str());
  registered = true;
}

void forget_embedded_scheme_registry(const WindowRegistry& registry) {
  // The comparison keeps an older registry from clearing the pointer of one registered after it.
  if (scheme_registry == &registry) scheme_registry = nullptr;
}

}  // namespace quorvel::gtk
