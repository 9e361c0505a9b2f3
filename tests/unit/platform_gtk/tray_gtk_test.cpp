// The tray service as a StatusNotifierItem host sees it: on a private D-Bus session bus
// with a StatusNotifierWatcher of the test's own, driven through the same calls a panel
// makes (GetLayout, Event, Activate, property reads).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_gtk/private_session_bus.h"
#include "platform/gtk/tray_gtk.h"

namespace quorvel::gtk {
namespace {

using shell::ButtonState;
using shell::MenuItemKind;
using shell::MenuItemSpec;
using shell::MouseButton;
using shell::TrayClick;
using testing::ConnectionPtr;
using testing::new_connection;
using testing::run_until;

// Plays both the panel and the watcher against the real tray service over D-Bus and compares what
// comes back on the bus with what was put in. The fixture owns a client connection, a fake watcher
// on a connection of its own, and the service with one item per entry of tray_menu. show_icon must
// run before the helpers that address the item, because it learns the bus name from the
// registration and the menu path from the Menu property. Requests and answers pass through the
// main context of the test thread, so each wait turns that context. The service's callbacks append
// to lists in the fixture, which the tests then compare.
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// An asynchronous call, waited for while the main context runs (the service under
// test answers from this very thread).
std::optional<VariantPtr> call(GDBusConnection* connection, const std::string& name,
                               const std::string& path, const char* interface, const char* method,
                               GVariant* parameters, std::string* error_text = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  g_dbus_connection_call(
      connection, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        // A failed call gives a null reply and sets the error, so exactly one of the two is filled
        // in.
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  if (!run_until([&] { return outcome.done; })) {
    ADD_FAILURE() << method << " got no answer";
    return std::nullopt;
  }
  // Written on success too, where it becomes an empty string.
  if (error_text) *error_text = outcome.error;
  // An error answer is left to the caller to judge and does not fail the test by itself, so
  // helpers can retry. Only a call with no answer is reported above.
  if (!outcome.reply) return std::nullopt;
  // The finished call hands over its reference, which the smart pointer now releases.
  return VariantPtr(outcome.reply);
}

// A StatusNotifierWatcher that records each registration.
class FakeWatcher {
 public:
  FakeWatcher() : connection_(new_connection()) {
    static const char* xml = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // GLib takes plain function pointers, so the handler captures nothing and finds its watcher
    // through the data pointer given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          // The & borrows the string from the parameters instead of copying it. The Registration
          // pushed next makes its own copy, which outlives the call.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeWatcher*>(data)->registrations.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is exported before the name is taken, so whoever sees the name appear can call
    // the object at once.
    g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(node);
    own();
  }
  ~FakeWatcher() { disown(); }

  void own() {
    // Reset because a test may take the name a second time, and a flag left from the first time
    // would end the wait below too early.
    acquired_ = false;
    owner_id_ = g_bus_own_name_on_connection(
        connection_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeWatcher*>(data)->acquired_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(run_until([&] { return acquired_; }));
  }

  // Gives up only the bus name. The exported object and the recorded registrations stay, so a test
  // can count registrations across a restart of the watcher. Clearing the id lets the destructor
  // call this again without harm.
  void disown() {
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    owner_id_ = 0;
  }

  struct Registration {
    // The caller's unique bus name, as opposed to the service string it passed as argument.
    std::string sender;
    std::string service;
  };
  std::vector<Registration> registrations;

 private:
  ConnectionPtr connection_;
  guint owner_id_ = 0;
  bool acquired_ = false;
};

// A tiny PNG with known pixels: opaque red, half-transparent green.
std::vector<std::uint8_t> two_pixel_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const guint8 data[8] = {0xff, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0x80};
  // The image is a single row of two four-byte pixels, so a flat copy of eight bytes fills it and
  // row padding plays no part.
  std::copy(std::begin(data), std::end(data), pixels);
  gchar* buffer = nullptr;
  gsize size = 0;
  // PNG is lossless and keeps the alpha channel, so the service decodes exactly these bytes again.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

// One menu entry as a host would understand it. The defaults stand for properties the reply leaves
// out: a missing "enabled" means enabled, and a toggle_state of -1 means that no state was sent.
struct LayoutEntry {
  int dbus_id = 0;
  std::string type;  // "separator" or "standard"
  std::string label;
  bool enabled = true;
  std::string toggle_type;
  int toggle_state = -1;
};

// Flattens a GetLayout reply into the root's direct children, in menu order. The reply holds a
// revision and the root node, and a node is an id, a property dictionary and an array of child
// nodes. Deeper levels are not followed.
std::vector<LayoutEntry> read_layout(GVariant* reply) {
  std::vector<LayoutEntry> entries;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant, so it takes two steps to reach the node. Both return new
    // references, released at the end of the loop body.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    LayoutEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.dbus_id, &properties, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const gchar* text = nullptr;
    entry.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
    // The text is borrowed from the property dictionary, so it has to be copied into the entry
    // before the dictionary is released.
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    // GLib writes a gboolean, which is as wide as an int, so the lookup cannot write straight into
    // the entry's bool.
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) entry.enabled = enabled;
    if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) entry.toggle_type = text;
    g_variant_dict_lookup(&dict, "toggle-state", "i", &entry.toggle_state);
    g_variant_dict_clear(&dict);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
    entries.push_back(entry);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

// The tests address these entries by position, so inserting or moving one means changing the
// indices there: 1 is a separator, 5 the check item that starts out checked, and 6 the disabled
// item whose text holds a literal underscore.
const std::vector<MenuItemSpec> tray_menu = {
    {MenuItemKind::Item, "open", "Open quorvel", true, false},
    {MenuItemKind::Separator, "", "", true, false},
    {MenuItemKind::Item, "quick", "Create a request", true, false},
    {MenuItemKind::Item, "add-task", "Add a task", true, false},
    {MenuItemKind::Separator, "", "", true, false},
    {MenuItemKind::Check, "launch-at-login", "Open at Login", true, true},
    {MenuItemKind::Item, "tray-check-update", "Check for_Updates", false, false},
    {MenuItemKind::Separator, "", "", true, false},
    {MenuItemKind::Item, "quit", "Quit", true, false},
};

class TrayOverDbus : public ::testing::Test {
 protected:
  // The watcher owns its name before the service exists, so the first icon finds a host to
  // register with. Items are created in menu order, which keeps items_[i] in step with
  // tray_menu[i].
  void SetUp() override {
    client_ = new_connection();
    watcher_ = std::make_unique<FakeWatcher>();
    service_ = make_tray_service();
    for (const auto& definition : tray_menu) {
      auto item = service_->create_menu_item(definition);
      ASSERT_TRUE(item.has_value()) << item.error().message;
      items_.push_back(*item);
    }
  }

  // Releases things in the reverse of their creation: the item handles, then the service, and the
  // watcher last, so the watcher's name is still on the bus while the service goes away.
  void TearDown() override {
    items_.clear();
    service_.reset();
    watcher_.reset();
    // Let queued releases and unexports run before the next test.
    run_until([] { return !g_main_context_pending(nullptr); });
  }

  // Builds a fresh spec on each call. The image bytes and the lists its callbacks fill belong to
  // the fixture, so they are still there when TearDown destroys the service. The icon name matches
  // no installed icon, which makes the service rely on the PNG.
  shell::TrayIconSpec icon_spec() {
    shell::TrayIconSpec definition;
    definition.icon_name = "com.quorvel.desktop-not-installed";
    definition.icon_png = png_;
    definition.tooltip = "quorvel";
    definition.on_menu_item = [this](std::string_view id) { menu_events_.emplace_back(id); };
    definition.on_click = [this](const TrayClick& click) { clicks_.push_back(click); };
    return definition;
  }

  // Creates the icon and waits until it has registered with the watcher.
  void show_icon() {
    ASSERT_TRUE(service_->create_tray_icon(icon_spec(), items_).has_value());
    ASSERT_TRUE(run_until([&] { return !watcher_->registrations.empty(); }));
    // The item is addressed by the name it registered with, just as a panel would do it.
    item_name_ = watcher_->registrations.back().service;
    auto menu = property("Menu");
    ASSERT_TRUE(menu.has_value());
    // Copied into a string of the fixture, because the variant that owns the text is released when
    // this function returns.
    menu_path_ = g_variant_get_string(menu->get(), nullptr);
  }

  // Reads one property through the standard Properties interface and unwraps the variant around
  // it, so callers see the value's own type. A refused read gives nullopt.
  std::optional<VariantPtr> property(const char* name) {
    auto reply =
        call(client_.get(), item_name_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
             "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return VariantPtr(value);
  }

  std::vector<LayoutEntry> layout() {
    // The menu server exports itself once the bus connection is ready; retry until then.
    std::optional<VariantPtr> reply;
    run_until([&] {
      // Passing a string here takes the error text of an attempt that came too early. The attempt
      // counts as not ready and the next turn asks again.
      std::string error;
      reply = call(client_.get(), item_name_, menu_path_, "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
      return reply.has_value();
    });
    if (!reply) {
      ADD_FAILURE() << "GetLayout failed";
      return {};
    }
    return read_layout(reply->get());
  }

  // Sends the event a host sends when an entry is chosen. The answer shows that the menu server
  // took the event. What the service reports from it is waited for separately, in menu_events_.
  void send_click(int dbus_id) {
    ASSERT_TRUE(call(client_.get(), item_name_, menu_path_, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", dbus_id, "clicked", g_variant_new_string(""), 0u))
                    .has_value());
  }

  void call_item(const char* method, GVariant* parameters) {
    ASSERT_TRUE(call(client_.get(), item_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                     method, parameters)
                    .has_value());
  }

  std::vector<std::uint8_t> png_ = two_pixel_png();
  ConnectionPtr client_;
  std::unique_ptr<FakeWatcher> watcher_;
  std::unique_ptr<shell::TrayService> service_;
  // Handles to the same items the exported menu shows, so calling a setter on one changes what
  // layout() reads back.
  std::vector<std::shared_ptr<shell::MenuItem>> items_;
  std::vector<std::string> menu_events_;
  std::vector<TrayClick> clicks_;
  std::string item_name_;
  std::string menu_path_;
};

TEST_F(TrayOverDbus, RegistersAndExportsTheItemProperties) {
  show_icon();
  // Finding the prefix at position 0 makes this a "starts with" test. The name has to carry this
  // process's id, while the part after the last dash is left open.
  EXPECT_EQ(item_name_.rfind("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-", 0),
            0u)
      << item_name_;
  auto text = [&](const char* name) {
    auto value = property(name);
    return value ? std::string(g_variant_get_string(value->get(), nullptr)) : "<missing>";
  };
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Id"), "quorvel");
  EXPECT_EQ(text("Title"), "quorvel");
  EXPECT_EQ(text("Status"), "Active");
  auto is_menu = property("ItemIsMenu");
  ASSERT_TRUE(is_menu.has_value());
  EXPECT_FALSE(g_variant_get_boolean(is_menu->get()));

  auto tooltip = property("ToolTip");
  ASSERT_TRUE(tooltip.has_value());
  const gchar *icon = nullptr, *title = nullptr, *body = nullptr;
  // The fields are icon name, pixmaps, title and text. The null skips the pixmaps, and the
  // borrowed strings stay valid as long as tooltip is held.
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", &icon, nullptr, &title, &body);
  EXPECT_STREQ(title, "quorvel");
  EXPECT_STREQ(icon, "");

  // ARGB32 in network byte order, row by row.
  auto pixmap = property("IconPixmap");
  ASSERT_TRUE(pixmap.has_value());
  ASSERT_EQ(g_variant_n_children(pixmap->get()), 1u);
  GVariant* first = g_variant_get_child_value(pixmap->get(), 0);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get(first, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // The alpha byte moves from last to first: red ff 00 00 ff becomes ff ff 00 00, and
  // half-transparent green 00 ff 00 80 becomes 80 00 ff 00. The colour values are not scaled by
  // alpha.
  EXPECT_EQ(std::vector<guint8>(data, data + size),
            (std::vector<guint8>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0xff, 0x00}));
  g_variant_unref(bytes);
  g_variant_unref(first);
}

TEST_F(TrayOverDbus, MenuLayoutKeepsOrderKindsTextsAndStates) {
  show_icon();
  const auto entries = layout();
  // Has to stop the test on a mismatch, because the code below indexes both lists with the same
  // positions.
  ASSERT_EQ(entries.size(), tray_menu.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const MenuItemSpec& definition = tray_menu[i];
    // A separator has no text, state or check mark to compare, so only its type counts.
    if (definition.kind == MenuItemKind::Separator) {
      EXPECT_EQ(entries[i].type, "separator");
      continue;
    }
    EXPECT_EQ(entries[i].type, "standard");
    EXPECT_EQ(entries[i].enabled, definition.enabled);
    EXPECT_EQ(entries[i].toggle_type, definition.kind == MenuItemKind::Check ? "checkmark" : "");
    if (definition.kind == MenuItemKind::Check) {
      EXPECT_EQ(entries[i].toggle_state, definition.checked ? 1 : 0);
    }
  }
  EXPECT_EQ(entries[0].label, "Open quorvel");
  EXPECT_EQ(entries[5].label, "Open at Login");
  // A literal underscore is doubled so that hosts do not take it for a mnemonic.
  EXPECT_EQ(entries[6].label, "Check for__Updates");
}

TEST_F(TrayOverDbus, ClicksReportIdentifiersWithoutFlippingTheCheckMark) {
  show_icon();
  auto entries = layout();
  ASSERT_EQ(entries.size(), tray_menu.size());
  // A separator and a disabled item report nothing; the check item keeps its mark.
  for (const std::size_t position : {1u, 6u, 0u, 5u, 8u, 3u}) send_click(entries[position].dbus_id);
  // Six clicks were sent and four reports are expected. The separator and the disabled item were
  // clicked first, so a report from either would stand at the front of the list and break the
  // comparison.
  ASSERT_TRUE(run_until([&] { return menu_events_.size() >= 4; }));
  EXPECT_EQ(menu_events_,
            (std::vector<std::string>{"open", "launch-at-login", "quit", "add-task"}));
  // Read again from the service, to show that the click reported the identifier but left the mark
  // as the application had set it.
  entries = layout();
  EXPECT_EQ(entries[5].toggle_state, 1);
  // Choosing a menu entry must not count as a click on the icon as well.
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(TrayOverDbus, OnlyActivateCountsAsALeftClick) {
  show_icon();
  call_item("SecondaryActivate", g_variant_new("(ii)", 10, 10));
  call_item("ContextMenu", g_variant_new("(ii)", 10, 10));
  call_item("Scroll", g_variant_new("(is)", 120, "vertical"));
  EXPECT_TRUE(clicks_.empty());
  call_item("Activate", g_variant_new("(ii)", 10, 10));
  // There is no wait here: the click has to have been reported by the time Activate is answered.
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].button, MouseButton::Left);
  // Activate is a single call for the whole click, so one event is reported, and it carries the
  // released state.
  EXPECT_EQ(clicks_[0].state, ButtonState::Released);
  EXPECT_TRUE(menu_events_.empty());
}

TEST_F(TrayOverDbus, SettersFromAnotherThreadReachTheExportedMenu) {
  show_icon();
  ASSERT_EQ(layout().size(), tray_menu.size());
  std::thread worker([&] {
    EXPECT_TRUE(items_[6]->set_text("Restart to update").has_value());
    EXPECT_TRUE(items_[6]->set_enabled(true).has_value());
    EXPECT_TRUE(items_[5]->set_checked(false).has_value());
    EXPECT_TRUE(items_[0]->set_enabled(false).has_value());
  });
  // The loop stands still while this thread waits, so a setter that waited for the loop thread
  // would deadlock here. The setters have to return before their change is visible on the bus.
  worker.join();
  std::vector<LayoutEntry> entries;
  ASSERT_TRUE(run_until([&] {
    entries = layout();
    // Item 0 is changed last by the worker, so the test waits for it and then expects the earlier
    // changes to be in place too. The size is compared first because layout() returns an empty
    // list on failure.
    return entries.size() == tray_menu.size() && entries[0].enabled == false;
  }));
  EXPECT_EQ(entries[6].label, "Restart to update");
  EXPECT_TRUE(entries[6].enabled);
  EXPECT_EQ(entries[5].toggle_state, 0);
  EXPECT_FALSE(entries[0].enabled);
}

// A new tooltip from another thread (the update threads) is announced with NewToolTip, and
// hosts reading the property again get its first line as title and the rest as text.
TEST_F(TrayOverDbus, TooltipFromAnotherThreadIsAnnouncedAndReadAgain) {
  show_icon();
  int announced = 0;
  // Subscribed before the worker starts, so the signal cannot pass unheard.
  const guint subscription = g_dbus_connection_signal_subscribe(
      client_.get(), item_name_.c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
      "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) { ++*static_cast<int*>(data); },
      &announced, nullptr);
  std::thread worker([&] {
    EXPECT_TRUE(
        service_->set_tray_tooltip("quorvel\nUpdate ready (2.4.0)\nThe shortcut is unavailable")
            .has_value());
  });
  worker.join();
  EXPECT_TRUE(run_until([&] { return announced > 0; }));
  // The handler writes through a pointer to a local variable, so it is removed while that variable
  // still exists.
  g_dbus_connection_signal_unsubscribe(client_.get(), subscription);
  auto tooltip = property("ToolTip");
  ASSERT_TRUE(tooltip.has_value());
  const gchar *icon = nullptr, *title = nullptr, *body = nullptr;
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", &icon, nullptr, &title, &body);
  EXPECT_STREQ(title, "quorvel");
  // The split is at the first line break only: "quorvel" becomes the title, and the remaining two
  // lines keep the break between them.
  EXPECT_STREQ(body, "Update ready (2.4.0)\nThe shortcut is unavailable");
  // A name with no installed icon behind it: the pixmap alone.
  auto name = property("IconName");
  ASSERT_TRUE(name.has_value());
  EXPECT_STREQ(g_variant_get_string(name->get(), nullptr), "");
}

TEST_F(TrayOverDbus, SettersRejectWhatTheItemKindDoesNotHave) {
  // No icon has been created in this test, so the setters have to answer from the item's kind
  // alone: an ordinary item has no check mark, and a separator has neither text nor an enabled
  // state.
  EXPECT_FALSE(items_[0]->set_checked(true).has_value());
  EXPECT_FALSE(items_[1]->set_text("x").has_value());
  EXPECT_FALSE(items_[1]->set_enabled(false).has_value());
  EXPECT_TRUE(items_[5]->set_checked(false).has_value());
  EXPECT_EQ(items_[5]->id(), "launch-at-login");
}

TEST_F(TrayOverDbus, RegistersAgainWhenTheWatcherComesBack) {
  show_icon();
  ASSERT_EQ(watcher_->registrations.size(), 1u);
  watcher_->disown();
  // Wait until the name is gone from the bus before taking it again.
  ASSERT_TRUE(run_until([&] {
    auto reply =
        call(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    // Starts out as true so that a failed query counts as "still owned" and the loop asks again.
    gboolean has = TRUE;
    if (reply) g_variant_get(reply->get(), "(b)", &has);
    return !has;
  }));
  watcher_->own();
  // Two is the first registration plus one new one. The list kept the first because disown() does
  // not clear it.
  ASSERT_TRUE(run_until([&] { return watcher_->registrations.size() == 2; }));
  // The item comes back under the same bus name, so addresses learned earlier still work.
  EXPECT_EQ(watcher_->registrations[1].service, item_name_);
}

TEST_F(TrayOverDbus, WithoutAWatcherTheIconStillComesUpAndRegistersLater) {
  // No watcher and, in unit tests, no display for an XEmbed tray: nothing to show the
  // icon in, yet creating it succeeds and the item answers as soon as a panel appears.
  watcher_->disown();
  ASSERT_TRUE(run_until([&] {
    auto reply =
        call(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    gboolean has = TRUE;
    if (reply) g_variant_get(reply->get(), "(b)", &has);
    return !has;
  }));
  ASSERT_TRUE(service_->create_tray_icon(icon_spec(), items_).has_value());
  watcher_->own();
  ASSERT_TRUE(run_until([&] { return !watcher_->registrations.empty(); }));
  item_name_ = watcher_->registrations.back().service;
  // Set by hand instead of being read from the Menu property as in show_icon, so this test also
  // fixes the path at which the menu is exported.
  menu_path_ = "/MenuBar";
  EXPECT_EQ(layout().size(), tray_menu.size());
}

TEST_F(TrayOverDbus, RefusesBrokenIconsAndItemsShownTwice) {
  shell::TrayIconSpec broken = icon_spec();
  const std::vector<std::uint8_t> not_png = {1, 2, 3, 4};
  // Four bytes are too short even for the PNG signature, so decoding has to fail.
  broken.icon_png = not_png;
  auto result = service_->create_tray_icon(std::move(broken), items_);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("icon"), std::string::npos) << result.error().message;

  // The refused call above was given these same items. That they are accepted now shows that a
  // failed creation does not leave them tied to an icon.
  ASSERT_TRUE(service_->create_tray_icon(icon_spec(), items_).has_value());
  // Item 0 already sits in the first icon's menu, so a second icon that lists it is refused.
  EXPECT_FALSE(service_->create_tray_icon(icon_spec(), {items_[0]}).has_value());
}

}  // namespace
}  // namespace quorvel::gtk
