#include "platform/gtk/browser_keys_gtk.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "core/browser_keys.h"
#include "core/log.h"
#include "platform/gtk/context_menu_gtk.h"
#include "platform/gtk/find_bar_gtk.h"
#include "platform/gtk/glib_gtk.h"

namespace quorvel::gtk {

namespace {

constexpr const char* kStateKey = "quorvel-browser-parts";

// Zoom by window label, so that a window built again (or its page reloaded) keeps it while the
// process runs. Event-loop thread only.
std::map<std::string, double, std::less<>>& zoom_levels() {
  static std::map<std::string, double, std::less<>> levels;
  return levels;
}

struct BrowserParts {
  std::string label;
  shell::WindowKind kind = shell::WindowKind::Content;
  GtkWindow* window = nullptr;  // owns these parts
  // Held so that their handlers of these parts are disconnected when the window goes.
  ObjectPtr<WebKitWebView> view;
  ObjectPtr<WebKitUserContentManager> ucm;
  FindBar* find = nullptr;   // content windows only; owned by the widgets
  double smooth_scroll = 0;  // Ctrl+scroll of a touchpad, until it makes a step

  BrowserParts(std::string label, shell::WindowKind kind, GtkWindow* window, WebKitWebView* view)
      : label(std::move(label)),
        kind(kind),
        window(window),
        view(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  BrowserParts(const BrowserParts&) = delete;
  BrowserParts& operator=(const BrowserParts&) = delete;
  ~BrowserParts() {
    g_signal_handlers_disconnect_by_data(view.get(), this);
    if (ucm) g_signal_handlers_disconnect_by_data(ucm.get(), this);
  }
};

Key key_of(guint keyval) {
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return Key::Plus;
    case GDK_KEY_equal:
      return Key::Equal;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return Key::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return Key::Digit0;
    case GDK_KEY_f:
      return Key::F;
    case GDK_KEY_g:
      return Key::G;
    case GDK_KEY_p:
      return Key::P;
    case GDK_KEY_r:
      return Key::R;
    case GDK_KEY_F3:
      return Key::F3;
    case GDK_KEY_F5:
      return Key::F5;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return Key::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return Key::Right;
    case GDK_KEY_Escape:
      return Key::Escape;
    default:
      return Key::Other;
  }
}

unsigned modifiers_of(guint state) {
  unsigned out = NoModifier;
  if (state & GDK_CONTROL_MASK) out |= Control;
  if (state & GDK_SHIFT_MASK) out |= Shift;
  if (state & GDK_MOD1_MASK) out |= Alt;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) out |= Super;
  return out;
}

KeyStroke press_of(const GdkEventKey* event) {
  KeyStroke press = key_stroke_of(event->keyval, event->state);
  // With another layout group active (Cyrillic, Greek ...) the keys keep their Latin meaning.
  if (press.key == Key::Other && event->group != 0) {
    guint base = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    if (gdk_keymap_translate_keyboard_state(
            keymap, event->hardware_keycode,
            static_cast<GdkModifierType>(event->state & GDK_SHIFT_MASK), 0, &base, nullptr, nullptr,
            nullptr))
      press.key = key_of(base);
  }
  return press;
}

void zoom(BrowserParts& parts, BrowserAction action) {
  const double level = next_zoom(webkit_web_view_get_zoom_level(parts.view.get()), action);
  webkit_web_view_set_zoom_level(parts.view.get(), level);
  zoom_levels()[parts.label] = level;
}

void print(BrowserParts& parts) {
  ObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(parts.view.get()));
  webkit_print_operation_run_dialog(operation.get(), parts.window);
}

void act(BrowserParts& parts, BrowserAction action) {
  switch (action) {
    case BrowserAction::ZoomIn:
    case BrowserAction::ZoomOut:
    case BrowserAction::ZoomReset:
      zoom(parts, action);
      return;
    case BrowserAction::Find:
      if (parts.find) open_find_bar(*parts.find);
      return;
    case BrowserAction::FindNext:
      if (parts.find) find_next(*parts.find);
      return;
    case BrowserAction::FindPrevious:
      if (parts.find) find_previous(*parts.find);
      return;
    case BrowserAction::CloseFind:
      if (parts.find) close_find_bar(*parts.find);
      return;
    case BrowserAction::Reload:
      webkit_web_view_reload(parts.view.get());
      return;
    case BrowserAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(parts.view.get());
      return;
    case BrowserAction::Back:
      if (webkit_web_view_can_go_back(parts.view.get())) webkit_web_view_go_back(parts.view.get());
      return;
    case BrowserAction::Forward:
      if (webkit_web_view_can_go_forward(parts.view.get()))
        webkit_web_view_go_forward(parts.view.get());
      return;
    case BrowserAction::Print:
      print(parts);
      return;
  }
}

// Connected after the window's own handler, which hands the key to the focused widget: a key
// reaches this only when neither the page nor the find bar's entry took it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto& parts = *static_cast<BrowserParts*>(data);
    const bool find_open = parts.find != nullptr && find_bar_open(*parts.find);
    const KeyStroke press = press_of(event);
    // The history keys come from the page's script (watch_history_keys), never twice.
    if (press.key == Key::Left || press.key == Key::Right) return FALSE;
    auto action = browser_action(parts.kind, press, find_open);
    if (!action) return FALSE;
    act(parts, *action);
    return TRUE;
  });
}

// Ctrl+wheel over the page zooms before the page scrolls: WebKit never hands a wheel event
// back unhandled when the page can scroll.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto& parts = *static_cast<BrowserParts*>(data);
    const unsigned modifiers = modifiers_of(event->state);
    std::optional<WheelDirection> direction;
    if (event->direction == GDK_SCROLL_UP) direction = WheelDirection::Up;
    if (event->direction == GDK_SCROLL_DOWN) direction = WheelDirection::Down;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      if (!wheel_action(parts.kind, WheelDirection::Up, modifiers)) return FALSE;
      parts.smooth_scroll += event->delta_y;
      if (std::abs(parts.smooth_scroll) < 1.0) return TRUE;
      direction = parts.smooth_scroll < 0 ? WheelDirection::Up : WheelDirection::Down;
      parts.smooth_scroll = 0;
    }
    if (!direction) return FALSE;
    auto action = wheel_action(parts.kind, *direction, modifiers);
    if (!action) return FALSE;
    zoom(parts, *action);
    return TRUE;
  });
}

// Alt+Left and Alt+Right: WebKit's own default for an arrow key (scrolling) counts as handled,
// so these never come back unhandled. A script in a world of its own, which the page cannot
// reach, watches the page's trusted key events and reports those the page left alone, once
// every listener of the page has run.
constexpr const char* kHistoryWorld = "quorvel-history-keys";
constexpr const char* kHistoryHandler = "quorvelHistoryKey";
constexpr const char* kHistoryScript = R"js(
(function () {
  if (window !== window.top) return;
  window.addEventListener("keydown", function (event) {
    if (!event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    var key = event.key;
    setTimeout(function () {
      if (!event.defaultPrevented)
        window.webkit.messageHandlers.quorvelHistoryKey.postMessage(key);
    }, 0);
  }, false);
})();
)js";

void on_history_key(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  guarded_void([&] {
    auto& parts = *static_cast<BrowserParts*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string key = text != nullptr ? text : "";
    g_free(text);
    const Key pressed = key == "ArrowLeft"    ? Key::Left
                        : key == "ArrowRight" ? Key::Right
                                              : Key::Other;
    if (auto action = browser_action(parts.kind, KeyStroke{pressed, Alt})) act(parts, *action);
  });
}

void watch_history_keys(BrowserParts& parts) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(parts.view.get());
  if (ucm == nullptr) return;
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kHistoryScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHistoryWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHistoryHandler,
                                                                            kHistoryWorld)) {
    log_line("the history keys (Alt+Left, Alt+Right) could not be set up");
    return;
  }
  parts.ucm.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm)));
  g_signal_connect(ucm, (std::string("script-message-received::") + kHistoryHandler).c_str(),
                   G_CALLBACK(on_history_key), &parts);
}

void delete_parts(gpointer data) { delete static_cast<BrowserParts*>(data); }

}  // namespace

KeyStroke key_stroke_of(guint keyval, guint state) {
  return KeyStroke{key_of(keyval), modifiers_of(state)};
}

void add_browser_parts(GtkWindow* window, WebKitWebView* view, const std::string& label,
                       shell::WindowKind kind) {
  auto* parts = new BrowserParts(label, kind, window, view);
  g_object_set_data_full(G_OBJECT(window), kStateKey, parts, delete_parts);
  if (kind == shell::WindowKind::Content)
    parts->find = add_view_with_find_bar(window, view);
  else
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (auto kept = zoom_levels().find(label); kept != zoom_levels().end())
    webkit_web_view_set_zoom_level(view, kept->second);
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), parts);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), parts);
  watch_context_menu(view, kind);
  if (kind == shell::WindowKind::Content) watch_history_keys(*parts);
}

}  // namespace quorvel::gtk
