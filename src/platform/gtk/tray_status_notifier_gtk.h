// The tray icon for hosts that implement StatusNotifierItem (KDE Plasma, GNOME with the
// AppIndicator extension, XFCE, Cinnamon, MATE): an item of our own over D-Bus with the menu
// exported by libdbusmenu-glib; a left click arrives as Activate, which
// libayatana-appindicator cannot report.
#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/tray_menu_gtk.h"

namespace quorvel::gtk::tray {

// Whether a StatusNotifierWatcher takes our item; without one the XEmbed tray must show it.
enum class TrayHost { Present, Absent };

class StatusNotifierItem {
 public:
  // `definition` and `image` outlive the item. `on_activate` hears the primary click where
  // the menu is not shown on it; `on_host` each change of the host's presence.
  StatusNotifierItem(const shell::TrayIconSpec& definition, const IconImage& image,
                     const std::vector<std::shared_ptr<NativeItem>>& items, int serial,
                     std::function<void()> on_activate, std::function<void(TrayHost)> on_host);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Exports the item and looks for the watcher; without a session bus reports no host.
  void start();
  // Hosts read the tooltip again on the signal.
  void tooltip_changed();

 private:
  bool export_item();
  void update_registration();
  GVariant* pixmaps(bool with_icon) const;
  GVariant* property(const gchar* name, GError** error) const;

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer data);

  const shell::TrayIconSpec& definition_;
  const IconImage& image_;
  std::function<void()> on_activate_;
  std::function<void(TrayHost)> on_host_;
  std::string bus_name_;
  std::string menu_path_;
  ObjectPtr<DbusmenuMenuitem> root_;
  ObjectPtr<DbusmenuServer> server_;
  ObjectPtr<GDBusConnection> bus_;
  ObjectPtr<GCancellable> cancellable_;
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
};

}  // namespace quorvel::gtk::tray
