#include "platform/gtk/web_data_gtk.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <system_error>

#include "core/assets.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/gtk/downloads_gtk.h"
#include "platform/gtk/page_requests_gtk.h"
#include "platform/gtk/application_gtk.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/spelling_gtk.h"
#include "platform/gtk/web_sandbox_gtk.h"
#include "platform/linux/posix_io.h"

namespace quorvel::gtk {

namespace {

Status private_folder(const std::filesystem::path& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
    return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  // An older folder may have been created with the umask's mode.
  if (::chmod(path.c_str(), 0700) != 0)
    return fail("cannot make " + path.string() + " private: " + std::strerror(errno));
  return {};
}

// SQLite keeps the mode of an existing database file and gives its journals the same, so
// the store is created 0600 before WebKit opens it.
Status private_file(const std::filesystem::path& path) {
  const linux_system::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  if (::fchmod(fd.get(), 0600) != 0)
    return fail("cannot make " + path.string() + " private: " + std::strerror(errno));
  return {};
}

// The icon sizes compiled into the executable; the window manager picks the best.
void set_default_window_icon() {
  GList* icons = nullptr;
  for (const char* path :
       {"/icons/16x16.png", "/icons/32x32.png", "/icons/48x48.png", "/icons/128x128.png"}) {
    const auto bytes = assets::find(path);
    if (!bytes) continue;
    ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), bytes->data(), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

struct NetworkWatch {
  const shell::WindowEventListener* listener = nullptr;
  bool available = true;
};

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  guarded_void([&] {
    auto& watch = *static_cast<NetworkWatch*>(data);
    // The signal repeats for every route change; only a change of availability counts.
    if (static_cast<bool>(available) == watch.available) return;
    watch.available = available;
    if (watch.listener != nullptr && watch.listener->on_network_changed) {
      watch.listener->on_network_changed(available ? shell::NetworkAvailability::Available
                                                   : shell::NetworkAvailability::Unavailable);
    }
  });
}

gboolean on_session_signal(gpointer) {
  guarded_void([] { request_exit(0); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

WebDataFolders web_data_folders() {
  const std::string identifier(identity::identifier);
  WebDataFolders folders;
  folders.data = std::filesystem::path(g_get_user_data_dir()) / identifier / "webkit";
  folders.cache = std::filesystem::path(g_get_user_cache_dir()) / identifier / "webkit";
  folders.cookies = folders.data / "cookies.sqlite";
  return folders;
}

Status prepare_web_data(const WebDataFolders& folders) {
  if (auto made = private_folder(folders.data); !made) return made;
  if (auto made = private_folder(folders.cache); !made) return made;
  return private_file(folders.cookies);
}

WebKitWebContext* shared_web_context() {
  static WebKitWebContext* context = [] {
    const WebDataFolders folders = web_data_folders();
    // Without private folders the data still goes to them (WebKit creates what is missing);
    // the session is kept either way, so the failure is only logged.
    if (auto prepared = prepare_web_data(folders); !prepared)
      log_error("failed to prepare the website data folders", prepared.error());
    ObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
                                        "base-cache-directory", folders.cache.c_str(), nullptr)));
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(manager.get());
    // Before any web process exists: the setting applies to processes launched later.
    if (auto sandbox = finish_web_sandbox_probe(); sandbox)
      webkit_web_context_set_sandbox_enabled(made, TRUE);
    else
      log_error("web content runs without its sandbox", sandbox.error());
    // WebKit keeps cookies in memory unless it is given a store: the session lives here.
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(made),
                                                 folders.cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    watch_downloads(made);
    grant_notifications(made);
    set_default_window_icon();
    return made;  // lives as long as the process
  }();
  return context;
}

void load_spelling_dictionaries() {
  static bool loaded = false;
  if (std::exchange(loaded, true)) return;
  enable_spell_checking(shared_web_context());
}

void watch_network(const shell::WindowEventListener* listener) {
  static NetworkWatch watch;
  static bool connected = false;
  watch.listener = listener;
  if (connected) return;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr) return;
  watch.available = g_network_monitor_get_network_available(monitor);
  g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), &watch);
  connected = true;
}

void end_cleanly_on_session_signals() {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT})
    g_unix_signal_add(signal_number, on_session_signal, nullptr);
}

}  // namespace quorvel::gtk
