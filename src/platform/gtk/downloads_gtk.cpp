#include "platform/gtk/downloads_gtk.h"

#include <libnotify/notify.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/download_rule.h"
#include "core/log.h"
#include "platform/gtk/download_gate.h"
#include "platform/gtk/gtk_glib.h"
#include "url/url.h"

namespace quorvel::gtk {

namespace {

struct NavigationNote {
  std::string address;
  shell::Initiator initiator = shell::Initiator::Page;
  std::string page;
};

// The last navigations of a view, newest last; a redirect is a navigation of its own.
struct ViewNotes {
  std::deque<NavigationNote> notes;
};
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

// Downloads the shell let through, until WebKit starts them (event-loop thread only).
std::vector<std::pair<WebKitWebView*, std::string>>& allowed_downloads() {
  static std::vector<std::pair<WebKitWebView*, std::string>> allowed;
  return allowed;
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
  NotifyNotification* notification =
      notify_notification_new(name.c_str(), folder.c_str(), "folder-download");
  if (notification == nullptr) return;
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (folder_uri != nullptr) {
    // Activating the notification (its body) shows the folder.
    notify_notification_add_action(notification, "default", "Show in folder", show_folder,
                                   folder_uri, g_free);
  }
  // The notification lives until the server closes it, so that its action can still run.
  g_signal_connect(notification, "closed",
                   G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                   nullptr);
  GError* raw = nullptr;
  if (!notify_notification_show(notification, &raw)) {
    ErrorPtr error(raw);
    log_error("failed to show notification", error_from(error.get(), "not shown"));
    g_object_unref(notification);
  }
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
    auto& allowed = allowed_downloads();
    const auto found = std::find_if(allowed.begin(), allowed.end(),
                                    [&](const auto& entry) { return entry.first == view; });
    const bool let_through = view != nullptr && found != allowed.end();
    if (let_through) allowed.erase(found);
    if (!let_through) {
      refuse("not asked for by the user", address);
      webkit_download_cancel(download);
      return;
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
  auto& notes = notes_of(view).notes;
  notes.push_back(NavigationNote{address,
                                 webkit_navigation_action_is_user_gesture(action)
                                     ? shell::Initiator::User
                                     : shell::Initiator::Page,
                                 page != nullptr ? page : ""});
  if (notes.size() > kept_notes) notes.pop_front();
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
