#include "platform/gtk/window_shell_gtk.h"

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

#include "core/assets.h"
#include "core/navigation_initiator.h"
#include "platform/gtk/accessibility_gtk.h"
#include "platform/gtk/application_gtk.h"
#include "platform/gtk/browser_keys_gtk.h"
#include "platform/gtk/downloads_gtk.h"
#include "platform/gtk/embedded_scheme_gtk.h"
#include "platform/gtk/first_paint_gtk.h"
#include "platform/gtk/geometry_gtk.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/layer_shell_gtk.h"
#include "platform/gtk/page_requests_gtk.h"
#include "platform/gtk/placement_gtk.h"
#include "platform/gtk/test_faults_gtk.h"
#include "platform/gtk/web_content_gtk.h"  // recovery: load failures, process ends
#include "platform/gtk/web_data_gtk.h"     // recovery: the shared, persistent web context
#include "platform/gtk/x11_input_gtk.h"
#include "webshell/new_window.h"
#include "webshell/placement.h"
#include "webshell/web_content.h"

namespace quorvel::gtk {

namespace {

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

shell::Initiator initiator_of(WebKitNavigationAction* action) {
  return action != nullptr && webkit_navigation_action_is_user_gesture(action)
             ? shell::Initiator::User
             : shell::Initiator::Page;
}

// Who asked for a navigation of the view. WebKit's UI-process API says neither which frame
// navigates nor which document started it; the request carries the Referer WebKit computed
// from that document, and the view's address is its top frame's at this moment.
shell::Initiator navigation_initiator_of(WebKitWebView* view, WebKitNavigationAction* action) {
  if (action == nullptr) return shell::Initiator::Page;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers =
      request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* top = webkit_web_view_get_uri(view);
  return navigation_initiator({
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
      .frame = NavigatingFrame::Unknown,
      .top_document = top != nullptr ? top : "",
      // WebKit shows the request's headers: no Referer is a request without one.
      .referrer = std::string_view(referrer != nullptr ? referrer : ""),
  });
}

// ---- window callbacks -------------------------------------------------------------------

std::shared_ptr<WindowRecord> keep(gpointer data) {
  return static_cast<WindowRecord*>(data)->shared_from_this();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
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
      // A blob: or data: export of the page is a download to save or refuse, never a page.
      if (decide_export_navigation(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision))) return TRUE;
      if (webshell::decide_navigation(record->settings, request_uri(action),
                                      navigation_initiator_of(view, action)) ==
          shell::NavigationDecision::Allow) {
        note_navigation(view, action);  // for a download its response may become
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return decide_download_response(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links with a target: the decision is ours alone; WebKit never opens the window.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = request_uri(action) ? request_uri(action) : "";
      webkit_policy_decision_ignore(decision);
      if (webshell::decide_new_window(record->settings, uri.c_str(), initiator_of(action)) ==
          shell::NewWindowDecision::Allow)
        record->parts.popups.open_and_show(view, uri);
      return TRUE;
    }
    return FALSE;
  });
}

// window.open: only an allowed request gets a view; WebKit opens nothing otherwise.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  return guarded<GtkWidget*>(nullptr, [&]() -> GtkWidget* {
    auto record = keep(data);
    if (webshell::decide_new_window(record->settings, request_uri(action), initiator_of(action)) !=
        shell::NewWindowDecision::Allow)
      return nullptr;
    return GTK_WIDGET(record->parts.popups.open(view));
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    if (event == WEBKIT_LOAD_FINISHED) record->parts.initial_loads.finished(record->settings.label);
    // recovery: a substitute page (and the load it replaced) is no page load.
    if (!is_page_load_event(view, event)) return;
    const auto& listener = record->parts.listener;
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (!listener.on_load_progress) return;
      const char* uri = webkit_web_view_get_uri(view);
      if (auto address = url::parse(uri ? uri : ""))
        listener.on_load_progress(record->settings.label, shell::LoadProgress::Committed, *address);
      return;
    }
    if (!record->settings.on_page_load && !listener.on_page_load) return;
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

// Before the webview has the request: a start it reports at once is then seen after it.
void report_load_requested(WindowRecord& record, const std::string& uri) {
  const auto& listener = record.parts.listener;
  if (!listener.on_load_progress) return;
  if (auto address = url::parse(uri))
    listener.on_load_progress(record.settings.label, shell::LoadProgress::Requested, *address);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    auto record = keep(data);
    if (!record->settings.closable) return TRUE;  // the user cannot close it
    const auto& listener = record->parts.listener;
    if (!listener.on_close_requested) return FALSE;
    return listener.on_close_requested(record->settings.label) == shell::CloseDecision::Veto;
  });
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    if (focus_moved_by_grab(*record)) return;
    const auto& listener = record->parts.listener;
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

void on_show(GtkWidget*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    record->visible = true;
    // recovery: a window shown again retries a page it could not load.
    const auto& listener = record->parts.listener;
    if (listener.on_shown) listener.on_shown(record->settings.label);
  });
}

void on_hide(GtkWidget*, gpointer data) {
  guarded_void([&] { keep(data)->visible = false; });
}

void on_destroyed(GtkWidget*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
    retire_window(*record, Teardown::WidgetGone);
  });
}

// Transparent windows: clear to zero alpha before the children draw.
gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  guarded_void([&] {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  });
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  guarded_void([&] {
    auto record = keep(data);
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

}  // namespace

// ---- the shell --------------------------------------------------------------------------

GtkWindowShell::GtkWindowShell() {
  // Once the first service page has loaded (the setting reaches web processes running by then).
  initial_loads_.when_settled(
      [] { post_to_loop([] { load_spelling_dictionaries(); }, LoopPriority::Idle); });
}

GtkWindowShell::~GtkWindowShell() {
  if (initial_loads_limit_ != 0) g_source_remove(initial_loads_limit_);
  initial_loads_.cancel_all();  // no page starts loading in a window being torn down
  for (auto& record : registry_.take_all()) retire_window(*record, Teardown::DestroyWidget);
  popups_.destroy_all();
  forget_embedded_scheme_registry(registry_);
}

void GtkWindowShell::set_event_listener(shell::WindowEventListener listener) {
  listener_ = std::move(listener);
}

bool GtkWindowShell::has_window(std::string_view label) const { return registry_.contains(label); }

Status GtkWindowShell::create_window(shell::WindowSettings settings) {
  if (auto checked = webshell::check_label(settings, has_window(settings.label)
                                                          ? webshell::LabelInUse::Yes
                                                          : webshell::LabelInUse::No);
      !checked)
    return std::unexpected(checked.error());
  if (gdk_display_get_default() == nullptr) return fail("no display");

  // recovery: one context for every window, its cookies and website data kept on disk.
  WebKitWebContext* context = shared_web_context();
  watch_network(&listener_);
  register_embedded_scheme(context, registry_);

  auto first = webshell::first_address(settings);
  if (!first) return std::unexpected(first.error());
  const std::string address = std::move(*first);

  auto record = std::make_shared<WindowRecord>(parts_, std::move(settings));
  const auto& s = record->settings;

  // One user content manager per view, so that each window has its own script; every
  // view after the first is related to a living one and shares its web process.
  ObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  if (s.top_frame_init_script) {
    WebKitUserScript* script = webkit_user_script_new(
        s.top_frame_init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  }
  WebKitWebView* related = registry_.any_view();
  if (related != nullptr) {
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                "user-content-manager", ucm.get(), nullptr));
  } else {
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", ucm.get(), nullptr));
  }

  track_gestures(record->view, ucm.get());  // for the downloads the user starts

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(widget);
  GtkWindow* window = record->window;
  gtk_window_set_title(window, s.title.c_str());
  describe_window(window, s);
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
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focusable);
  if (!s.focusable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw_transparent), nullptr);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
  }
  if (s.position == shell::InitialPosition::Centered)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // The view goes in with what a browser tab gives: keys, zoom, find bar, context menu.
  add_browser_parts(window, record->view, s.label, s.kind);
  make_layer_surface(*record);  // before realising: a layer surface is never an xdg toplevel
  // No first paint before the web process can draw it (first_paint_gtk.h); but a layer surface
  // mapped with its only child hidden never paints, not even once the child shows: its
  // webview is shown from the start.
  if (s.visible && !is_layer_surface(*record))
    show_view_at_first_commit(record->view, s.focusable ? TakesFocus::Yes : TakesFocus::No);
  else
    gtk_widget_show(GTK_WIDGET(record->view));

  WindowRecord* raw = record.get();
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(record->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  watch_web_content(record->view, s.label, &listener_);  // recovery
  watch_page_requests(record->view, record->window, s.label, &listener_);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(widget, "show", G_CALLBACK(on_show), raw);
  g_signal_connect(widget, "hide", G_CALLBACK(on_hide), raw);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroyed), raw);

  gtk_widget_realize(widget);
  apply_window_functions(*record);
  install_focus_filter(*record);
  if (s.position == shell::InitialPosition::CenteredInPrimaryWorkArea)
    centre_in_primary_work_area(*record);
  record->lifecycle = Lifecycle::Realised;
  if (!registry_.add(record)) {
    // Only a window created meanwhile by a callback of this one can take the label.
    retire_window(*record, Teardown::DestroyWidget);
    return fail("a window labelled \"" + s.label + "\" already exists");
  }
  // Shown before the load: the first load of the run launches WebKit's processes and holds
  // this thread for a while, and the window should be on screen meanwhile. The flush hands the
  // map request to the X server before that.
  if (s.visible) {
    if (s.focusable)
      gtk_window_present(window);
    else
      gtk_widget_show(widget);
    gdk_display_flush(gtk_widget_get_display(widget));
  }
  std::weak_ptr<WindowRecord> weak = record;
  initial_loads_.request(s.label, s.source, address, [weak, address] {
    auto alive = weak.lock();
    if (!alive || alive->lifecycle == Lifecycle::Destroyed) return;
    report_load_requested(*alive, address);
    if (drops_first_load(alive->settings.label)) return;  // a test build's injected fault
    webkit_web_view_load_uri(alive->view, address.c_str());
  });
  start_initial_loads_limit();
  return {};
}

// Should the first service page hang, the other windows' pages load after a while anyway.
void GtkWindowShell::start_initial_loads_limit() {
  if (!initial_loads_.leading() || initial_loads_limit_ != 0) return;
  initial_loads_limit_ = post_to_loop(
      [this] {
        initial_loads_limit_ = 0;
        initial_loads_.release_all();
      },
      LoopPriority::Default, webshell::initial_loads_time_limit);
}

Status GtkWindowShell::destroy_window(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    // No close request: straight to destruction.
    retire_window(record, Teardown::DestroyWidget);
    return {};
  });
}

bool GtkWindowShell::overlays_kept_out_of_window_lists() const {
  // X11 window managers read the hints; on Wayland GTK 3 sends none of them, and only a
  // layer surface stays out of the lists (GNOME has no layer-shell).
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || GDK_IS_X11_DISPLAY(display)) return true;
  return layer_surfaces_available();
}

Result<bool> GtkWindowShell::is_visible(std::string_view label) const {
  return registry_.with_record(label,
                   [&](WindowRecord& record) -> Result<bool> { return record.visible.load(); });
}

Result<bool> GtkWindowShell::is_minimized(std::string_view label) const {
  return registry_.with_record(label,
                   [&](WindowRecord& record) -> Result<bool> { return record.minimized.load(); });
}

Status GtkWindowShell::show(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    initial_loads_.start_now(label);
    gtk_widget_show(GTK_WIDGET(record.window));
    return {};
  });
}

Status GtkWindowShell::hide(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    gtk_widget_hide(GTK_WIDGET(record.window));
    return {};
  });
}

Status GtkWindowShell::unminimize(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    // A window that is not minimised has nothing to undo. Deiconifying it anyway maps it once
    // more and sends the window manager a state change, which a window being shown waits for.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
    if (!record.minimized && gdk_window != nullptr &&
        (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) == 0)
      return {};
    gtk_window_deiconify(record.window);
    return {};
  });
}

Status GtkWindowShell::set_focus(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    GtkWindow* window = record.window;
    if (!record.settings.focusable) return fail("the window does not take the focus");
    // Outside a GTK event there is no event time. A shortcut's key press has its own; for
    // anything else (a posted task) a fresh server time, a round trip to the X server, keeps
    // focus-stealing prevention from refusing us.
    guint32 time = gtk_get_current_event_time();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
      const auto press = current_shortcut_press();
      time = press && press->time != 0 ? press->time : gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(window, time);
    return {};
  });
}

Status GtkWindowShell::set_title(std::string_view label, std::string_view title) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    gtk_window_set_title(record.window, std::string(title).c_str());
    return {};
  });
}

Status GtkWindowShell::set_inner_size(std::string_view label, shell::LogicalSize size) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    const int width = logical_length(size.width);
    const int height = logical_length(size.height);
    if (!record.settings.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(record.view), width, height);
      fix_inner_size(record.window, width, height);
    }
    // Gravity stays north-west, so the top-left corner does not move.
    gtk_window_resize(record.window, width, height);
    return {};
  });
}

Status GtkWindowShell::set_outer_position(std::string_view label,
                                          shell::PhysicalPosition position) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(record.window)), 1);
    const auto x = to_logical_coordinate(position.x, scale);
    const auto y = to_logical_coordinate(position.y, scale);
    if (is_layer_surface(record)) {
      place_layer_surface(record, x, y);
      return {};
    }
    // Placed by the application from now on. GTK's own centring would run again at every
    // showing (and in every size query while hidden), asking for the pointer and the work
    // area, round trips to the X server, only for this position to replace it.
    gtk_window_set_position(record.window, GTK_WIN_POS_NONE);
    gtk_window_move(record.window, static_cast<int>(x), static_cast<int>(y));
    return {};
  });
}

GtkWindow* GtkWindowShell::native_window(std::string_view label) const {
  auto record = registry_.find(label);
  if (!record || (*record)->lifecycle == Lifecycle::Destroyed) return nullptr;
  return (*record)->window;
}

Status GtkWindowShell::set_accessible_presence(std::string_view label,
                                               shell::AccessiblePresence presence) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!set_tree_presence(record.window, record.settings.accessible_role, presence))
      return fail("the accessibility tree cannot be changed");
    return {};
  });
}

Status GtkWindowShell::set_mouse_input(std::string_view label, shell::MouseInput mode) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    record.mouse = mode;
    apply_mouse_input(record);
    return {};
  });
}

Result<shell::PhysicalSize> GtkWindowShell::outer_size(std::string_view label) const {
  return registry_.with_record(label, [&](WindowRecord& record) -> Result<shell::PhysicalSize> {
    GtkWidget* widget = GTK_WIDGET(record.window);
    const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
    int width = 0, height = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    // An undecorated window has no frame and its own size is known here at once. The frame
    // read from the server just after the map may be one the window manager has not yet
    // fitted around the window, so it is asked for only where there is a frame.
    if (gdk_window != nullptr && gtk_widget_get_mapped(widget) && record.settings.decorated) {
      GdkRectangle extents{};
      gdk_window_get_frame_extents(gdk_window, &extents);
      width = extents.width;
      height = extents.height;
    } else {
      gtk_window_get_size(record.window, &width, &height);
    }
    return shell::PhysicalSize{clamp_u32(to_physical(width, scale)),
                               clamp_u32(to_physical(height, scale))};
  });
}

Result<double> GtkWindowShell::scale_factor(std::string_view label) const {
  return registry_.with_record(label, [&](WindowRecord& record) -> Result<double> {
    return static_cast<double>(std::max(gtk_widget_get_scale_factor(GTK_WIDGET(record.window)), 1));
  });
}

Result<url::Url> GtkWindowShell::current_address(std::string_view label) const {
  return registry_.with_record(label, [&](WindowRecord& record) -> Result<url::Url> {
    if (auto waiting = initial_loads_.waiting_address(label)) {
      auto address = url::parse(*waiting);
      if (address) return *address;
    }
    const char* uri = webkit_web_view_get_uri(record.view);
    if (uri == nullptr) return fail("the window has no address yet");
    auto address = url::parse(uri);
    if (!address) return fail(std::string("not a valid address: ") + uri);
    return *address;
  });
}

Status GtkWindowShell::navigate(std::string_view label, const url::Url& address) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    initial_loads_.drop(label);                // this load replaces the first one
    note_application_navigation(record.view);  // recovery: a page loads again
    const std::string href(address.href());
    report_load_requested(record, href);
    webkit_web_view_load_uri(record.view, href.c_str());
    return {};
  });
}

// ---- recovery ---------------------------------------------------------------------------

Status GtkWindowShell::show_substitute_page(std::string_view label, std::string_view html,
                                            const url::Url& address) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    initial_loads_.drop(label);
    load_substitute_page(record.view, html, std::string(address.href()));
    return {};
  });
}

Status GtkWindowShell::end_web_content(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    webkit_web_view_terminate_web_process(record.view);
    return {};
  });
}

Status GtkWindowShell::stop_loading(std::string_view label) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    webkit_web_view_stop_loading(record.view);
    return {};
  });
}

Status GtkWindowShell::run_script(std::string_view label, std::string_view script) {
  return registry_.with_record(label, [&](WindowRecord& record) -> Status {
    webkit_web_view_evaluate_javascript(record.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Result<shell::PhysicalPosition> GtkWindowShell::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  // A shortcut's key press says where the pointer was: no need to ask the X server.
  if (const auto press = current_shortcut_press(); press && press->root_x && press->root_y)
    return shell::PhysicalPosition{*press->root_x, *press->root_y};
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = root_scale();
  return shell::PhysicalPosition{clamp_i32(to_physical(x, scale)),
                                 clamp_i32(to_physical(y, scale))};
}

Result<std::optional<shell::Monitor>> GtkWindowShell::monitor_at(
    shell::PhysicalPosition point) const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  // GDK on X11 has one scale for the whole screen; monitors are in logical pixels.
  const int scale = root_scale();
  const auto x = to_logical_coordinate(point.x, scale);
  const auto y = to_logical_coordinate(point.y, scale);
  for (const MonitorArea& monitor : monitor_areas_.current()) {
    if (!contains(monitor.geometry, x, y)) continue;
    const webshell::Rect& area = monitor.work_area;
    shell::Monitor result;
    result.work_area = shell::WorkArea{clamp_i32(to_physical(area.x, monitor.scale)),
                                       clamp_i32(to_physical(area.y, monitor.scale)),
                                       clamp_u32(to_physical(area.width, monitor.scale)),
                                       clamp_u32(to_physical(area.height, monitor.scale))};
    result.scale_factor = monitor.scale;
    return std::optional<shell::Monitor>(result);
  }
  return std::optional<shell::Monitor>();
}

Status GtkWindowShell::post(std::function<void()> task) {
  if (!task) return fail("no task");
  // Always deferred, also when called on the loop thread, so a task never runs
  // inside its caller.
  if (post_to_loop(std::move(task)) == 0) return fail("the event loop does not accept tasks");
  return {};
}

Status GtkWindowShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return fail("no task");
  if (post_to_loop(std::move(task), LoopPriority::Default, delay) == 0)
    return fail("the event loop does not accept tasks");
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
  std::_Exit(1);
}

shell::WebSandbox GtkWindowShell::web_sandbox() const {
  // The shared context decides at its making, before its first web process.
  return webkit_web_context_get_sandbox_enabled(shared_web_context()) ? shell::WebSandbox::On
                                                                       : shell::WebSandbox::Off;
}

}  // namespace quorvel::gtk
