// The tray's menu model, shared by both hosts: one NativeItem per entry holds what the
// StatusNotifierItem's exported menu and the XEmbed icon's GtkMenu show, and only the
// main-loop thread touches it; the handles the application holds post their setters there.
// Also the icon image both hosts draw.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/glib_gtk.h"
#include "shell/services.h"

namespace quorvel::gtk::tray {

using shell::MenuItemKind;
using shell::MenuItemSpec;

// The thread make_tray_service ran on, which owns every native tray object.
void remember_main_thread();
bool on_main_thread();
// Runs the task on the main-loop thread: at once when already there, otherwise posted.
void run_on_main(std::function<void()> task);

// dbusmenu labels treat "_" as a mnemonic marker; "__" stands for one underscore.
std::string dbusmenu_label(std::string_view text);

// One menu entry as both models show it. Main-loop thread only.
class NativeItem {
 public:
  explicit NativeItem(const MenuItemSpec& definition)
      : kind(definition.kind),
        id(definition.id),
        text(definition.text),
        enabled(definition.enabled),
        checked(definition.checked),
        dbus_(dbusmenu_menuitem_new()) {
    if (kind == MenuItemKind::Separator) {
      dbusmenu_menuitem_property_set(dbus_.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      apply_text();
      apply_enabled();
      if (kind == MenuItemKind::Check) {
        dbusmenu_menuitem_property_set(dbus_.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        apply_checked();
      }
      g_signal_connect(dbus_.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&NativeItem::on_dbusmenu_activated), this);
    }
  }

  ~NativeItem() {
    g_signal_handlers_disconnect_by_data(dbus_.get(), this);
    if (widget_) g_signal_handlers_disconnect_by_data(widget_.get(), this);
  }

  NativeItem(const NativeItem&) = delete;
  NativeItem& operator=(const NativeItem&) = delete;

  void set_text(std::string value) {
    text = std::move(value);
    apply_text();
  }
  void set_enabled(bool value) {
    enabled = value;
    apply_enabled();
  }
  void set_checked(bool value) {
    checked = value;
    apply_checked();
  }

  DbusmenuMenuitem* dbus() const { return dbus_.get(); }

  // The GtkMenu entry for the XEmbed tray, made on first use.
  GtkWidget* widget() {
    if (widget_) return widget_.get();
    GtkWidget* made = nullptr;
    switch (kind) {
      case MenuItemKind::Separator:
        made = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::Check:
        made = gtk_check_menu_item_new_with_label(text.c_str());
        break;
      case MenuItemKind::Item:
        made = gtk_menu_item_new_with_label(text.c_str());
        break;
    }
    widget_.reset(GTK_WIDGET(g_object_ref_sink(made)));
    apply_enabled();
    apply_checked();
    if (kind != MenuItemKind::Separator) {
      g_signal_connect(made, "activate", G_CALLBACK(&NativeItem::on_widget_activated), this);
    }
    gtk_widget_show(made);
    return made;
  }

  // Set by the tray icon that shows this item.
  std::function<void(const std::string&)> on_activate;
  bool in_menu = false;

  const MenuItemKind kind;
  const std::string id;
  std::string text;
  bool enabled;
  bool checked;

 private:
  void apply_text() {
    if (kind == MenuItemKind::Separator) return;
    dbusmenu_menuitem_property_set(dbus_.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                   dbusmenu_label(text).c_str());
    if (widget_) gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.get()), text.c_str());
  }
  void apply_enabled() {
    if (kind == MenuItemKind::Separator) return;
    dbusmenu_menuitem_property_set_bool(dbus_.get(), DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    if (widget_) gtk_widget_set_sensitive(widget_.get(), enabled);
  }
  void apply_checked() {
    if (kind != MenuItemKind::Check) return;
    dbusmenu_menuitem_property_set_int(dbus_.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    if (widget_) {
      syncing_widget_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_.get()), checked);
      syncing_widget_ = false;
    }
  }

  void activate() {
    // Hosts do not send clicks for disabled entries; a client that does is ignored.
    if (!enabled || !on_activate) return;
    on_activate(id);
  }

  static void on_dbusmenu_activated(DbusmenuMenuitem*, guint, gpointer self) {
    guarded_void([&] { static_cast<NativeItem*>(self)->activate(); });
  }

  static void on_widget_activated(GtkMenuItem*, gpointer data) {
    guarded_void([&] {
      auto* self = static_cast<NativeItem*>(data);
      if (self->syncing_widget_) return;
      // GtkCheckMenuItem flips itself on activation; the check mark shows only what
      // the application sets, so put it back before reporting the click.
      if (self->kind == MenuItemKind::Check) self->apply_checked();
      self->activate();
    });
  }

  ObjectPtr<DbusmenuMenuitem> dbus_;
  ObjectPtr<GtkWidget> widget_;
  bool syncing_widget_ = false;
};

// The handle the application holds; every setter may be called from any thread.
class TrayMenuItem final : public shell::MenuItem {
 public:
  explicit TrayMenuItem(std::shared_ptr<NativeItem> native)
      : id_(native->id), kind_(native->kind), native_(std::move(native)) {}

  ~TrayMenuItem() override {
    // The native objects may only be released on the main-loop thread.
    run_on_main([native = std::move(native_)]() mutable { native.reset(); });
  }

  const std::string& id() const override { return id_; }

  Status set_text(std::string_view text) override {
    if (kind_ == MenuItemKind::Separator) return fail("a separator has no text");
    run_on_main([native = native_, value = std::string(text)]() mutable {
      native->set_text(std::move(value));
    });
    return {};
  }

  Status set_enabled(bool enabled) override {
    if (kind_ == MenuItemKind::Separator) return fail("a separator cannot be enabled");
    run_on_main([native = native_, enabled] { native->set_enabled(enabled); });
    return {};
  }

  Status set_checked(bool checked) override {
    if (kind_ != MenuItemKind::Check) return fail("menu item \"" + id_ + "\" is not a check item");
    run_on_main([native = native_, checked] { native->set_checked(checked); });
    return {};
  }

  const std::shared_ptr<NativeItem>& native() const { return native_; }

 private:
  const std::string id_;
  const MenuItemKind kind_;
  std::shared_ptr<NativeItem> native_;
};

struct IconImage {
  ObjectPtr<GdkPixbuf> pixbuf;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32, network byte order, as StatusNotifierItem wants
};

Result<IconImage> decode_icon(std::span<const std::uint8_t> png);
// The icon's name where the icon theme holds it (installed), so themes can swap it; empty
// otherwise, and hosts draw the pixmap.
std::string themed_icon_name(const shell::TrayIconSpec& definition);

}  // namespace quorvel::gtk::tray
