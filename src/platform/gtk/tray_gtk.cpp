// The Linux tray. Hosts that implement StatusNotifierItem (KDE Plasma, GNOME with the
// AppIndicator extension, XFCE, Cinnamon, MATE) get an item of our own over D-Bus, with
// the menu exported by libdbusmenu-glib; a left click arrives there as Activate, which
// libayatana-appindicator cannot report. Without a StatusNotifierWatcher the icon goes
// to the XEmbed tray through GtkStatusIcon.
//
// The menu model (texts, enabled flags, check marks) lives in NativeItem objects that
// only the main-loop thread touches; setters from other threads are posted there.

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray client GTK offers.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "platform/gtk/tray_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::gtk {
namespace {

using shell::ButtonState;
using shell::MenuItemKind;
using shell::MenuItemSpec;
using shell::MouseButton;
using shell::TrayClick;
using shell::TrayIconSpec;

// Hosts look these names up literally. The interface name must also match the one in the XML
// below, because export_item() searches the parsed XML for it.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_object_path = "/StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* menu_object_path = "/MenuBar";

// GDBus answers for what is declared here, so each property needs a branch in TrayIcon::property()
// that returns exactly this type. "(sa(iiay)ss)" for ToolTip, for example, is an icon name, a list
// of pixmaps, a title and a text.
constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Set by make_tray_service(). Until then it equals no running thread's id, so on_main_thread() is
// false everywhere.
std::thread::id main_thread_id;

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

// Runs the task on the main-loop thread: at once when already there, otherwise as an
// idle source of the default main context.
void run_on_main(std::function<void()> task) {
  // On this path the task has taken effect when the call returns, and its exceptions reach the
  // caller; a posted task runs later and its exceptions are swallowed.
  if (on_main_thread()) {
    task();
    return;
  }
  // The source owns this copy: the destroy notifier at the end frees it after the run, and also
  // when the source is removed without having run. Tasks of equal priority run in the order they
  // were posted, so the last setter called from a thread wins.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // Nothing may unwind into GLib.
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Gives up one reference at the end. A pointer handed to it must therefore carry a reference of
// its own, such as a fresh object; borrowed pointers must stay raw.
template <class T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Frees the error and clears only this function's copy of the pointer, so the caller must not use
// its own afterwards. Null is allowed.
std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// dbusmenu labels treat "_" as a mnemonic marker; "__" stands for one underscore.
std::string dbusmenu_label(std::string_view text) {
  // "save_as" becomes "save__as". Going byte by byte is fine for UTF-8, where the byte of "_"
  // never occurs inside a longer character.
  std::string label;
  for (const char c : text) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

// One menu entry as both models show it. Main-loop thread only.
class NativeItem {
 public:
  // The apply calls here reach only the D-Bus entry, since the GTK widget does not exist yet. A
  // separator gets its type and nothing else: no label, no state and no click handler. The handler
  // is given `this`, which is why the class cannot be copied.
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

  // The D-Bus entry may outlive this object, because the menu root holds a reference to it.
  // Disconnecting keeps a late click from reaching freed memory.
  ~NativeItem() {
    g_signal_handlers_disconnect_by_data(dbus_.get(), this);
    if (widget_) g_signal_handlers_disconnect_by_data(widget_.get(), this);
  }

  NativeItem(const NativeItem&) = delete;
  NativeItem& operator=(const NativeItem&) = delete;

  void set_text(std::string value) {
    // Kept in the field as well, because widget() may build the GTK entry much later and starts
    // from the stored values.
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
    // A new widget has a floating reference. Sinking it makes the reference ours, so the entry
    // survives being taken out of a menu.
    widget_.reset(GTK_WIDGET(g_object_ref_sink(made)));
    // These write to the widget through widget_, so they must follow the reset above. They also
    // come before the signal is connected, so setting the first check mark is not taken for a
    // click.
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
  // An item belongs to at most one icon at a time: TrayIcon sets and clears this, and
  // create_tray_icon() refuses an item that has it set.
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
    // GTK gets the plain text, since these entries are made without mnemonics and a single "_"
    // shows as it is.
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
      // Setting the mark emits "activate" when the state changes, just as a click does. The flag
      // lets on_widget_activated tell the two apart; without it, each change by the application
      // would be reported as a click.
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
    try {
      static_cast<NativeItem*>(self)->activate();
    } catch (...) {
    }
  }

  static void on_widget_activated(GtkMenuItem*, gpointer data) {
    try {
      auto* self = static_cast<NativeItem*>(data);
      // A click on an unchecked entry runs through here twice: GTK checks it and emits "activate",
      // apply_checked() below unchecks it and so emits again, and that inner call ends here. The
      // outer one then reports a single click.
      if (self->syncing_widget_) return;
      // GtkCheckMenuItem flips itself on activation; the check mark shows only what
      // the application sets, so put it back before reporting the click.
      if (self->kind == MenuItemKind::Check) self->apply_checked();
      self->activate();
    } catch (...) {
    }
  }

  GObjectPtr<DbusmenuMenuitem> dbus_;
  GObjectPtr<GtkWidget> widget_;
  bool syncing_widget_ = false;
};

// The handle the application holds; every setter may be called from any thread.
class TrayMenuItem final : public shell::MenuItem {
 public:
  // The identifier and kind are copied so that any thread can read them without touching the
  // native item. They are declared before native_ and so are read before the parameter is moved
  // from.
  explicit TrayMenuItem(std::shared_ptr<NativeItem> native)
      : id_(native->id), kind_(native->kind), native_(std::move(native)) {}

  // An icon showing this item holds a share of its own, so dropping the handle leaves the entry in
  // the menu.
  ~TrayMenuItem() override {
    // The native objects may only be released on the main-loop thread.
    run_on_main([native = std::move(native_)]() mutable { native.reset(); });
  }

  const std::string& id() const override { return id_; }

  Status set_text(std::string_view text) override {
    if (kind_ == MenuItemKind::Separator) return fail("a separator has no text");
    // The task holds a share of the item and a copy of the text, so both the handle and the
    // caller's buffer may be gone when it runs. From another thread, success means that the change
    // was posted, not that it is visible yet.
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

// The same picture twice: the pixbuf is for GtkStatusIcon, the bytes are for the IconPixmap
// property.
struct IconImage {
  GObjectPtr<GdkPixbuf> pixbuf;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32, network byte order, as StatusNotifierItem wants
};

Result<IconImage> decode_icon(std::span<const std::uint8_t> png) {
  // Fixed to PNG, so data in another format fails instead of being detected.
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader");
  GError* error = nullptr;
  // Closing completes the image and reports data that ends too early. It is skipped when the write
  // fails, so at most one error is set and gerror_text() frees it.
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    return fail("cannot read the tray icon image: " + gerror_text(error));
  }
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (loaded == nullptr) return fail("cannot read the tray icon image");
  IconImage image;
  // The loaded pixbuf belongs to the loader. This makes a separate copy that always has an alpha
  // channel, so the loop below can count on four bytes per pixel. FALSE means that no colour is
  // turned transparent.
  image.pixbuf.reset(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
  if (!image.pixbuf) return fail("cannot convert the tray icon image");
  GdkPixbuf* rgba = image.pixbuf.get();
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  // Rows may be padded at the end, so each row is found by the stride and not by width times four.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.argb.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guint8* p = row + x * 4;
      // Moves alpha from the end to the front: the bytes 255, 0, 0, 128 of a half-transparent red
      // become 128, 255, 0, 0. A 22 by 22 icon gives 1936 bytes.
      image.argb.insert(image.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  return image;
}

// One tray icon: the StatusNotifierItem when a watcher is there, the XEmbed icon when not.
class TrayIcon {
 public:
  TrayIcon(TrayIconSpec definition, IconImage image, std::vector<std::shared_ptr<NativeItem>> items,
           int serial)
      : definition_(std::move(definition)), image_(std::move(image)), items_(std::move(items)) {
    // Process 4242 with serial 2 gives "org.kde.StatusNotifierItem-4242-2" here and "/MenuBar2" as
    // the menu path below; serial 1 keeps the plain "/MenuBar".
    bus_name_ = std::string("org.kde.StatusNotifierItem-") + std::to_string(::getpid()) + "-" +
                std::to_string(serial);
    menu_path_ = serial == 1 ? std::string(menu_object_path)
                             : std::string(menu_object_path) + std::to_string(serial);
    root_.reset(dbusmenu_menuitem_new());
    for (const auto& item : items_) {
      item->in_menu = true;
      // Holds a bare `this`; the destructor clears it, as the items can outlive the icon through
      // the application's handles.
      item->on_activate = [this](const std::string& id) { dispatch_menu_item(id); };
      dbusmenu_menuitem_child_append(root_.get(), item->dbus());
    }
  }

  ~TrayIcon() {
    for (const auto& item : items_) {
      item->on_activate = nullptr;
      item->in_menu = false;
      // Entries are taken out before the menu is destroyed, since destroying a container destroys
      // its children too. An item the application still holds keeps a usable widget and can be
      // shown by another icon. When menu_ exists, menu() has already made every widget, so none is
      // created here.
      if (menu_) {
        GtkWidget* widget = item->widget();
        if (gtk_widget_get_parent(widget) != nullptr) {
          gtk_container_remove(GTK_CONTAINER(menu_.get()), widget);
        }
      }
    }
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    if (registration_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
    // A registration call may still be pending with this icon as its data. Cancelling makes it
    // finish in on_registered with the one error that leaves the icon alone.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (status_icon_) {
      g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
      gtk_status_icon_set_visible(status_icon_.get(), FALSE);
    }
    if (menu_) gtk_widget_destroy(menu_.get());
  }

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // On the event-loop thread.
  void set_tooltip(std::string tooltip) {
    // Stored first, because property() and a status icon made later both read it from here.
    definition_.tooltip = std::move(tooltip);
    if (status_icon_)
      gtk_status_icon_set_tooltip_text(status_icon_.get(), definition_.tooltip.c_str());
    if (bus_ && registration_id_ != 0) {
      // Hosts read the property again on the signal.
      (void)g_dbus_connection_emit_signal(bus_.get(), nullptr, item_object_path, item_interface,
                                          "NewToolTip", nullptr, nullptr);
    }
  }

  void start() {
    GError* error = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // Either failure leads to the XEmbed icon: no session bus, or an item that could not be
    // exported. No name is owned and no watcher awaited then, so the fallback stays.
    if (!bus_ || !export_item()) {
      g_clear_error(&error);
      // No session bus: the XEmbed tray is the only place left.
      show_xembed(true);
      return;
    }
    cancellable_.reset(g_cancellable_new());
    // The name and the watcher are reported separately and in either order; each callback sets its
    // flag and calls update_registration(). The item is already exported at this point, so a host
    // that hears of the name finds the object behind it.
    owner_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             &TrayIcon::on_name_acquired, nullptr, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &TrayIcon::on_watcher_appeared,
        &TrayIcon::on_watcher_vanished, this, nullptr);
  }

 private:
  bool export_item() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, &error);
    if (node == nullptr) {
      g_clear_error(&error);
      return false;
    }
    // The null entry is the property setter: every property is declared read-only.
    static const GDBusInterfaceVTable vtable = {
        &TrayIcon::on_method_call, &TrayIcon::on_get_property, nullptr, {}};
    registration_id_ = g_dbus_connection_register_object(
        bus_.get(), item_object_path, g_dbus_node_info_lookup_interface(node, item_interface),
        &vtable, this, nullptr, &error);
    // The registration keeps its own reference to the interface description, so the parsed tree
    // can go on both paths.
    g_dbus_node_info_unref(node);
    if (registration_id_ == 0) {
      g_clear_error(&error);
      return false;
    }
    // Publishes the tree under root_ at the path the Menu property names. From then on a change
    // made by a NativeItem reaches the host through this server.
    server_.reset(dbusmenu_server_new(menu_path_.c_str()));
    dbusmenu_server_set_root(server_.get(), root_.get());
    return true;
  }

  void update_registration() {
    // Both callbacks come here, and only the later of the two gets past this line. When a watcher
    // returns, the name is still held, so the item registers again at once.
    if (!name_acquired_ || !watcher_present_) return;
    g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &TrayIcon::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // The destructor has run and `data` points to a destroyed icon, so it must not be touched.
    if (cancelled) return;
    try {
      // The watcher refused us: keep the user's way in through the XEmbed tray.
      static_cast<TrayIcon*>(data)->show_xembed(true);
    } catch (...) {
    }
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    try {
      auto* self = static_cast<TrayIcon*>(data);
      self->name_acquired_ = true;
      self->update_registration();
    } catch (...) {
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    try {
      auto* self = static_cast<TrayIcon*>(data);
      self->watcher_present_ = true;
      // Hides the fallback so that the user does not see two icons; on_registered shows it again
      // if the watcher refuses.
      self->show_xembed(false);
      // A new watcher (a restarted panel, say) knows nothing of us yet.
      self->update_registration();
    } catch (...) {
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    try {
      auto* self = static_cast<TrayIcon*>(data);
      self->watcher_present_ = false;
      // The name stays owned and the watch goes on, so a watcher that comes back takes over from
      // the XEmbed icon again.
      self->show_xembed(true);
    } catch (...) {
    }
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data) {
    try {
      auto* self = static_cast<TrayIcon*>(data);
      // Answered before the click is passed on, so the host does not wait for the application's
      // handler and an exception there cannot leave the call without a reply. No method declares a
      // result, hence the null.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Activate is the primary (left) click. The host shows the exported menu for a
      // context click by itself; secondary (middle) clicks and scrolling do nothing.
      if (g_strcmp0(method, "Activate") == 0 && !self->definition_.menu_on_left_click) {
        // The host reports a finished click, so a single Released is sent and no Pressed before
        // it; the XEmbed path does the same.
        self->dispatch_click(TrayClick{MouseButton::Left, ButtonState::Released});
      }
    } catch (...) {
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer data) {
    try {
      return static_cast<TrayIcon*>(data)->property(name, error);
    } catch (...) {
      // GDBus needs either a value or an error, so a null return must come with the error set.
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "internal error");
      return nullptr;
    }
  }

  // Without the icon the result is an empty array, which still has the type that the overlay,
  // attention and tooltip fields require.
  GVariant* pixmaps(bool with_icon) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (with_icon) {
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image_.argb.data(), image_.argb.size(), 1);
      // "@ay" takes the finished byte array as it is and consumes its floating reference, so
      // nothing is left to free. The array holds a copy of the icon's bytes.
      g_variant_builder_add(&builder, "(ii@ay)", image_.width, image_.height, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const gchar* name, GError** error) const {
    const std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id" || n == "Title") return g_variant_new_string("quorvel");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(true);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(false);
    if (n == "IconName") return g_variant_new_string(themed_icon_name().c_str());
    if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (n == "ToolTip") {
      // The first line is the tooltip's title, the others its text.
      const std::string& text = definition_.tooltip;
      // "Quota\n3 of 5 used" gives the title "Quota" and the text "3 of 5 used". Without a line
      // break, substr takes the whole text as the title and the body stays empty. Only the first
      // break splits; later ones remain in the body.
      const auto cut = text.find('\n');
      const std::string title = text.substr(0, cut);
      const std::string body = cut == std::string::npos ? std::string() : text.substr(cut + 1);
      return g_variant_new("(s@a(iiay)ss)", themed_icon_name().c_str(), pixmaps(false),
                           title.c_str(), body.c_str());
    }
    // Tells the host to open the menu on a left click. on_method_call ignores Activate under the
    // same setting, so one click cannot do both.
    if (n == "ItemIsMenu") return g_variant_new_boolean(definition_.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(menu_path_.c_str());
    // Reached only if the XML declares a property that has no branch above.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // The icon's name where the icon theme holds it (installed), so themes can swap it; empty
  // otherwise, and hosts draw the pixmap.
  std::string themed_icon_name() const {
    // The default icon theme belongs to a screen, so without one there is nothing to ask.
    if (definition_.icon_name.empty() || gdk_screen_get_default() == nullptr) return {};
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr || !gtk_icon_theme_has_icon(theme, definition_.icon_name.c_str()))
      return {};
    return definition_.icon_name;
  }

  // The XEmbed icon, made on first need; only where a display exists.
  void show_xembed(bool visible) {
    if (!status_icon_) {
      // Hiding an icon that was never made does nothing, so a desktop with a watcher from the
      // start never creates one.
      if (!visible || gdk_display_get_default() == nullptr) return;
      // Chosen once, when the icon is made; later calls only switch its visibility.
      const std::string themed = themed_icon_name();
      status_icon_.reset(themed.empty() ? gtk_status_icon_new_from_pixbuf(image_.pixbuf.get())
                                        : gtk_status_icon_new_from_icon_name(themed.c_str()));
      gtk_status_icon_set_tooltip_text(status_icon_.get(), definition_.tooltip.c_str());
      gtk_status_icon_set_title(status_icon_.get(), "quorvel");
      gtk_status_icon_set_name(status_icon_.get(), "quorvel");
      g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(&TrayIcon::on_xembed_activate),
                       this);
      g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(&TrayIcon::on_xembed_popup),
                       this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), visible);
  }

  GtkWidget* menu() {
    if (menu_) return menu_.get();
    // Built when first opened, from the same NativeItem objects the D-Bus menu uses. Later changes
    // of text or state reach these widgets through the items, so the menu is never rebuilt.
    menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : items_)
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item->widget());
    return menu_.get();
  }

  void popup(guint button, guint32 time) {
    // The position function places the menu at the status icon, which it gets as its data. That
    // icon exists here, because only its own signals lead to this method.
    gtk_menu_popup(GTK_MENU(menu()), nullptr, nullptr, gtk_status_icon_position_menu,
                   status_icon_.get(), button, time);
  }

  static void on_xembed_activate(GtkStatusIcon*, gpointer data) {
    try {
      auto* self = static_cast<TrayIcon*>(data);
      if (self->definition_.menu_on_left_click) {
        // "activate" does not say which button was used, so the left one is given, with the time
        // of the event being handled.
        self->popup(1, gtk_get_current_event_time());
      } else {
        self->dispatch_click(TrayClick{MouseButton::Left, ButtonState::Released});
      }
    } catch (...) {
    }
  }

  static void on_xembed_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    try {
      static_cast<TrayIcon*>(data)->popup(button, time);
    } catch (...) {
    }
  }

  void dispatch_click(const TrayClick& click) {
    // The application may leave either callback unset; the click is then dropped.
    if (definition_.on_click) definition_.on_click(click);
  }

  void dispatch_menu_item(const std::string& id) {
    if (definition_.on_menu_item) definition_.on_menu_item(id);
  }

  TrayIconSpec definition_;
  IconImage image_;
  std::vector<std::shared_ptr<NativeItem>> items_;
  std::string bus_name_;
  std::string menu_path_;
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<GtkWidget> menu_;
  // For this id and the two below, 0 means not registered; the destructor undoes only what was set
  // up.
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
};

// Checks what the application passes in and owns the icons. Making items and icons is refused off
// the main-loop thread, while the tooltip can be set from any thread because it is posted.
class GtkTrayService final : public shell::TrayService {
 public:
  Result<std::shared_ptr<shell::MenuItem>> create_menu_item(
      const MenuItemSpec& definition) override {
    if (!on_main_thread()) return fail("menu items are made on the main-loop thread");
    // Clicks are reported by identifier alone, so an item without one could not be told apart.
    // Separators are never clicked.
    if (definition.kind != MenuItemKind::Separator && definition.id.empty()) {
      return fail("a menu item needs an identifier");
    }
    return std::make_shared<TrayMenuItem>(std::make_shared<NativeItem>(definition));
  }

  Status create_tray_icon(TrayIconSpec definition,
                          std::vector<std::shared_ptr<shell::MenuItem>> menu) override {
    if (!on_main_thread()) return fail("the tray icon is made on the main-loop thread");
    std::vector<std::shared_ptr<NativeItem>> items;
    for (const auto& item : menu) {
      // A null handle ends up here as well, since the cast of a null pointer gives null.
      auto* ours = dynamic_cast<TrayMenuItem*>(item.get());
      if (ours == nullptr) return fail("menu item was not made by this tray service");
      if (ours->native()->in_menu) return fail("menu item \"" + item->id() + "\" is already shown");
      items.push_back(ours->native());
    }
    // Checks and decoding come before the icon is made. A failure up to here leaves the items
    // unmarked and the serial unused, so the call can be repeated with the same items.
    auto image = decode_icon(definition.icon_png);
    if (!image) return std::unexpected(image.error());
    // Held by pointer because D-Bus and GTK callbacks keep the icon's address, which must not
    // change when the list grows. The serial is raised first, so the first icon has number 1.
    icons_->push_back(std::make_unique<TrayIcon>(std::move(definition), std::move(*image),
                                                 std::move(items), ++serial_));
    icons_->back()->start();
    return {};
  }

  Status set_tray_tooltip(std::string_view tooltip) override {
    run_on_main([weak = std::weak_ptr<Icons>(icons_), text = std::string(tooltip)] {
      auto icons = weak.lock();
      if (!icons) return;
      for (const auto& icon : *icons) icon->set_tooltip(text);
    });
    return {};
  }

 private:
  using Icons = std::vector<std::unique_ptr<TrayIcon>>;
  // Shared with tasks posted from other threads, which find it gone once the service is.
  std::shared_ptr<Icons> icons_ = std::make_shared<Icons>();
  int serial_ = 0;
};

}  // namespace

std::unique_ptr<shell::TrayService> make_tray_service() {
  // Must run on the thread that drives the main loop, and before other threads use the tray: all
  // thread checks compare with the id stored here.
  main_thread_id = std::this_thread::get_id();
  return std::make_unique<GtkTrayService>();
}

}  // namespace quorvel::gtk
