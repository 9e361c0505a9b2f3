/*
 * Trims WebKit's own context menu to the entries that suit the window and adds one that sends a
 * link to the default browser. When a menu is about to open, the handler builds a MenuContext from
 * the window kind and the link under the pointer, maps each entry to a MenuItem and lets
 * keep_menu_item decide on it. The extra entry goes in next, and separators are tidied last,
 * because both earlier steps can leave some stranded. An emptied menu is suppressed.
 */
#include "platform/gtk/context_menu_gtk.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/browser_keys.h"
#include "core/catalog.h"
#include "core/log.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/services_gtk.h"
#include "shell/system.h"

namespace quorvel::gtk {

namespace {

// Folds WebKit's stock actions into the coarser kinds the keep rule works with, so actions sharing
// a case label stand or fall together: video and audio, for instance, or paste and paste as plain
// text.
MenuItem item_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return MenuItem::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    // A frame opened in a new window is judged by the same rule as a link.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return MenuItem::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return MenuItem::DownloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return MenuItem::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return MenuItem::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return MenuItem::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return MenuItem::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return MenuItem::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return MenuItem::OpenMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuItem::DownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return MenuItem::CopyMediaAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return MenuItem::MediaControl;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return MenuItem::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return MenuItem::Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return MenuItem::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return MenuItem::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return MenuItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuItem::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return MenuItem::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return MenuItem::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return MenuItem::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return MenuItem::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return MenuItem::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return MenuItem::UnicodeControl;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      return MenuItem::FontStyle;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuItem::InspectElement;
    // Actions not listed above, including any a later WebKit adds, arrive here, and keep_menu_item
    // settles their fate as Other.
    default:
      return MenuItem::Other;
  }
}

// The language is worked out on each call and nothing is cached here.
std::string_view text(MessageKey key) {
  const std::vector<std::string> names = shell::preferred_language_names();
  return text_in(language_from_names(names), key);
}

// The user chose the item: the link goes to the default browser.
void on_open_in_browser(GSimpleAction*, GVariant*, gpointer data) {
  guarded_void([&] {
    const auto* uri = static_cast<const std::string*>(data);
    if (auto launched = GioUriLauncher{}.launch(*uri); !launched)
      log_error("failed to open the link in the browser", launched.error());
  });
}

// Runs when the closure is destroyed, whether or not the item was ever chosen, so the address is
// freed exactly once.
void delete_string(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

WebKitContextMenuItem* open_in_browser_item(const url::Url& link) {
  ObjectPtr<GSimpleAction> action(g_simple_action_new("open-link-in-browser", nullptr));
  // The handler gets its own heap copy of the address, since the MenuContext holding the link is
  // gone by the time the user chooses.
  g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_open_in_browser),
                        new std::string(link.href()), delete_string, GConnectFlags{});
  // The temporary string supplies the terminating NUL a string_view need not have, and it lives
  // until the call returns.
  return webkit_context_menu_item_new_from_gaction(
      G_ACTION(action.get()), std::string(text(MessageKey::OpenLinkInBrowser)).c_str(), nullptr);
}

// No separator first, last or next to another.
void tidy_separators(WebKitContextMenu* menu) {
  // The items are copied out first because removing one changes the list being walked.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  // Starting as true makes a leading separator count as a repeat. With S for a separator, S A S S
  // B S becomes A S B S in the loop, and the check after it drops the last S.
  bool previous_was_separator = true;  // at the top
  WebKitContextMenuItem* last_kept = nullptr;
  for (WebKitContextMenuItem* item : items) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previous_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
    last_kept = item;
  }
  // One removal is enough, as the loop leaves no two separators in a row; last_kept is null when
  // nothing was kept.
  if (last_kept != nullptr && webkit_context_menu_item_is_separator(last_kept))
    webkit_context_menu_remove(menu, last_kept);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
  // TRUE tells WebKit to show no menu, and it is also the result if the body throws, so a
  // half-filtered menu does not appear.
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    MenuContext context;
    context.kind = static_cast<shell::WindowKind>(GPOINTER_TO_INT(data));
    if (hit != nullptr && webkit_hit_test_result_context_is_link(hit)) {
      const char* uri = webkit_hit_test_result_get_link_uri(hit);
      // A missing or unparsable address leaves context.link unset, as if no link had been hit.
      if (auto link = url::parse(uri != nullptr ? uri : "")) context.link = *link;
    }
    std::vector<WebKitContextMenuItem*> items;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next)
      items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    for (WebKitContextMenuItem* item : items) {
      // Separators are recognised first because they carry no stock action for item_of to map.
      const MenuItem kind = webkit_context_menu_item_is_separator(item)
                                ? MenuItem::Separator
                                : item_of(webkit_context_menu_item_get_stock_action(item));
      if (!keep_menu_item(kind, context)) webkit_context_menu_remove(menu, item);
    }
    if (offer_open_in_browser(context)) {
      // Prepending reverses the order: the separator goes in first so that it ends up below the
      // new item.
      webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
      // Dereferencing the link relies on offer_open_in_browser agreeing only when one is set.
      webkit_context_menu_prepend(menu, open_in_browser_item(*context.link));
    }
    // Must follow the filtering and the prepending. If every stock item was removed, the new
    // item's separator is now last and goes here.
    tidy_separators(menu);
    // Nothing left: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  });
}

}  // namespace

// Call once per view, since each call connects another handler. The kind travels inside the
// pointer value itself, so there is nothing to free; on_context_menu unpacks it with the matching
// cast.
void watch_context_menu(WebKitWebView* view, shell::WindowKind kind) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu),
                   GINT_TO_POINTER(static_cast<int>(kind)));
}

}  // namespace quorvel::gtk
