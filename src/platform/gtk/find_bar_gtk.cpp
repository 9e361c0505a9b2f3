/*
 * Builds a search bar floating over a web view and drives WebKit's find controller from it. Typing
 * starts a new search and a separate count; Enter and the arrow buttons step from the current
 * match. Counts come back later as controller signals and are shown only while the bar is visible.
 * The overlay owns the bar object, whose raw pointer is the data of the signal handlers, so
 * add_view_with_find_bar must run before the other functions and the bar must not be used once the
 * overlay is gone.
 */
#include "platform/gtk/find_bar_gtk.h"

#include <string>

#include "core/browser_keys.h"
#include "core/catalog.h"
#include "platform/gtk/glib_gtk.h"
#include "shell/system.h"

namespace quorvel::gtk {

namespace {

constexpr const char* kBarKey = "quorvel-find-bar";
constexpr guint32 kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// WebKit counts (and highlights) up to this many matches.
constexpr guint kMaxMatches = 1000;

// The language is worked out anew on each call. Callers copy the view into a std::string because
// GTK needs a terminated C string.
std::string_view text(MessageKey key) {
  const std::vector<std::string> names = shell::preferred_language_names();
  return text_in(language_from_names(names), key);
}

}  // namespace

// The state of one find bar. The frame's visibility is the open or closed state, and `searching`
// tells whether the entry's text is already being searched. The widget pointers are borrowed and
// stay null until add_view_with_find_bar fills them in, so no method may run before that.
class FindBar {
 public:
  FindBar() = default;
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar() {
    // The reference held here is not necessarily the last one, so the controller can outlive the
    // bar; handlers left connected would then be called with a deleted pointer.
    if (controller) g_signal_handlers_disconnect_by_data(controller.get(), this);
  }

  WebKitWebView* view = nullptr;
  ObjectPtr<WebKitFindController> controller;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  // The text the controller searches for now ("" when none): next and previous go on from it.
  std::string searching;

  void show_count(guint matches) {
    const std::vector<std::string> names = shell::preferred_language_names();
    const std::string shown = find_match_text(language_from_names(names), matches);
    gtk_label_set_text(GTK_LABEL(count), shown.c_str());
  }

  // A new text: a fresh search from the top of the page, and its matches counted.
  void search_text() {
    // Recorded before the search starts, so that step() can tell a repeat of this text from a new
    // one.
    searching = gtk_entry_get_text(GTK_ENTRY(entry));
    if (searching.empty()) {
      // An emptied entry ends the search; otherwise the highlights of the previous text would stay
      // on the page.
      webkit_find_controller_search_finish(controller.get());
      gtk_label_set_text(GTK_LABEL(count), "");
      return;
    }
    webkit_find_controller_search(controller.get(), searching.c_str(), kOptions, kMaxMatches);
    // Counting is a request of its own: the number arrives later through on_counted, not as a
    // result of this call.
    webkit_find_controller_count_matches(controller.get(), searching.c_str(), kOptions,
                                         kMaxMatches);
  }

  // Moves to the next or previous match, opening a hidden bar first. If the entry still holds
  // "foo" from before, open() searches it again, so `current` equals `searching` below and the
  // step goes on from that search. With an empty entry the bar just opens and waits for text.
  void step(bool forward) {
    if (!gtk_widget_get_visible(bar)) {
      open();
      if (std::string(gtk_entry_get_text(GTK_ENTRY(entry))).empty()) return;
    }
    const std::string current = gtk_entry_get_text(GTK_ENTRY(entry));
    if (current.empty()) return;
    // A text that is not the one being searched starts from scratch, whichever direction was asked
    // for.
    if (current != searching) {
      search_text();
      return;
    }
    if (forward)
      webkit_find_controller_search_next(controller.get());
    else
      webkit_find_controller_search_previous(controller.get());
  }

  void open() {
    // Read before the bar is shown, since afterwards it would be true in both cases and the search
    // would never restart on reopening.
    const bool was_open = gtk_widget_get_visible(bar);
    gtk_widget_show(bar);
    gtk_widget_grab_focus(entry);  // selects the entry's text
    // Reopened with a text: its matches show again.
    if (!was_open && !std::string(gtk_entry_get_text(GTK_ENTRY(entry))).empty()) search_text();
  }

  void close() {
    // Closing a hidden bar does nothing, so it cannot pull the keyboard focus to the page.
    if (!gtk_widget_get_visible(bar)) return;
    gtk_widget_hide(bar);
    webkit_find_controller_search_finish(controller.get());
    // Forgets the search but leaves the entry's text, which open() searches again next time.
    searching.clear();
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
};

namespace {

FindBar& bar_of(gpointer data) { return *static_cast<FindBar*>(data); }

void on_changed(GtkEditable*, gpointer data) {
  guarded_void([&] { bar_of(data).search_text(); });
}

// Enter: the next match; Shift+Enter: the previous one.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    // Other keys return FALSE and go on to the entry as normal typing; TRUE below stops Enter from
    // being handled further.
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    bar_of(data).step((event->state & GDK_SHIFT_MASK) == 0);
    return TRUE;
  });
}

void on_next(GtkButton*, gpointer data) {
  guarded_void([&] { bar_of(data).step(true); });
}
void on_previous(GtkButton*, gpointer data) {
  guarded_void([&] { bar_of(data).step(false); });
}
void on_close(GtkButton*, gpointer data) {
  guarded_void([&] { bar_of(data).close(); });
}

// The count can arrive after the bar was closed, hence the visibility check.
void on_counted(WebKitFindController*, guint matches, gpointer data) {
  guarded_void([&] {
    auto& bar = bar_of(data);
    if (gtk_widget_get_visible(bar.bar)) bar.show_count(matches);
  });
}
// A search without a match shows as a count of zero.
void on_failed(WebKitFindController*, gpointer data) {
  guarded_void([&] {
    auto& bar = bar_of(data);
    if (gtk_widget_get_visible(bar.bar)) bar.show_count(0);
  });
}

void delete_bar(gpointer data) { delete static_cast<FindBar*>(data); }

// Connects `callback` with the bar as its data, so the bar must live as long as the button can be
// clicked.
GtkWidget* icon_button(const char* icon, MessageKey tooltip, GCallback callback, FindBar* bar) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);  // the keyboard stays in the entry
  gtk_widget_set_tooltip_text(button, std::string(text(tooltip)).c_str());
  g_signal_connect(button, "clicked", callback, bar);
  return button;
}

}  // namespace

FindBar* add_view_with_find_bar(GtkWindow* window, WebKitWebView* view) {
  auto* bar = new FindBar;
  bar->view = view;
  // Held by the bar, so that its handlers are disconnected whenever the view goes.
  bar->controller.reset(
      WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view))));

  GtkWidget* overlay = gtk_overlay_new();
  // Hands ownership to the overlay: delete_bar runs when the overlay is finalized, and nothing
  // else may delete the bar.
  g_object_set_data_full(G_OBJECT(overlay), kBarKey, bar, delete_bar);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));

  GtkWidget* frame = gtk_frame_new(nullptr);
  // End and start alignment keep the frame at its natural size in the corner instead of stretching
  // it over the page.
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame, 12);
  gtk_widget_set_margin_top(frame, 8);
  GtkStyleContext* style = gtk_widget_get_style_context(frame);
  gtk_style_context_add_class(style, "app-notification");  // the theme's floating-bar look

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);
  bar->entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry),
                                 std::string(text(MessageKey::FindInPage)).c_str());
  gtk_entry_set_icon_from_icon_name(GTK_ENTRY(bar->entry), GTK_ENTRY_ICON_PRIMARY,
                                    "edit-find-symbolic");
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 22);
  bar->count = gtk_label_new("");
  // Reserves room for the count, so short texts do not change the bar's width.
  gtk_label_set_width_chars(GTK_LABEL(bar->count), 10);
  gtk_box_pack_start(GTK_BOX(box), bar->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar->count, FALSE, FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(box),
      icon_button("go-up-symbolic", MessageKey::FindPrevious, G_CALLBACK(on_previous), bar), FALSE,
      FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(box), icon_button("go-down-symbolic", MessageKey::FindNext, G_CALLBACK(on_next), bar),
      FALSE, FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(box),
      icon_button("window-close-symbolic", MessageKey::Close, G_CALLBACK(on_close), bar), FALSE,
      FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  // Shows the contents but not the frame around them, so that showing or hiding the frame alone
  // opens or closes the whole bar.
  gtk_widget_show_all(box);
  bar->bar = frame;  // hidden until Ctrl+F
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), frame);

  g_signal_connect(bar->entry, "changed", G_CALLBACK(on_changed), bar);
  g_signal_connect(bar->entry, "key-press-event", G_CALLBACK(on_entry_key), bar);
  // The count comes from counting (a step to the next match may report one match only).
  g_signal_connect(bar->controller.get(), "counted-matches", G_CALLBACK(on_counted), bar);
  g_signal_connect(bar->controller.get(), "failed-to-find-text", G_CALLBACK(on_failed), bar);

  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Not gtk_widget_show_all, which would also reveal the hidden frame and show the view.
  gtk_widget_show(overlay);
  return bar;
}

void open_find_bar(FindBar& bar) { bar.open(); }
void find_next(FindBar& bar) { bar.step(true); }
void find_previous(FindBar& bar) { bar.step(false); }
void close_find_bar(FindBar& bar) { bar.close(); }
bool find_bar_open(const FindBar& bar) { return gtk_widget_get_visible(bar.bar); }

}  // namespace quorvel::gtk
