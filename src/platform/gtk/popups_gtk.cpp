/*
 * Keeps the windows that pages open for themselves. open() builds a web view and a hidden window
 * around it, and ties both to one heap record that serves as the data of their signal handlers.
 * WebKit's signals then show, title and close the window, while the policy handler decides what it
 * may load. The window's "destroy" signal leads back to forget(), which drops the record, so a
 * record lives as long as its window. destroy_all() bypasses that path by disconnecting the
 * handlers first.
 */
#include "platform/gtk/popups_gtk.h"

#include <gtk/gtk.h>

#include "platform/gtk/browser_keys_gtk.h"
#include "platform/gtk/downloads_gtk.h"
#include "platform/gtk/gtk_glib.h"
#include "platform/gtk/navigation_gate.h"

namespace quorvel::gtk {

// The pointers own nothing: GTK keeps a toplevel alive until it is destroyed. Signal handlers hold
// this record's address, so it must not move while they are connected.
struct PopupRecord {
  Popups* owner = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

// Null when there is no action or no request. The text belongs to the request and is valid only as
// long as that is.
const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// A popup browses the web only and opens nothing further.
gboolean on_popup_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // TRUE tells WebKit that the decision is made; without it the default handling would follow.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A popup shows other sites: the files it offers are never saved.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return decide_download_response(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Read from the view's own context at each decision, because the navigation rule depends on
    // it.
    const shell::WebSandbox sandbox =
        webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view))
            ? shell::WebSandbox::On
            : shell::WebSandbox::Off;
    if (decide_popup_navigation(request_uri(action), sandbox) == shell::NavigationDecision::Allow)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

// A null view refuses the new window.
GtkWidget* on_popup_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_popup_ready(WebKitWebView*, gpointer data) {
  guarded_void([&] { gtk_widget_show(GTK_WIDGET(static_cast<PopupRecord*>(data)->window)); });
}

void on_popup_close(WebKitWebView*, gpointer data) {
  // Destroying the window runs on_popup_destroyed, which frees the record, so `data` must not be
  // used after this call.
  guarded_void([&] { gtk_widget_destroy(GTK_WIDGET(static_cast<PopupRecord*>(data)->window)); });
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  guarded_void([&] {
    const char* title = webkit_web_view_get_title(view);
    // The title is null until the page has one, and GTK needs a string.
    gtk_window_set_title(static_cast<PopupRecord*>(data)->window, title ? title : "");
  });
}

void on_popup_destroyed(GtkWidget*, gpointer data) {
  guarded_void([&] {
    auto* popup = static_cast<PopupRecord*>(data);
    popup->owner->forget(popup);
  });
}

}  // namespace

WebKitWebView* Popups::open(WebKitWebView* related) {
  auto popup = std::make_shared<PopupRecord>();
  popup->owner = this;
  // A content manager of its own keeps the popup from taking over the opener's, with its user
  // scripts.
  ObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  popup->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", ucm.get(), nullptr));
  popup->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(popup->window, 800, 600);
  gtk_window_set_role(popup->window, "popup");
  // A page of the service in a window of its own: what a content window offers of a tab.
  add_browser_parts(popup->window, popup->view, "popup", shell::WindowKind::Content);
  gtk_widget_show(GTK_WIDGET(popup->view));
  // Stays valid after the move below, which moves the shared pointer and not the record.
  PopupRecord* raw = popup.get();
  g_signal_connect(popup->view, "decide-policy", G_CALLBACK(on_popup_decide_policy), raw);
  g_signal_connect(popup->view, "create", G_CALLBACK(on_popup_create), raw);
  g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(on_popup_ready), raw);
  g_signal_connect(popup->view, "close", G_CALLBACK(on_popup_close), raw);
  g_signal_connect(popup->view, "notify::title", G_CALLBACK(on_popup_title), raw);
  g_signal_connect(popup->window, "destroy", G_CALLBACK(on_popup_destroyed), raw);
  {
    std::lock_guard lock(mutex_);
    popups_.push_back(std::move(popup));
  }
  return raw->view;
}

void Popups::open_and_show(WebKitWebView* related, const std::string& uri) {
  WebKitWebView* view = open(related);
  // Shown at once, without waiting for "ready-to-show", since this view was not asked for through
  // WebKit's "create" signal.
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void Popups::forget(const PopupRecord* popup) {
  std::lock_guard lock(mutex_);
  std::erase_if(popups_, [&](const auto& p) { return p.get() == popup; });
}

void Popups::destroy_all() {
  std::vector<std::shared_ptr<PopupRecord>> popups;
  {
    // The list is emptied under the lock and the windows are destroyed outside it, so no GTK call
    // runs with the mutex held.
    std::lock_guard lock(mutex_);
    popups.swap(popups_);
  }
  for (auto& popup : popups) {
    // Without this, destroying the window would call forget() for a record already taken off the
    // list.
    g_signal_handlers_disconnect_by_data(popup->view, popup.get());
    g_signal_handlers_disconnect_by_data(popup->window, popup.get());
    gtk_widget_destroy(GTK_WIDGET(popup->window));
  }
}

}  // namespace quorvel::gtk
