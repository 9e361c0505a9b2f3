/*
 * Publishes the tray icon as an object on the session bus and keeps it registered with the
 * desktop's StatusNotifierWatcher. start() exports the object and its menu, then asks for a bus
 * name and looks for the watcher; those two answers come from the main loop in either order, and
 * the registration goes out once both are in. From then on the host pulls icon, tooltip and menu
 * path through the property getter and sends clicks as method calls. The GLib callbacks carry a
 * raw pointer to the item, so the destructor has to undo each subscription.
 */
#include "platform/gtk/tray_status_notifier_gtk.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace quorvel::gtk::tray {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_object_path = "/StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* menu_object_path = "/MenuBar";

// The types given here must match the values property() builds: ToolTip, for instance, has to be a
// (sa(iiay)ss) tuple. A new property needs an entry here and a branch there.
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

}  // namespace

// Only prepares the names and the menu tree; nothing reaches the bus before start(). The items are
// used here alone, to hang their D-Bus halves under one root.
StatusNotifierItem::StatusNotifierItem(const shell::TrayIconSpec& definition,
                                       const IconImage& image,
                                       const std::vector<std::shared_ptr<NativeItem>>& items,
                                       int serial, std::function<void()> on_activate,
                                       std::function<void(TrayHost)> on_host)
    : definition_(definition),
      image_(image),
      on_activate_(std::move(on_activate)),
      on_host_(std::move(on_host)) {
  // The process id keeps names apart between processes and the serial between items of one
  // process: process 4242 with serial 2 asks for org.kde.StatusNotifierItem-4242-2.
  bus_name_ = std::string("org.kde.StatusNotifierItem-") + std::to_string(::getpid()) + "-" +
              std::to_string(serial);
  // Serial 1 gets the plain /MenuBar, serial 2 gets /MenuBar2. The Menu property hands out this
  // same string, so the host looks where the menu server listens.
  menu_path_ = serial == 1 ? std::string(menu_object_path)
                           : std::string(menu_object_path) + std::to_string(serial);
  root_.reset(dbusmenu_menuitem_new());
  for (const auto& item : items) dbusmenu_menuitem_child_append(root_.get(), item->dbus());
}

// An id of 0 means the step was not reached or failed, so an item that was never started can be
// destroyed too. Cancelling does not wait: a pending registration call still completes later,
// after this object is gone, and on_registered() relies on the cancelled error to leave the
// pointer alone.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (registration_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
}

// Until the object is exported there is nobody to tell. The signal carries no text, and property()
// reads definition_ afresh when the host asks, so the new text must be in place before this call.
void StatusNotifierItem::tooltip_changed() {
  if (bus_ && registration_id_ != 0) {
    (void)g_dbus_connection_emit_signal(bus_.get(), nullptr, item_object_path, item_interface,
                                        "NewToolTip", nullptr, nullptr);
  }
}

// Exporting comes first so that a peer which sees the bus name finds the object behind it. On
// failure on_host_ runs inside this call, before start() returns; later changes arrive from the
// main loop.
void StatusNotifierItem::start() {
  GError* raw_error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  const ErrorPtr error(raw_error);
  if (!bus_ || !export_item()) {
    // No session bus: the XEmbed tray is the only place left.
    on_host_(TrayHost::Absent);
    return;
  }
  cancellable_.reset(g_cancellable_new());
  owner_id_ = g_bus_own_name_on_connection(
      bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusNotifierItem::on_name_acquired, nullptr, this, nullptr);
  // GLib calls one of the two handlers after this in any case, so on_host_ gets a first answer
  // even where no watcher is running.
  watch_id_ =
      g_bus_watch_name_on_connection(bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &StatusNotifierItem::on_watcher_appeared,
                                     &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

// Needs bus_ to be set. The menu server is made only after the object is registered, so a failure
// leaves no menu on the bus.
bool StatusNotifierItem::export_item() {
  GError* raw_error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, &raw_error);
  ErrorPtr error(raw_error);
  if (node == nullptr) return false;
  // The empty third slot is the property setter: the introspection declares each property as read
  // only.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  raw_error = nullptr;
  registration_id_ = g_dbus_connection_register_object(
      bus_.get(), item_object_path, g_dbus_node_info_lookup_interface(node, item_interface),
      &vtable, this, nullptr, &raw_error);
  error.reset(raw_error);
  // The registration holds its own reference to the interface description, so the parsed node can
  // be released before the result is checked, on both paths.
  g_dbus_node_info_unref(node);
  if (registration_id_ == 0) return false;
  server_.reset(dbusmenu_server_new(menu_path_.c_str()));
  dbusmenu_server_set_root(server_.get(), root_.get());
  return true;
}

// Called by both the name and the watcher callback; whichever comes second gets past the guard and
// sends the call. The name must be owned first because it is what the watcher is given to find the
// item by. When the watcher restarts, the name is still held and the call goes out at once.
void StatusNotifierItem::update_registration() {
  if (!name_acquired_ || !watcher_present_) return;
  g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, "org.kde.StatusNotifierWatcher",
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         &StatusNotifierItem::on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw_error = nullptr;
  const VariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  const ErrorPtr error(raw_error);
  // Cancellation comes from the destructor, so in that case data points to a destroyed item and
  // must not be touched. Keep this return ahead of the cast below.
  if (reply || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // The watcher refused us: keep the user's way in through the XEmbed tray.
  guarded_void([&] { static_cast<StatusNotifierItem*>(data)->on_host_(TrayHost::Absent); });
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  guarded_void([&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->name_acquired_ = true;
    self->update_registration();
  });
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                             gpointer data) {
  guarded_void([&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->watcher_present_ = true;
    // Presence is reported before the watcher has answered the registration; a refusal follows as
    // Absent from on_registered(). The listener must therefore cope with Present followed shortly
    // by Absent.
    self->on_host_(TrayHost::Present);
    // A new watcher (a restarted panel, say) knows nothing of us yet.
    self->update_registration();
  });
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  guarded_void([&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Clearing the flag stops registration calls to a watcher that is gone. The bus name stays
    // owned, ready for the next one.
    self->watcher_present_ = false;
    self->on_host_(TrayHost::Absent);
  });
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant*,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  guarded_void([&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Each method gets the same empty reply, ignored ones included, and gets it before any action,
    // so the host does not wait for on_activate_ to finish.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate is the primary (left) click. The host shows the exported menu for a
    // context click by itself; secondary (middle) clicks and scrolling do nothing.
    if (g_strcmp0(method, "Activate") == 0 && !self->definition_.menu_on_left_click)
      self->on_activate_();
  });
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* name, GError** error,
                                              gpointer data) {
  GVariant* value = guarded<GVariant*>(
      nullptr, [&] { return static_cast<StatusNotifierItem*>(data)->property(name, error); });
  // GDBus needs an error whenever the getter returns null. property() sets one for an unknown
  // name; this covers a null that came without one, such as the fallback value passed to
  // guarded().
  if (value == nullptr && error != nullptr && *error == nullptr)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "internal error");
  return value;
}

// Builds a list with one picture or none. The type is spelled out because an empty array has no
// element to infer it from.
GVariant* StatusNotifierItem::pixmaps(bool with_icon) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (with_icon) {
    // The bytes are copied into the variant, so the reply does not depend on image_ afterwards.
    // The element size of 1 makes argb.size() a byte count.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image_.argb.data(), image_.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image_.width, image_.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* StatusNotifierItem::property(const gchar* name, GError** error) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id" || n == "Title") return g_variant_new_string("quorvel");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(true);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(false);
  if (n == "IconName") return g_variant_new_string(themed_icon_name(definition_).c_str());
  if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    // The first line is the tooltip's title, the others its text.
    const std::string& text = definition_.tooltip;
    // "Sync\n3 files\n1 error" gives the title "Sync" and the body "3 files\n1 error". Without a
    // line break the whole text is the title, and the check for npos matters: npos + 1 wraps to 0
    // and would repeat the full text as the body.
    const auto cut = text.find('\n');
    const std::string title = text.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    return g_variant_new("(s@a(iiay)ss)", themed_icon_name(definition_).c_str(), pixmaps(false),
                         title.c_str(), body.c_str());
  }
  // The counterpart of the test in on_method_call(): true tells the host to open the menu on the
  // primary click, and an Activate that arrives all the same is ignored.
  if (n == "ItemIsMenu") return g_variant_new_boolean(definition_.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(menu_path_.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace quorvel::gtk::tray
