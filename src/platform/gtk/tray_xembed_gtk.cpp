// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray client GTK offers.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "platform/gtk/tray_xembed_gtk.h"

#include <string>
#include <utility>

namespace quorvel::gtk::tray {

XEmbedIcon::XEmbedIcon(const shell::TrayIconSpec& definition, const IconImage& image,
                       const std::vector<std::shared_ptr<NativeItem>>& items,
                       std::function<void()> on_activate)
    : definition_(definition), image_(image), items_(items), on_activate_(std::move(on_activate)) {}

// Destroying a GTK container destroys its children, so the item widgets, which belong to items_
// and outlive this icon, are taken out first. The parent test skips widgets that sit in no
// container. The signal handlers hold a raw pointer to this object and are cut before the icon
// goes.
XEmbedIcon::~XEmbedIcon() {
  if (menu_) {
    for (const auto& item : items_) {
      GtkWidget* widget = item->widget();
      if (gtk_widget_get_parent(widget) != nullptr)
        gtk_container_remove(GTK_CONTAINER(menu_.get()), widget);
    }
  }
  if (status_icon_) {
    g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
    gtk_status_icon_set_visible(status_icon_.get(), FALSE);
  }
  if (menu_) gtk_widget_destroy(menu_.get());
}

// With no icon yet nothing is lost: show() reads the current text when it makes one.
void XEmbedIcon::tooltip_changed() {
  if (status_icon_)
    gtk_status_icon_set_tooltip_text(status_icon_.get(), definition_.tooltip.c_str());
}

void XEmbedIcon::show(bool visible) {
  if (!status_icon_) {
    // Hiding an icon that was never made needs no work. Without a display the call also does
    // nothing, and a later show(true) tries again.
    if (!visible || gdk_display_get_default() == nullptr) return;
    const std::string themed = themed_icon_name(definition_);
    // A themed name wins; the pixbuf serves only when that name is empty.
    status_icon_.reset(themed.empty() ? gtk_status_icon_new_from_pixbuf(image_.pixbuf.get())
                                      : gtk_status_icon_new_from_icon_name(themed.c_str()));
    gtk_status_icon_set_tooltip_text(status_icon_.get(), definition_.tooltip.c_str());
    gtk_status_icon_set_title(status_icon_.get(), "quorvel");
    gtk_status_icon_set_name(status_icon_.get(), "quorvel");
    g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(&XEmbedIcon::on_activated), this);
    g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(&XEmbedIcon::on_popup), this);
  }
  gtk_status_icon_set_visible(status_icon_.get(), visible);
}

GtkWidget* XEmbedIcon::menu() {
  if (menu_) return menu_.get();
  // A new GtkMenu has a floating reference; sinking it gives menu_ one of its own to release. The
  // menu is filled once and then reused.
  menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const auto& item : items_)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item->widget());
  return menu_.get();
}

void XEmbedIcon::popup(guint button, guint32 time) {
  gtk_menu_popup(GTK_MENU(menu()), nullptr, nullptr, gtk_status_icon_position_menu,
                 status_icon_.get(), button, time);
}

void XEmbedIcon::on_activated(GtkStatusIcon*, gpointer data) {
  guarded_void([&] {
    auto* self = static_cast<XEmbedIcon*>(data);
    if (self->definition_.menu_on_left_click)
      self->popup(1, gtk_get_current_event_time());
    else
      self->on_activate_();
  });
}

void XEmbedIcon::on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
  guarded_void([&] { static_cast<XEmbedIcon*>(data)->popup(button, time); });
}

}  // namespace quorvel::gtk::tray
