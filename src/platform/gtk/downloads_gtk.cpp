#include "platform/gtk/downloads_gtk.h"

#include <libnotify/notify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/download_rule.h"
#include "core/log.h"
#include "platform/gtk/desktop_notifications_gtk.h"
#include "platform/gtk/download_gate_gtk.h"
#include "platform/gtk/glib_gtk.h"
#include "url/url.h"

namespace quorvel::gtk {

namespace {

struct NavigationNote {
  std::string address;
  shell::Initiator initiator = shell::Initiator::Page;
  std::string page;
  // The user's gesture that started it was in the top frame (true without a gesture: the
  // frame is unknown then, and the request is refused for the missing gesture).
  bool top_frame = false;
  std::uint64_t order = 0;
};

// Where the user's last gesture in a view was, as the view's gesture script reports it.
enum class GestureFrame { Unknown, Top, Sub };

// The link of the view's last context menu: its "Download Linked File" starts a download of
// that address without a navigation.
struct MenuOffer {
  std::string address;
  std::string page;
  bool top_frame = false;
  std::uint64_t order = 0;
};

// The last navigations of a view, newest last; a redirect is a navigation of its own.
struct ViewNotes {
  std::deque<NavigationNote> notes;
  GestureFrame last_gesture = GestureFrame::Unknown;
  std::optional<MenuOffer> offer;
};
std::uint64_t next_order() {
  static std::uint64_t order = 0;
  return ++order;
}
constexpr const char* notes_key = "quorvel-navigation-notes";
constexpr std::size_t kept_notes = 16;

ViewNotes& notes_of(WebKitWebView* view) {
  auto* notes = static_cast<ViewNotes*>(g_object_get_data(G_OBJECT(view), notes_key));
  if (notes == nullptr) {
    notes = new ViewNotes;
    g_object_set_data_full(G_OBJECT(view), notes_key, notes,
                           [](gpointer data) { delete static_cast<ViewNotes*>(data); });
  }
  return *notes;
}

// Downloads the shell let through, until WebKit starts them (event-loop thread only): each is
// for one view and one address.
std::vector<std::pair<WebKitWebView*, std::string>>& allowed_downloads() {
  static std::vector<std::pair<WebKitWebView*, std::string>> allowed;
  return allowed;
}

bool take_allowance(WebKitWebView* view, std::string_view address) {
  auto& allowed = allowed_downloads();
  const auto found = std::find_if(allowed.begin(), allowed.end(), [&](const auto& entry) {
    return entry.first == view && entry.second == address;
  });
  if (found == allowed.end()) return false;
  allowed.erase(found);
  return true;
}

// What the rule is asked of a download WebKit started by itself (a link with the download
// attribute, a context menu's download item): the newest navigation or menu offer of the view
// for that very address.
std::optional<DownloadRequest> request_of_started(WebKitWebView* view, std::string_view address) {
  auto& state = notes_of(view);
  const NavigationNote* note = nullptr;
  for (auto it = state.notes.rbegin(); it != state.notes.rend(); ++it) {
    if (it->address == address) {
      note = &*it;
      break;
    }
  }
  const MenuOffer* offer =
      state.offer && state.offer->address == address ? &*state.offer : nullptr;
  if (offer != nullptr && (note == nullptr || offer->order > note->order)) {
    DownloadRequest request{offer->page, address, offer->top_frame, shell::Initiator::User, 0};
    return request;
  }
  if (note == nullptr) return std::nullopt;
  return DownloadRequest{note->page, address, note->top_frame, note->initiator, 0};
}

// What the log names of a refused download: its origin, never its path or query.
std::string origin_of(const char* address) {
  auto parsed = url::parse(address != nullptr ? address : "");
  return parsed ? parsed->origin().serialize() : std::string("an unknown address");
}

void refuse(std::string_view reason, const char* address) {
  log_line("refused a download (" + std::string(reason) + "): " + origin_of(address));
}

// As WebKit reads it: the disposition type before any parameter, in any case.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  std::string_view type(value);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.front())) type.remove_prefix(1);
  while (!type.empty() && g_ascii_isspace(type.back())) type.remove_suffix(1);
  return g_ascii_strncasecmp(type.data(), "attachment", type.size()) == 0 &&
         type.size() == std::string_view("attachment").size();
}

// ---- a download under way -----------------------------------------------------------------

struct SavedFile {
  std::filesystem::path path;  // reserved empty at first, then written by WebKit
  bool failed = false;
};
constexpr const char* saved_key = "quorvel-saved-file";

SavedFile* saved_file_of(WebKitDownload* download) {
  return static_cast<SavedFile*>(g_object_get_data(G_OBJECT(download), saved_key));
}

void show_folder(NotifyNotification*, char*, gpointer data) {
  guarded_void([&] {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(static_cast<const char*>(data), nullptr, &raw)) {
      ErrorPtr error(raw);
      log_error("failed to show the download folder", error_from(error.get(), "no handler"));
    }
  });
}

void notify_saved(const std::filesystem::path& path) {
  if (!notify_is_initted()) return;
  const std::string name = path.filename().string();
  const std::string folder = path.parent_path().string();
  ObjectPtr<NotifyNotification> notification(
      notify_notification_new(name.c_str(), folder.c_str(), "folder-download"));
  if (!notification) return;
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (folder_uri != nullptr) {
    // Activating the notification (its body) shows the folder.
    notify_notification_add_action(notification.get(), "default", "Show in folder", show_folder,
                                   folder_uri, g_free);
  }
  // Kept until the server closes it, so that its action can still run.
  if (auto shown = show_until_closed(std::move(notification)); !shown)
    log_error("failed to show notification", shown.error());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    const std::string name = safe_download_name(suggested != nullptr ? suggested : "");
    const auto folder =
        download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    auto reserved = reserve_download_file(folder, name);
    if (!reserved) {
      log_error("failed to save a download", reserved.error());
      webkit_download_cancel(download);
      return TRUE;
    }
    auto* saved = new SavedFile{*reserved};
    g_object_set_data_full(G_OBJECT(download), saved_key, saved,
                           [](gpointer data) { delete static_cast<SavedFile*>(data); });
    gchar* uri = g_filename_to_uri(reserved->c_str(), nullptr, nullptr);
    // The file is the empty one reserved for this download; only it is replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  });
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
  guarded_void([&] {
    if (webkit_download_get_received_data_length(download) <= max_download_bytes) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    refuse(refusal_reason(DownloadVerdict::TooLarge),
           request != nullptr ? webkit_uri_request_get_uri(request) : nullptr);
    webkit_download_cancel(download);
  });
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  guarded_void([&] {
    SavedFile* saved = saved_file_of(download);
    if (saved == nullptr) return;
    saved->failed = true;
    // Nothing of a download that did not finish stays behind.
    std::error_code ignored;
    std::filesystem::remove(saved->path, ignored);
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
      log_error("download failed", error_from(error, "unknown error"));
  });
}

void on_finished(WebKitDownload* download, gpointer) {
  guarded_void([&] {
    SavedFile* saved = saved_file_of(download);
    if (saved == nullptr || saved->failed) return;
    notify_saved(saved->path);
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  guarded_void([&] {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string_view asked = address != nullptr ? address : "";
    if (view == nullptr || address == nullptr) {
      refuse("not asked for by the user", address);
      webkit_download_cancel(download);
      return;
    }
    if (!take_allowance(view, asked)) {
      // Not decided on a response: a download WebKit starts itself, judged by what asked for it.
      const auto started = request_of_started(view, asked);
      const DownloadVerdict verdict =
          started ? decide_download(*started) : DownloadVerdict::NoUserGesture;
      if (!started || verdict != DownloadVerdict::Save) {
        refuse(started ? refusal_reason(verdict) : "not asked for by the user", address);
        webkit_download_cancel(download);
        return;
      }
      notes_of(view).offer.reset();  // one download per menu
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  });
}

}  // namespace

void note_navigation(WebKitWebView* view, WebKitNavigationAction* action) {
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (address == nullptr) return;
  const char* page = webkit_web_view_get_uri(view);
  auto& state = notes_of(view);
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  state.notes.push_back(NavigationNote{address,
                                       gesture ? shell::Initiator::User : shell::Initiator::Page,
                                       page != nullptr ? page : "",
                                       !gesture || state.last_gesture == GestureFrame::Top,
                                       next_order()});
  if (state.notes.size() > kept_notes) state.notes.pop_front();
}

bool decide_export_navigation(WebKitWebView* view, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (address == nullptr || !is_page_made_export(address)) return false;
  const char* page = webkit_web_view_get_uri(view);
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  // Without a gesture the asking frame is unknown, and the request is refused for that.
  const DownloadRequest asked{page != nullptr ? page : "", address,
                              !gesture || notes_of(view).last_gesture == GestureFrame::Top,
                              gesture ? shell::Initiator::User : shell::Initiator::Page, 0};
  const DownloadVerdict verdict = decide_download(asked);
  if (verdict != DownloadVerdict::Save) {
    refuse(refusal_reason(verdict), address);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  // Saved, never shown: an export the page made is not a page of the window.
  allowed_downloads().emplace_back(view, address);
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

namespace {

// Reports, from a script world of the application's own that pages cannot reach, in which
// frame each of the user's clicks, key presses and context menus happens. The UI process is
// told nothing else of frames, and a frame's own script cannot forge these messages.
constexpr const char* gesture_world = "quorvel-gestures";
constexpr const char* gesture_channel = "quorvelGesture";
constexpr const char* gesture_script = R"js((function () {
  var where = window === window.top ? "top" : "sub";
  var tell = function (event) {
    if (!event.isTrusted) return;
    try { window.webkit.messageHandlers.quorvelGesture.postMessage(where); } catch (e) {}
  };
  ["mousedown", "click", "keydown", "contextmenu"].forEach(function (type) {
    window.addEventListener(type, tell, true);
  });
})();)js";

void on_gesture_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  guarded_void([&] {
    auto* view = static_cast<WebKitWebView*>(data);
    JSCValue* value = result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr;
    GestureFrame frame = GestureFrame::Unknown;
    if (value != nullptr && jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      const std::string_view where = text != nullptr ? text : "";
      frame = where == "top" ? GestureFrame::Top : where == "sub" ? GestureFrame::Sub
                                                                  : GestureFrame::Unknown;
      g_free(text);
    }
    notes_of(view).last_gesture = frame;
  });
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu*, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  guarded_void([&] {
    auto& state = notes_of(view);
    state.offer.reset();
    if (hit == nullptr || !webkit_hit_test_result_context_is_link(hit)) return;
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    const char* page = webkit_web_view_get_uri(view);
    if (link == nullptr) return;
    state.offer = MenuOffer{link, page != nullptr ? page : "",
                            state.last_gesture == GestureFrame::Top, next_order()};
  });
  return FALSE;  // the menu itself is built elsewhere
}

}  // namespace

bool last_gesture_in_top_frame(WebKitWebView* view) {
  return notes_of(view).last_gesture == GestureFrame::Top;
}

void track_gestures(WebKitWebView* view, WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      gesture_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, gesture_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, gesture_channel,
                                                                       gesture_world);
  const std::string signal = std::string("script-message-received::") + gesture_channel;
  g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_gesture_message), view,
                          GConnectFlags(0));
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

bool decide_download_response(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (response == nullptr || !is_attachment(response)) return false;
  const char* address = webkit_uri_response_get_uri(response);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* requested = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;

  // The newest navigation that asked for this address: its gesture and its page count.
  const NavigationNote* note = nullptr;
  const auto& notes = notes_of(view).notes;
  for (auto it = notes.rbegin(); it != notes.rend() && requested != nullptr; ++it) {
    if (it->address == requested) {
      note = &*it;
      break;
    }
  }
  const DownloadRequest asked{
      note != nullptr ? std::string_view(note->page) : std::string_view(),
      address != nullptr ? address : "",
      webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE,
      note != nullptr ? note->initiator : shell::Initiator::Page,
      webkit_uri_response_get_content_length(response)};
  const DownloadVerdict verdict = decide_download(asked);
  if (verdict != DownloadVerdict::Save) {
    refuse(refusal_reason(verdict), address);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  allowed_downloads().emplace_back(view, address != nullptr ? address : "");
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quorvel::gtk
