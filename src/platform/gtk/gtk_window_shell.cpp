/*
 * Implements the window shell on GTK 3 and WebKitGTK: it creates labelled windows around web
 * views, decides where their pages may go, and turns GTK and X11 signals into listener calls. The
 * shell owns a record for each window and popup, while signal handlers receive the plain record
 * pointer. Public methods look a window up by label and act on its widgets; the handlers keep the
 * record's flags current. Destruction therefore has to detach handlers, clear the pointers and
 * drop the record in a fitting order. Work from other threads enters through post.
 */
#include "platform/gtk/gtk_window_shell.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Xlib defines Status as a macro; the project type of that name is meant below.
#undef Status

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "app/assets.h"
#include "platform/gtk/geometry.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_glib.h"
#include "platform/gtk/web_content_gtk.h"  // recovery: load failures, process ends
#include "platform/gtk/web_data_gtk.h"     // recovery: the shared, persistent web context

namespace quorvel::gtk {

// The shell's map holds the owning share, and callbacks get a raw pointer. They take a share of
// their own through keep(), because a listener may destroy the window, and with it the map entry,
// while the callback is still running.
struct WindowRecord : std::enable_shared_from_this<WindowRecord> {
  GtkWindowShell* shell = nullptr;
  shell::WindowSettings settings;
  GtkWindow* window = nullptr;    // owned; destroyed with gtk_widget_destroy
  WebKitWebView* view = nullptr;  // child of window
  // The show, hide and window-state handlers write these two flags, and the queries read them
  // without asking GTK. They are atomic so that a query on another thread reads a whole value.
  std::atomic<bool> visible{false};
  std::atomic<bool> minimized{false};
  shell::MouseInput mouse = shell::MouseInput::Receive;
  std::vector<unsigned long> shaped_frames;  // X ids of frame windows given an empty input shape
  // Set at the first map, so that a window shown again later stays where the user moved it.
  bool placed_after_map = false;
  // Mode of the last X focus event: focus changes caused by keyboard grabs (our own
  // global shortcuts) are not focus changes of the window.
  int last_focus_mode = NotifyNormal;
};

// A window opened for an allowed new-window request: a plain browser window of its
// own, closed (not hidden) when the user closes it.
struct PopupRecord : std::enable_shared_from_this<PopupRecord> {
  GtkWindowShell* shell = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A nested type may use the private members of the shell, which the free callback functions below
// cannot. They go through these helpers, which take the mutex where they touch the window map or
// the popup list.
struct GtkWindowShell::Internals {
  static void forget(GtkWindowShell& shell, const WindowRecord* record) { shell.forget(record); }
  // Erasing drops the share held by the list. With no other share left the record is freed here,
  // so the caller must not touch popup afterwards.
  static void forget_popup(GtkWindowShell& shell, const PopupRecord* popup) {
    std::lock_guard lock(shell.mutex_);
    std::erase_if(shell.popups_, [&](const auto& p) { return p.get() == popup; });
  }
  static void add_popup(GtkWindowShell& shell, std::shared_ptr<PopupRecord> popup) {
    std::lock_guard lock(shell.mutex_);
    shell.popups_.push_back(std::move(popup));
  }
  static const shell::WindowEventListener& listener(GtkWindowShell& shell) {
    return shell.listener_;
  }
  // Finds windows only. A view that belongs to a popup gives null, which is how
  // on_embedded_request refuses embedded content to popups.
  static std::shared_ptr<WindowRecord> record_of_view(GtkWindowShell& shell, WebKitWebView* view) {
    std::lock_guard lock(shell.mutex_);
    for (const auto& [label, record] : shell.windows_) {
      if (record->view == view) return record;
    }
    return nullptr;
  }
  // Returns the first living view in label order, or null when there is none. It serves to find a
  // view whose web process a new one can share, so it does not matter which is taken.
  static WebKitWebView* any_view(GtkWindowShell& shell) {
    std::lock_guard lock(shell.mutex_);
    for (const auto& [label, record] : shell.windows_) {
      if (record->view != nullptr) return record->view;
    }
    return nullptr;
  }
};

namespace {

using Internals = GtkWindowShell::Internals;

// The result is at least 1, also without a root window, so it can serve as a factor or divisor.
int root_scale() {
  GdkWindow* root = gdk_get_default_root_window();
  return root != nullptr ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
}

// Goes by the suffix and respects case: "/app.js" is JavaScript, while "/APP.JS" falls through to
// the generic binary type, as does any suffix not listed.
std::string_view mime_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Both "index.html" and "/index.html" give the origin followed by "/index.html", so settings may
// use either form.
std::string embedded_uri(std::string_view asset_path) {
  std::string uri(embedded_origin);
  if (!asset_path.starts_with('/')) uri += '/';
  uri += asset_path;
  return uri;
}

bool is_embedded_scheme(const url::Url& address) { return address.scheme() == embedded_scheme; }

// Answers requests of the embedded scheme from the assets compiled into the executable,
// and only for windows whose content is embedded: no service page can read them.
void on_embedded_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded_void([&] {
    auto& shell = *static_cast<GtkWindowShell*>(data);
    auto record = Internals::record_of_view(shell, webkit_uri_scheme_request_get_web_view(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An unknown view, a window of service content, a null path and a missing asset all end in the
    // same not-found error, so a page cannot tell these cases apart.
    const auto asset =
        (record != nullptr && record->settings.source == shell::ContentSource::Embedded &&
         path != nullptr)
            ? assets::find(path)
            : std::nullopt;
    if (!asset) {
      ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    // The stream reads the asset's bytes in place and has no function to free them. That works
    // because they are part of the executable and outlive the stream.
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->data(), static_cast<gssize>(asset->size()), nullptr));
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string(mime_type_for(path)).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
}

// The URI is parsed before any hook sees it, and one that is null or does not parse is cancelled.
// Without a hook, a window of service content may go to any other address, while an embedded
// window may move only within the embedded origin.
shell::NavigationDecision decide_navigation(const WindowRecord& record, const char* uri) {
  if (uri == nullptr) return shell::NavigationDecision::Cancel;
  auto address = url::parse(uri);
  if (!address) return shell::NavigationDecision::Cancel;
  const bool embedded_window = record.settings.source == shell::ContentSource::Embedded;
  if (is_embedded_scheme(*address)) {
    // The application's own content is for the window that was built to show it.
    if (!embedded_window || address->hostname() != "localhost")
      return shell::NavigationDecision::Cancel;
    // The hook is asked about embedded addresses too, but only after the checks above, so it can
    // narrow the choice and not widen it.
    return record.settings.on_navigation ? record.settings.on_navigation(*address)
                                         : shell::NavigationDecision::Allow;
  }
  if (record.settings.on_navigation) return record.settings.on_navigation(*address);
  // A window of embedded content without a hook stays on its own content.
  return embedded_window ? shell::NavigationDecision::Cancel : shell::NavigationDecision::Allow;
}

// The default is the opposite of decide_navigation: without a hook the answer is no. Embedded
// addresses are refused before the hook is asked, so no popup is opened for the application's own
// content.
shell::NewWindowDecision decide_new_window(const WindowRecord& record, const char* uri) {
  if (uri == nullptr || !record.settings.on_new_window) return shell::NewWindowDecision::Deny;
  auto address = url::parse(uri);
  if (!address || is_embedded_scheme(*address)) return shell::NewWindowDecision::Deny;
  return record.settings.on_new_window(*address);
}

// The string belongs to the request inside the action. Callers must not free it and have to copy
// it if they need it after the decision is finished.
const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// ---- popups -----------------------------------------------------------------------------

gboolean on_popup_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    // A popup may not open further windows through links. TRUE tells WebKit that the decision has
    // been made here; FALSE leaves other kinds, such as responses, to its default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto address = url::parse(request_uri(action) ? request_uri(action) : "");
    const bool web = address && (address->scheme() == "https" || address->scheme() == "http");
    if (web)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

// Returning no view refuses window.open from within a popup.
GtkWidget* on_popup_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Popups made by on_create stay hidden until WebKit emits this signal. Those opened from a link
// are shown directly by on_decide_policy.
void on_popup_ready(WebKitWebView*, gpointer data) {
  guarded_void([&] { gtk_widget_show(GTK_WIDGET(static_cast<PopupRecord*>(data)->window)); });
}

// Destroying the window emits "destroy", which runs on_popup_destroyed and drops the record, so
// data must not be used after this call.
void on_popup_close(WebKitWebView*, gpointer data) {
  guarded_void([&] { gtk_widget_destroy(GTK_WIDGET(static_cast<PopupRecord*>(data)->window)); });
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  guarded_void([&] {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(static_cast<PopupRecord*>(data)->window, title ? title : "");
  });
}

void on_popup_destroyed(GtkWidget*, gpointer data) {
  guarded_void([&] {
    auto* popup = static_cast<PopupRecord*>(data);
    Internals::forget_popup(*popup->shell, popup);
  });
}

// A plain window around a webview related to `related` (so it shares its web
// process). The page gets no initialization script.
PopupRecord* make_popup(GtkWindowShell& shell, WebKitWebView* related) {
  // The local share moves into the shell's list at the end, and the returned raw pointer stays
  // valid until the window is destroyed. The window is not shown here, because the two callers do
  // that at different moments.
  auto popup = std::make_shared<PopupRecord>();
  popup->shell = &shell;
  // An empty content manager of its own keeps the opener's initialization script out of the popup.
  ObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  popup->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", ucm.get(), nullptr));
  popup->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(popup->window, 800, 600);
  gtk_window_set_role(popup->window, "popup");
  gtk_container_add(GTK_CONTAINER(popup->window), GTK_WIDGET(popup->view));
  gtk_widget_show(GTK_WIDGET(popup->view));
  PopupRecord* raw = popup.get();
  g_signal_connect(popup->view, "decide-policy", G_CALLBACK(on_popup_decide_policy), raw);
  g_signal_connect(popup->view, "create", G_CALLBACK(on_popup_create), raw);
  g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(on_popup_ready), raw);
  g_signal_connect(popup->view, "close", G_CALLBACK(on_popup_close), raw);
  g_signal_connect(popup->view, "notify::title", G_CALLBACK(on_popup_title), raw);
  // This handler is what removes the popup from the list when the user closes the window. The
  // popup has no delete-event handler, so GTK destroys it on a close request.
  g_signal_connect(popup->window, "destroy", G_CALLBACK(on_popup_destroyed), raw);
  Internals::add_popup(shell, std::move(popup));
  return raw;
}

// ---- window callbacks -------------------------------------------------------------------

std::shared_ptr<WindowRecord> keep(gpointer data) {
  // Valid only while the shell or another holder still owns the record; otherwise shared_from_this
  // throws. Callers use it inside guarded bodies, which catch that.
  return static_cast<WindowRecord*>(data)->shared_from_this();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // If a hook throws, the fallback FALSE hands the decision to WebKit's default handling.
  // Otherwise TRUE is returned for the two kinds decided here, whichever way the decision went.
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto record = keep(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // The UI-process API does not say which frame navigates, so every navigation
      // of the view is decided here.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // recovery: the substitute page the shell itself loads (document "about:blank").
      if (substitute_page_loading(view) && request_uri(action) != nullptr &&
          std::string_view(request_uri(action)) == "about:blank") {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (decide_navigation(*record, request_uri(action)) == shell::NavigationDecision::Allow)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links with a target: the decision is ours alone; WebKit never opens the window.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // Copied first, since the string belongs to the decision, which is finished on the next line
      // and whose URI is needed afterwards for the check and the load.
      std::string uri = request_uri(action) ? request_uri(action) : "";
      webkit_policy_decision_ignore(decision);
      if (decide_new_window(*record, uri.c_str()) == shell::NewWindowDecision::Allow) {
        // Relating the popup to the view it came from puts both in one web process. Unlike
        // window.open, nothing loads the address for us, so it is loaded and the window shown
        // right here.
        PopupRecord* popup = make_popup(*record->shell, view);
        webkit_web_view_load_uri(popup->view, uri.c_str());
        gtk_widget_show(GTK_WIDGET(popup->window));
      }
      return TRUE;
    }
    return FALSE;
  });
}

// window.open: only an allowed request gets a view; WebKit opens nothing otherwise.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  return guarded<GtkWidget*>(nullptr, [&]() -> GtkWidget* {
    auto record = keep(data);
    if (decide_new_window(*record, request_uri(action)) != shell::NewWindowDecision::Allow)
      return nullptr;
    // WebKit itself loads the address into the returned view, and it requires that view to be
    // related to the opener, which make_popup ensures. The window appears later through
    // on_popup_ready.
    return GTK_WIDGET(make_popup(*record->shell, view)->view);
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    // recovery: a substitute page (and the load it replaced) is no page load.
    if (!is_page_load_event(view, event)) return;
    const auto& listener = Internals::listener(*record->shell);
    if (!record->settings.on_page_load && !listener.on_page_load) return;
    // Of the four load events only the start and the end are passed on; redirects and commits
    // return here. The window's own hook hears of the load before the shell's listener does.
    shell::PageLoadKind kind;
    if (event == WEBKIT_LOAD_STARTED)
      kind = shell::PageLoadKind::Started;
    else if (event == WEBKIT_LOAD_FINISHED)
      kind = shell::PageLoadKind::Finished;
    else
      return;
    const char* uri = webkit_web_view_get_uri(view);
    auto address = url::parse(uri ? uri : "");
    if (!address) return;
    if (record->settings.on_page_load) record->settings.on_page_load(kind, *address);
    if (listener.on_page_load) listener.on_page_load(record->settings.label, kind, *address);
  });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE keeps the window and FALSE lets GTK destroy it, which then runs on_destroyed. The
  // fallback is TRUE, so a listener that throws leaves the window open.
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    auto record = keep(data);
    if (!record->settings.closable) return TRUE;  // the user cannot close it
    const auto& listener = Internals::listener(*record->shell);
    // Without a listener nobody can veto, so the close goes ahead.
    if (!listener.on_close_requested) return FALSE;
    return listener.on_close_requested(record->settings.label) == shell::CloseDecision::Veto;
  });
}

int xinput_opcode(Display* display) {
  // Asked of the server once and kept for later events. The value is -1 when the extension is
  // missing, which matches no real extension number, so the XInput branch of on_native_event is
  // then not taken.
  static const int opcode = [display] {
    int op = -1, event = 0, error = 0;
    return XQueryExtension(display, "XInputExtension", &op, &event, &error) ? op : -1;
  }();
  return opcode;
}

// Sees the X focus events before GDK turns them into focus-in/out signals. GDK reads
// focus through XInput 2 where the server has it, else through core events.
GdkFilterReturn on_native_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  auto& record = *static_cast<WindowRecord*>(data);
  if (event->type == FocusIn || event->type == FocusOut) {
    // Only the mode is remembered; the signal that GDK makes from this same event reaches on_focus
    // afterwards and reads it. Core X and XInput 2 use the same numbers for the modes compared: 0
    // normal, 1 grab, 2 ungrab.
    record.last_focus_mode = event->xfocus.mode;
  } else if (event->type == GenericEvent && event->xcookie.data != nullptr &&
             event->xcookie.extension == xinput_opcode(event->xcookie.display) &&
             (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
    record.last_focus_mode = static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
  }
  // The event goes on to GDK unchanged, because the filter only watches.
  return GDK_FILTER_CONTINUE;
}

// Focus moved by a keyboard grab (a global shortcut being pressed or released).
bool grab_mode(int mode) {
  // A focus-out that comes with mode 1 because a shortcut grabbed the keyboard is swallowed by
  // on_focus, and so is the focus-in with mode 2 at the release. An ordinary change has mode 0 and
  // is reported.
  return mode == XINotifyGrab || mode == XINotifyUngrab || mode == XINotifyPassiveGrab ||
         mode == XINotifyPassiveUngrab;
}

// Serves both focus-in and focus-out; the event's own field says which. Returning FALSE lets GTK
// go on with its own focus handling, also for the changes that are not reported.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    if (grab_mode(record->last_focus_mode)) return;
    const auto& listener = Internals::listener(*record->shell);
    if (listener.on_focus_changed)
      listener.on_focus_changed(record->settings.label, event->in != 0);
  });
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  guarded_void(
      [&] { keep(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  return FALSE;
}

// The flag is set before the listener runs, so a listener that asks is_visible for this window
// already gets true.
void on_show(GtkWidget*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    record->visible = true;
    // recovery: a window shown again retries a page it could not load.
    const auto& listener = Internals::listener(*record->shell);
    if (listener.on_shown) listener.on_shown(record->settings.label);
  });
}

void on_hide(GtkWidget*, gpointer data) {
  guarded_void([&] { keep(data)->visible = false; });
}

GdkFilterReturn on_native_event(GdkXEvent* native, GdkEvent*, gpointer data);

void on_destroyed(GtkWidget* widget, gpointer data) {
  guarded_void([&] {
    // The share taken here keeps the record alive through the last line, which removes it from the
    // shell. Clearing the pointers first makes find() treat the window as gone for anyone who
    // still holds the record.
    auto record = keep(data);
    // The filter carries the raw record pointer, so it has to go before the record does. The
    // GdkWindow may already be gone at this point.
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget))
      gdk_window_remove_filter(gdk_window, on_native_event, record.get());
    record->visible = false;
    record->window = nullptr;
    record->view = nullptr;
    Internals::forget(*record->shell, record.get());
  });
}

// Transparent windows: clear to zero alpha before the children draw.
gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels, alpha included. With the default OVER operator, painting a fully
  // transparent colour would change nothing. Saving and restoring the context keeps the operator
  // away from the children, which draw next because FALSE is returned.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// ---- click-through ----------------------------------------------------------------------

// Window managers that reparent a client into a frame window keep taking the clicks
// over the client area on the frame itself, so the frame windows between our
// toplevel and the root get an empty input shape too.
void shape_frames(WindowRecord& record) {
  GdkWindow* gdk_window =
      record.window ? gtk_widget_get_window(GTK_WIDGET(record.window)) : nullptr;
  // Without a realized X11 window there is no frame to shape. on_map calls again for a
  // click-through window once it is mapped.
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(xdisplay, &event_base, &error_base)) return;
  // The frames belong to the window manager and can vanish between the query and the shape
  // request. The trap keeps such an X error from ending the program.
  gdk_x11_display_error_trap_push(display);
  Window current = GDK_WINDOW_XID(gdk_window);
  std::vector<unsigned long> frames;
  // Climbs from our toplevel towards the root. For toplevel, frame, root it records the frame and
  // stops; with no frame the first parent is already the root and the list stays empty. The limit
  // of eight levels bounds the number of round trips to the server.
  for (int depth = 0; depth < 8; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay, current, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    frames.push_back(parent);
    current = parent;
  }
  const bool pass = record.mouse == shell::MouseInput::PassThrough;
  for (unsigned long frame : frames) {
    // Setting zero rectangles gives an empty input shape, so clicks fall through to what lies
    // below.
    if (pass)
      XShapeCombineRectangles(xdisplay, frame, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  // Frames shaped earlier (possibly an old frame after re-parenting) get their input back.
  if (!pass) {
    // Restoring goes by the remembered frames and not by those just found, as the window may have
    // a different parent by now. A mask of None removes the shape and brings back the full input
    // area.
    for (unsigned long frame : record.shaped_frames)
      XShapeCombineMask(xdisplay, frame, ShapeInput, 0, 0, None, ShapeSet);
    record.shaped_frames.clear();
  } else {
    // Kept so that a later switch back to receiving clicks knows which windows to restore.
    record.shaped_frames = frames;
  }
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// An empty region and a null region are opposites here: the empty one accepts no clicks at all,
// while null removes the shape and the whole window takes clicks again. The frames follow in
// either case.
void apply_mouse_input(WindowRecord& record) {
  if (record.window == nullptr) return;
  if (record.mouse == shell::MouseInput::PassThrough) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), nullptr);
  }
  shape_frames(record);
}

// A window the user cannot resize. GTK sizes a non-resizable window to its content's
// natural size, and a webview's natural size follows its page, which has the size of the
// last allocation: such a window could grow but never shrink again. Instead the window
// stays resizable for GTK and its size hints hold minimum = maximum = the inner size.
void fix_inner_size(GtkWindow* window, int width, int height) {
  // Each call replaces the earlier hints. Code that resizes such a window therefore has to call
  // this with the new size first, or the old limits would hold the window at its old size.
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// ---- placement --------------------------------------------------------------------------

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some desktops name no primary monitor, and then the first one is used. Null means that there
  // is no display or no monitor, and the caller skips placement.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

IntRect work_area_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return IntRect{area.x, area.y, area.width, area.height};
}

// Centres the window's outer rectangle in the primary work area and shrinks it to
// fit; frame sizes are only known once the window manager has framed it.
void centre_in_primary_work_area(WindowRecord& record) {
  // Runs once before the window is mapped, when the frame counts as 0 by 0, and again from on_map
  // with the real frame. The early pass avoids a visible jump where the frame is small.
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr || record.window == nullptr) return;
  const IntRect area = work_area_of(monitor);
  int inner_w = 0, inner_h = 0;
  gtk_window_get_size(record.window, &inner_w, &inner_h);
  int frame_w = 0, frame_h = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  if (gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(record.window))) {
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk_window, &outer);
    // An outer size of 810 by 630 around an inner 800 by 600 gives a frame of 10 by 30. Extents
    // smaller than the inner size count as no frame.
    frame_w = std::max(outer.width - inner_w, 0);
    frame_h = std::max(outer.height - inner_h, 0);
  }
  const IntRect outer = centre_in_work_area(area, inner_w + frame_w, inner_h + frame_h);
  // Turns the outer size back into an inner one. If the outer rectangle was cut to 1000 by 700,
  // the same frame of 10 by 30 leaves 990 by 670. GTK needs at least 1 in each direction.
  const int new_w = std::max<int>(static_cast<int>(outer.width) - frame_w, 1);
  const int new_h = std::max<int>(static_cast<int>(outer.height) - frame_h, 1);
  if (new_w != inner_w || new_h != inner_h) {
    // A fixed window has minimum equal to maximum, so the size request and the hints must change
    // before the resize can take effect.
    if (!record.settings.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(record.view), new_w, new_h);
      fix_inner_size(record.window, new_w, new_h);
    }
    gtk_window_resize(record.window, new_w, new_h);
  }
  gtk_window_move(record.window, static_cast<int>(outer.x), static_cast<int>(outer.y));
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    // The frame exists only once the window manager has mapped the window, so a click-through mode
    // set earlier is extended to it here.
    if (record->mouse == shell::MouseInput::PassThrough) shape_frames(*record);
    if (record->settings.position == shell::InitialPosition::CenteredInPrimaryWorkArea &&
        !record->placed_after_map) {
      record->placed_after_map = true;
      centre_in_primary_work_area(*record);
    }
  });
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    // A window manager may re-frame the window; keep the frames click-through.
    if (record->mouse == shell::MouseInput::PassThrough && record->shaped_frames.empty())
      shape_frames(*record);
  });
  return FALSE;
}

void apply_window_functions(WindowRecord& record) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  if (gdk_window == nullptr) return;
  const auto& s = record.settings;
  // The mask lists what the window manager should offer. Moving stays allowed throughout, and
  // maximizing also needs a resizable window because it changes the size.
  int functions = GDK_FUNC_MOVE;
  if (s.resizable) functions |= GDK_FUNC_RESIZE;
  if (s.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (s.maximizable && s.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (s.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

}  // namespace

// ---- the shell --------------------------------------------------------------------------

GtkWindowShell::GtkWindowShell() = default;

// Both containers are emptied under the lock, and the widgets are destroyed after it is released,
// so that code run by the destruction does not find the mutex held.
GtkWindowShell::~GtkWindowShell() {
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
  std::vector<std::shared_ptr<PopupRecord>> popups;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
    popups.swap(popups_);
  }
  for (auto& [label, record] : windows) {
    if (record->window == nullptr) continue;
    // With the handlers gone, on_destroyed does not run for these windows and listeners hear
    // nothing of the shutdown. The event filter, which that handler would have removed, is
    // therefore taken off by hand.
    if (record->view != nullptr) g_signal_handlers_disconnect_by_data(record->view, record.get());
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record->window)))
      gdk_window_remove_filter(gdk_window, on_native_event, record.get());
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  for (auto& popup : popups) {
    g_signal_handlers_disconnect_by_data(popup->view, popup.get());
    g_signal_handlers_disconnect_by_data(popup->window, popup.get());
    gtk_widget_destroy(GTK_WIDGET(popup->window));
  }
}

void GtkWindowShell::set_event_listener(shell::WindowEventListener listener) {
  // Assigned in place, so the address of listener_ that create_window hands out stays the same and
  // its holders see the new functions.
  listener_ = std::move(listener);
}

// A record whose window pointer is null counts as missing, which covers a window in the middle of
// its destruction. The returned share keeps the record alive after the lock is released.
Result<std::shared_ptr<WindowRecord>> GtkWindowShell::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->window == nullptr)
    return fail("no window labelled \"" + std::string(label) + "\"");
  return it->second;
}

void GtkWindowShell::forget(const WindowRecord* record) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(record->settings.label);
  // The pointer is compared as well as the label, so forgetting an old record cannot remove a
  // newer window that took over its label.
  if (it != windows_.end() && it->second.get() == record) windows_.erase(it);
}

bool GtkWindowShell::has_window(std::string_view label) const { return find(label).has_value(); }

// Refuses bad settings before any widget exists, so those errors leave no window behind. After
// that it builds the view and window, connects the handlers, realizes the window, stores the
// record and only then loads the page.
Status GtkWindowShell::create_window(shell::WindowSettings settings) {
  if (settings.label.empty()) return fail("a window needs a label");
  if (has_window(settings.label))
    return fail("a window labelled \"" + settings.label + "\" already exists");
  if (gdk_display_get_default() == nullptr) return fail("no display");

  // recovery: one context for every window, its cookies and website data kept on disk.
  WebKitWebContext* context = shared_web_context();
  watch_network(&listener_);
  // The scheme belongs to the shared context and is registered once, before the first view could
  // ask for it. The shell is passed as data, so one handler serves the windows of this shell.
  if (!scheme_registered_) {
    webkit_web_context_register_uri_scheme(context, std::string(embedded_scheme).c_str(),
                                           on_embedded_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), std::string(embedded_scheme).c_str());
    scheme_registered_ = true;
  }

  std::string address;
  if (settings.source == shell::ContentSource::Embedded) {
    // Assets are looked up with a leading slash, so "index.html" is searched as "/index.html". A
    // missing start page is reported here instead of showing up later as a failed load.
    if (!assets::find(settings.address.starts_with('/') ? settings.address
                                                        : "/" + settings.address))
      return fail("no embedded asset \"" + settings.address + "\"");
    address = embedded_uri(settings.address);
  } else {
    auto parsed = url::parse(settings.address);
    if (!parsed) return fail("not a valid address: \"" + settings.address + "\"");
    address = std::string(parsed->href());
  }

  auto record = std::make_shared<WindowRecord>();
  record->shell = this;
  // The argument is moved from here on, so the rest of the function reads the settings through s.
  // The reference stays good because the record lives on the heap.
  record->settings = std::move(settings);
  const auto& s = record->settings;

  // One user content manager per view, so that each window has its own script; every
  // view after the first is related to a living one and shares its web process.
  ObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  if (s.top_frame_init_script) {
    WebKitUserScript* script = webkit_user_script_new(
        s.top_frame_init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager takes its own reference to the script, so ours is released on the next line.
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  }
  WebKitWebView* related = Internals::any_view(*this);
  // A related view takes over the web context of the view it is given, so the context is named
  // only for the first one.
  if (related != nullptr) {
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                "user-content-manager", ucm.get(), nullptr));
  } else {
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", ucm.get(), nullptr));
  }

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(widget);
  GtkWindow* window = record->window;
  gtk_window_set_title(window, s.title.c_str());
  // The role carries the label so that tests and tools can find a window.
  gtk_window_set_role(window, s.label.c_str());
  // WM_CLASS as well ("<label>", "Quorvel-desktop"): `xdotool search --classname <label>`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  gtk_window_set_wmclass(window, s.label.c_str(), "Quorvel-desktop");
#pragma GCC diagnostic pop
  const int width = logical_length(s.inner_size.width);
  const int height = logical_length(s.inner_size.height);
  gtk_window_set_default_size(window, width, height);
  if (!s.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(record->view), width, height);
    fix_inner_size(window, width, height);
  }
  // Left out for a fixed window, because these hints would replace the equal minimum and maximum
  // set just above.
  if (s.min_inner_size && s.resizable) {
    GdkGeometry geometry{};
    geometry.min_width = logical_length(s.min_inner_size->width);
    geometry.min_height = logical_length(s.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, s.decorated);
  gtk_window_set_deletable(window, s.closable);
  gtk_window_set_keep_above(window, s.always_on_top);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, s.skip_taskbar);
  // A window that takes no focus must neither accept it nor receive it when mapped. The
  // notification type also tells the window manager to treat it as a passive surface.
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focusable);
  if (!s.focusable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  // The visual with an alpha channel has to be chosen before the window is realized below.
  // Toplevel and web view both need a clear background, since either one would otherwise cover
  // what lies behind. Where the screen has no such visual the default one stays.
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw_transparent), nullptr);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
  }
  // Here GTK does the centring. The variant for the primary work area is computed by our own code
  // further down.
  if (s.position == shell::InitialPosition::Centered)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
  gtk_widget_show(GTK_WIDGET(record->view));

  // The handlers keep this plain pointer. It stays valid because the windows map gets a share
  // below, and the record is dropped only when the window is destroyed.
  WindowRecord* raw = record.get();
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(record->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  watch_web_content(record->view, s.label, &listener_);  // recovery
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(widget, "show", G_CALLBACK(on_show), raw);
  g_signal_connect(widget, "hide", G_CALLBACK(on_hide), raw);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroyed), raw);

  // Creates the GdkWindow without showing it. The allowed functions and the event filter both need
  // it, and the functions should be known before the window manager sees the window.
  gtk_widget_realize(widget);
  apply_window_functions(*record);
  // The filter reads its argument as an XEvent, so it may only be added on the X11 backend.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget);
      gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
    gdk_window_add_filter(gdk_window, on_native_event, raw);
  if (s.position == shell::InitialPosition::CenteredInPrimaryWorkArea)
    centre_in_primary_work_area(*record);

  {
    // Stored before the load starts, because on_embedded_request finds the window through this map
    // and would answer "not found" for a view it does not know.
    std::lock_guard lock(mutex_);
    windows_.emplace(s.label, record);
  }
  webkit_web_view_load_uri(record->view, address.c_str());
  if (s.visible) {
    // Presenting asks for the focus and raises the window; showing does neither, which suits a
    // window that must not take the focus.
    if (s.focusable)
      gtk_window_present(window);
    else
      gtk_widget_show(widget);
  }
  return {};
}

Status GtkWindowShell::destroy_window(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // Holds the record until the end, since forget() drops the share in the map while the code below
  // still uses the pointer.
  auto keep_alive = *record;
  GtkWidget* window = GTK_WIDGET(keep_alive->window);
  // No close request: straight to destruction.
  g_signal_handlers_disconnect_by_data(keep_alive->view, keep_alive.get());
  // Detached before the destruction, so neither on_hide nor on_destroyed runs and no listener is
  // called. What on_destroyed would do to the record is repeated in the lines that follow, using
  // the local window pointer after the record's own is cleared.
  g_signal_handlers_disconnect_by_data(window, keep_alive.get());
  keep_alive->visible = false;
  keep_alive->window = nullptr;
  keep_alive->view = nullptr;
  forget(keep_alive.get());
  if (GdkWindow* gdk_window = gtk_widget_get_window(window))
    gdk_window_remove_filter(gdk_window, on_native_event, keep_alive.get());
  gtk_widget_destroy(window);
  return {};
}

// Answers from the flag that the show and hide signals maintain. A minimized window still counts
// as visible, because minimizing emits no hide signal; is_minimized tells the two apart.
Result<bool> GtkWindowShell::is_visible(std::string_view label) const {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  return (*record)->visible.load();
}

Result<bool> GtkWindowShell::is_minimized(std::string_view label) const {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  return (*record)->minimized.load();
}

Status GtkWindowShell::show(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  gtk_widget_show(GTK_WIDGET((*record)->window));
  return {};
}

Status GtkWindowShell::hide(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  gtk_widget_hide(GTK_WIDGET((*record)->window));
  return {};
}

Status GtkWindowShell::unminimize(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  gtk_window_deiconify((*record)->window);
  return {};
}

Status GtkWindowShell::set_focus(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  GtkWindow* window = (*record)->window;
  // Refused here because presenting such a window could raise it without giving it the keyboard.
  if (!(*record)->settings.focusable) return fail("the window does not take the focus");
  // Outside a GTK event (a shortcut from a key grab, a posted task) there is no event
  // time; a fresh server time keeps focus-stealing prevention from refusing us.
  guint32 time = gtk_get_current_event_time();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // The server time can be read only from an X11 window that has been realized. In other cases the
  // current-time value is passed on as it is.
  if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(window, time);
  return {};
}

Status GtkWindowShell::set_title(std::string_view label, std::string_view title) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // GTK expects a terminated string, which a string_view does not promise, so the title is copied.
  gtk_window_set_title((*record)->window, std::string(title).c_str());
  return {};
}

Status GtkWindowShell::set_inner_size(std::string_view label, shell::LogicalSize size) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  const int width = logical_length(size.width);
  const int height = logical_length(size.height);
  // Request and hints are updated before the resize, for the reason given at fix_inner_size: the
  // old equal limits would refuse the new size.
  if (!(*record)->settings.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET((*record)->view), width, height);
    fix_inner_size((*record)->window, width, height);
  }
  // Gravity stays north-west, so the top-left corner does not move.
  gtk_window_resize((*record)->window, width, height);
  return {};
}

Status GtkWindowShell::set_outer_position(std::string_view label,
                                          shell::PhysicalPosition position) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // The caller gives physical pixels and GTK moves in logical ones. At a scale of 2, a position of
  // 300 by 100 becomes 150 by 50.
  const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET((*record)->window)), 1);
  gtk_window_move((*record)->window, static_cast<int>(to_logical_coordinate(position.x, scale)),
                  static_cast<int>(to_logical_coordinate(position.y, scale)));
  return {};
}

Status GtkWindowShell::set_mouse_input(std::string_view label, shell::MouseInput mode) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  (*record)->mouse = mode;
  // The mode is stored in the record before it is applied, because shape_frames reads it there and
  // on_map uses it again after the frame appears.
  apply_mouse_input(**record);
  return {};
}

Result<shell::PhysicalSize> GtkWindowShell::outer_size(std::string_view label) const {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  GtkWidget* widget = GTK_WIDGET((*record)->window);
  const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
  int width = 0, height = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // Frame extents are meaningful only for a mapped window. Before that the size GTK plans for the
  // content is returned, which does not include a frame.
  if (gdk_window != nullptr && gtk_widget_get_mapped(widget)) {
    GdkRectangle extents{};
    gdk_window_get_frame_extents(gdk_window, &extents);
    width = extents.width;
    height = extents.height;
  } else {
    gtk_window_get_size((*record)->window, &width, &height);
  }
  return shell::PhysicalSize{clamp_u32(to_physical(width, scale)),
                             clamp_u32(to_physical(height, scale))};
}

Result<double> GtkWindowShell::scale_factor(std::string_view label) const {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  return static_cast<double>(
      std::max(gtk_widget_get_scale_factor(GTK_WIDGET((*record)->window)), 1));
}

Result<url::Url> GtkWindowShell::current_address(std::string_view label) const {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // The view has no URI until something was loaded, and that is reported as an error of its own,
  // apart from an address that does not parse.
  const char* uri = webkit_web_view_get_uri((*record)->view);
  if (uri == nullptr) return fail("the window has no address yet");
  auto address = url::parse(uri);
  if (!address) return fail(std::string("not a valid address: ") + uri);
  return *address;
}

Status GtkWindowShell::navigate(std::string_view label, const url::Url& address) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  note_application_navigation((*record)->view);  // recovery: a page loads again
  // The load passes through on_decide_policy like a link on the page, so the window's navigation
  // hook can still refuse it. Success means that the load was requested and not that the page
  // arrived.
  webkit_web_view_load_uri((*record)->view, std::string(address.href()).c_str());
  return {};
}

// ---- recovery ---------------------------------------------------------------------------

Status GtkWindowShell::show_substitute_page(std::string_view label, std::string_view html,
                                            const url::Url& address) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  load_substitute_page((*record)->view, html, std::string(address.href()));
  return {};
}

Status GtkWindowShell::end_web_content(std::string_view label) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // Windows made after the first share a web process with an earlier one, so ending it takes down
  // the content of those windows too.
  webkit_web_view_terminate_web_process((*record)->view);
  return {};
}

Status GtkWindowShell::run_script(std::string_view label, std::string_view script) {
  auto record = find(label);
  if (!record) return std::unexpected(record.error());
  // The length is passed along, so the script needs no terminating zero. No callback is given: the
  // result and any script error are dropped, and success means only that the script was handed
  // over.
  webkit_web_view_evaluate_javascript((*record)->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

Result<shell::PhysicalPosition> GtkWindowShell::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK reports the pointer in logical pixels. With a scale of 2 a pointer at 640 by 360 is
  // returned as 1280 by 720, the unit monitor_at expects.
  const int scale = root_scale();
  return shell::PhysicalPosition{clamp_i32(to_physical(x, scale)),
                                 clamp_i32(to_physical(y, scale))};
}

// A point outside the monitors, such as in the gap beside a smaller one, gives an empty optional
// and no error. An error means that there is no display at all.
Result<std::optional<shell::Monitor>> GtkWindowShell::monitor_at(
    shell::PhysicalPosition point) const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  // GDK on X11 has one scale for the whole screen; monitors are in logical pixels.
  const int scale = root_scale();
  const auto x = to_logical_coordinate(point.x, scale);
  const auto y = to_logical_coordinate(point.y, scale);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // The test uses the full monitor and not its work area, so a point over a panel still finds
    // its monitor. Where mirrored monitors overlap, the first match wins.
    if (!contains(IntRect{geometry.x, geometry.y, geometry.width, geometry.height}, x, y)) continue;
    const IntRect area = work_area_of(monitor);
    const int monitor_scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    shell::Monitor result;
    // Converted back to physical pixels, the unit of the other positions in this interface: a
    // logical work area 960 wide becomes 1920 at scale 2.
    result.work_area = shell::WorkArea{clamp_i32(to_physical(area.x, monitor_scale)),
                                       clamp_i32(to_physical(area.y, monitor_scale)),
                                       clamp_u32(to_physical(area.width, monitor_scale)),
                                       clamp_u32(to_physical(area.height, monitor_scale))};
    result.scale_factor = monitor_scale;
    return std::optional<shell::Monitor>(result);
  }
  return std::optional<shell::Monitor>();
}

namespace {

gboolean run_posted(gpointer data) {
  guarded_void([&] { (*static_cast<std::function<void()>*>(data))(); });
  // Removing the source makes the task run once. GLib then calls free_posted, which also frees a
  // task whose source is destroyed before it ran.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

Status GtkWindowShell::post(std::function<void()> task) {
  if (!task) return fail("no task");
  // Always deferred, also when called on the loop thread, so a task never runs
  // inside its caller.
  auto* heap = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // An idle source would normally wait until drawing and input are done. Default priority puts
  // posted tasks level with ordinary events instead.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, heap, free_posted);
  const guint id = g_source_attach(source, g_main_context_default());
  // The context holds its own reference after attaching. If attaching failed, this was the last
  // one, and releasing it frees the task as well.
  g_source_unref(source);
  if (id == 0) return fail("the event loop does not accept tasks");
  return {};
}

Status GtkWindowShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return fail("no task");
  auto* heap = new std::function<void()>(std::move(task));
  // Negative delays become 0 and long ones stop at G_MAXINT milliseconds, about 24 days, so the
  // cast to an unsigned type cannot wrap: -5 gives 0 and not a huge wait.
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXINT));
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, run_posted, heap, free_posted);
  const guint id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  if (id == 0) return fail("the event loop does not accept tasks");
  return {};
}

Status GtkWindowShell::exit(int code) {
  request_exit(code);
  return {};
}

Status GtkWindowShell::request_restart() {
  // g_application_quit is not thread-safe; the loop takes the request as a task.
  return post([] { gtk::request_restart(); });
}

void GtkWindowShell::restart_now() {
  start_again();
  // Ends the process at once when start_again returns, without running destructors or exit
  // handlers, so GTK and WebKit get no orderly shutdown here.
  std::_Exit(1);
}

}  // namespace quorvel::gtk
