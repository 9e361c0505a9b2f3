// The tray icon where no StatusNotifierWatcher takes our item: the XEmbed tray through
// GtkStatusIcon, with the menu as a GtkMenu of its own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gtk/tray_menu_gtk.h"

namespace quorvel::gtk::tray {

class XEmbedIcon {
 public:
  // `definition`, `image` and `items` outlive the icon. `on_activate` hears the primary click
  // where the menu is not shown on it.
  XEmbedIcon(const shell::TrayIconSpec& definition, const IconImage& image,
             const std::vector<std::shared_ptr<NativeItem>>& items,
             std::function<void()> on_activate);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // Made on first need; only where a display exists.
  void show(bool visible);
  void tooltip_changed();

 private:
  GtkWidget* menu();
  void popup(guint button, guint32 time);
  static void on_activated(GtkStatusIcon*, gpointer data);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer data);

  const shell::TrayIconSpec& definition_;
  const IconImage& image_;
  const std::vector<std::shared_ptr<NativeItem>>& items_;
  std::function<void()> on_activate_;
  ObjectPtr<GtkStatusIcon> status_icon_;
  ObjectPtr<GtkWidget> menu_;
};

}  // namespace quorvel::gtk::tray
