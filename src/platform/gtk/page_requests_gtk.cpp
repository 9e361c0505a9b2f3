#include "platform/gtk/page_requests_gtk.h"

#include <libnotify/notify.h>

#include <string_view>
#include <utility>

#include "core/build_config.h"
#include "core/log.h"
#include "core/permission_rule.h"
#include "platform/gtk/desktop_notifications_gtk.h"
#include "platform/gtk/downloads_gtk.h"  // the frame of the user's gestures
#include "platform/gtk/glib_gtk.h"

namespace quorvel::gtk {

namespace {

constexpr const char* kStateKey = "quorvel-page-requests";

struct PageState {
  std::string label;
  GtkWindow* window = nullptr;
  const shell::WindowEventListener* listener = nullptr;
  int open_dialogs = 0;
};

void report_dialog(PageState& state, shell::OwnDialog change) {
  if (change == shell::OwnDialog::Opened) {
    if (++state.open_dialogs != 1) return;
  } else {
    if (state.open_dialogs == 0 || --state.open_dialogs != 0) return;
  }
  if (state.listener != nullptr && state.listener->on_own_dialog)
    state.listener->on_own_dialog(state.label, change);
}

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Location;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
    if (webkit_user_media_permission_is_for_audio_device(media))
      return PermissionKind::Microphone;
  }
  return PermissionKind::Other;
}

// The UI-process API names neither the asking origin nor its frame. WebKit asks for
// notifications only while a gesture of the user is being handled (without one it answers
// "denied" itself), so the frame of that gesture is the asking frame, and the top frame's
// origin is the view's page.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    const char* page = webkit_web_view_get_uri(view);
    const RequestingFrame frame =
        last_gesture_in_top_frame(view) ? RequestingFrame::Top : RequestingFrame::Sub;
    if (decide_permission(kind_of(request), page != nullptr ? page : "", frame) ==
        PermissionDecision::Allow)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  });
}

// ---- web notifications ---------------------------------------------------------------------

struct ShownNotification {
  ObjectPtr<WebKitNotification> page;  // the page's notification, for its click and close
  std::string label;
  const shell::WindowEventListener* listener = nullptr;
  gulong page_closed = 0;
};

void on_desktop_notification_activated(NotifyNotification*, char*, gpointer data) {
  guarded_void([&] {
    auto* shown = static_cast<ShownNotification*>(data);
    if (shown->listener != nullptr && shown->listener->on_web_notification_activated)
      shown->listener->on_web_notification_activated(shown->label);
    webkit_notification_clicked(shown->page.get());  // the page's "click" event
  });
}

void forget_shown(gpointer data) {
  auto* shown = static_cast<ShownNotification*>(data);
  if (shown->page_closed != 0) g_signal_handler_disconnect(shown->page.get(), shown->page_closed);
  delete shown;
}

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* l = caps; l != nullptr; l = l->next)
    if (g_strcmp0(static_cast<const char*>(l->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    auto& state = *static_cast<PageState*>(data);
    if (!notify_is_initted()) return TRUE;
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    // A server that reads markup in bodies gets the page's text escaped: the page shows text,
    // never links or images of its choosing.
    std::string shown_body = body != nullptr ? body : "";
    if (server_reads_body_markup() && !shown_body.empty()) {
      gchar* escaped = g_markup_escape_text(shown_body.c_str(), -1);
      shown_body = escaped;
      g_free(escaped);
    }
    ObjectPtr<NotifyNotification> desktop(notify_notification_new(
        title != nullptr ? title : "", shown_body.empty() ? nullptr : shown_body.c_str(), nullptr));
    if (!desktop) return TRUE;
    auto* shown = new ShownNotification{
        ObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification))),
        state.label, state.listener, 0};
    notify_notification_add_action(desktop.get(), "default", title != nullptr ? title : "",
                                   on_desktop_notification_activated, shown, forget_shown);
    // The page closing its notification closes the desktop's (disconnected in forget_shown,
    // while the desktop's notification is finalised).
    shown->page_closed = g_signal_connect(
        notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer desktop_notification) {
          guarded_void([&] {
            notify_notification_close(NOTIFY_NOTIFICATION(desktop_notification), nullptr);
          });
        }),
        desktop.get());
    // Kept until the server closes it, so that its activation can still reach the page.
    if (auto outcome = show_until_closed(std::move(desktop)); !outcome)
      log_error("failed to show notification", outcome.error());
    return TRUE;
  });
}

// ---- dialogs of the window's own -------------------------------------------------------------

// The dialog's end: the object WebKit holds while it is up (its request or operation) is gone.
void report_closed_when_gone(GObject* held, WebKitWebView* view) {
  auto* watched = new GWeakRef;
  g_weak_ref_init(watched, view);
  g_object_weak_ref(
      held,
      [](gpointer data, GObject*) {
        auto* watched = static_cast<GWeakRef*>(data);
        guarded_void([&] {
          if (const ObjectPtr<GObject> alive{static_cast<GObject*>(g_weak_ref_get(watched))}) {
            if (auto* page = static_cast<PageState*>(g_object_get_data(alive.get(), kStateKey)))
              report_dialog(*page, shell::OwnDialog::Closed);
          }
        });
        g_weak_ref_clear(watched);
        delete watched;
      },
      watched);
}

// WebKit's own chooser holds the request until the user answers it.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
  guarded_void([&] {
    report_dialog(*static_cast<PageState*>(data), shell::OwnDialog::Opened);
    report_closed_when_gone(G_OBJECT(request), view);
  });
  return FALSE;  // WebKit shows its chooser
}

// WebKit's print dialog (for the frame that asked) holds the operation until the dialog is
// cancelled or the job is done; the window may stay up until then.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  guarded_void([&] {
    report_dialog(*static_cast<PageState*>(data), shell::OwnDialog::Opened);
    report_closed_when_gone(G_OBJECT(operation), view);
  });
  return FALSE;  // WebKit shows its dialog
}

}  // namespace

void grant_notifications(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* ctx, gpointer) {
                     guarded_void([&] {
                       const std::string origin(build::service_origin);
                       if (decide_permission(PermissionKind::Notifications, origin,
                                             RequestingFrame::Top) != PermissionDecision::Allow)
                         return;
                       WebKitSecurityOrigin* service =
                           webkit_security_origin_new_for_uri(origin.c_str());
                       GList* allowed = g_list_append(nullptr, service);
                       webkit_web_context_initialize_notification_permissions(ctx, allowed,
                                                                              nullptr);
                       g_list_free(allowed);
                       webkit_security_origin_unref(service);
                     });
                   }),
                   nullptr);
}

void watch_page_requests(WebKitWebView* view, GtkWindow* window, std::string label,
                         const shell::WindowEventListener* listener) {
  auto* state = new PageState{std::move(label), window, listener, 0};
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<PageState*>(data); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), state);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), state);
  g_signal_connect(view, "print", G_CALLBACK(on_print), state);
}

}  // namespace quorvel::gtk
