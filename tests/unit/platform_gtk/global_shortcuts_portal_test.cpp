// The GlobalShortcuts portal client against a portal frontend of the test's own on the private
// session bus: interface versions 1 and 2, with and without the host Registry, the desktop's
// answers (0 bound, 1 cancelled, 2 refused), shortcuts bound in part, changed later, and
// activations with and without a token.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/catalog.h"
#include "platform_gtk/private_session_bus.h"
#include "platform/gtk/global_shortcuts_portal_gtk.h"
#include "support/app_test_support.h"

namespace quorvel::gtk {
namespace {

// Drives the portal client over a real bus and checks what it asks for and what it reports.
// FakeFrontend owns the portal's name and answers as its FrontendScript says; ClientUnderTest
// registers two shortcuts and records states and events by shortcut id. A portal call ends up in
// on_method, which returns a request path and then sends the outcome as a Response signal on that
// path. Later signals are sent by the tests through activate and change_shortcuts. Results arrive
// asynchronously, so a test has to wait with run_until or answered before it checks them.
constexpr shell::Shortcut kAddTask{true, true, shell::ShortcutKey::Space};
constexpr shell::Shortcut kPreview{true, true, shell::ShortcutKey::Y};

// The two shortcuts as the application describes them, in `language`.
std::vector<shell::ShortcutDescription> described(Language language) {
  // The order counts: tests take add-task as entry 0 and task-preview as entry 1. The last string
  // is the command that error texts must offer as a way out.
  return {
      {"add-task", kAddTask, std::string(text_in(language, MessageKey::AddTaskShortcutDescription)),
       "quorvel-desktop --toggle-capture"},
      {"task-preview", kPreview,
       std::string(text_in(language, MessageKey::TaskPreviewShortcutDescription)),
       "quorvel-desktop --toggle-preview"}};
}

// The id a state or an event was reported for, by its keys.
std::string id_of(const shell::Shortcut& keys) {
  // Keys are the same in all languages, so the English list also identifies shortcuts registered
  // with Japanese or Vietnamese descriptions.
  for (const auto& shortcut : described(Language::English))
    if (shortcut.keys == keys) return shortcut.id;
  return "unknown";
}
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

using testing::ConnectionPtr;
using testing::new_connection;

// One limit for the waits in this file, so that an answer that does not come fails the test after
// five seconds instead of hanging it.
bool run_until(const std::function<bool()>& done) {
  return testing::run_until(done, std::chrono::seconds(5));
}

// The constructor picks interfaces by position: GlobalShortcuts must stay first and Registry
// second. on_method likewise relies on options being the last argument of CreateSession and
// BindShortcuts.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o"/><arg type="a(sa{sv})"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>)xml";

// What the desktop answers, and what it has seen.
struct FrontendScript {
  unsigned version = 1;  // 0: the portal has no GlobalShortcuts interface
  bool registry = false;
  // Sent as the code of the Response to CreateSession. With a code other than 0 the client is
  // expected to stop there, without calling BindShortcuts.
  unsigned session_response = 0;
  unsigned bind_response = 0;
  std::vector<std::string> bind_ids = {"add-task", "task-preview"};  // of those asked for
  std::vector<std::string> bind_without_key = {};  // listed in the answer with an empty trigger
  // What CreateSession answers in "shortcuts" (id, trigger); nothing: no such entry.
  std::optional<std::vector<std::pair<std::string, std::string>>> session_shortcuts = {};
};

// One shortcut as the client named it in a request. The trigger is its preferred_trigger; a
// property the client left out stays an empty string.
struct BoundShortcut {
  std::string id, description, trigger;
};

// GDBus keeps a raw pointer to this object for its callbacks, so it must stay at one address while
// its interfaces are registered. client_ and session_ are learned from incoming calls, so a test
// can send signals once the client has made its calls, not before.
class FakeFrontend {
 public:
  explicit FakeFrontend(FrontendScript script) : script_(std::move(script)) {
    bus_ = new_connection();
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    EXPECT_EQ(error, nullptr);
    // One table serves both interfaces, so on_method tells the methods apart by name. There is no
    // setter because the one property is read-only.
    static const GDBusInterfaceVTable vtable = {
        &FakeFrontend::on_method, &FakeFrontend::on_get_property, nullptr, {}};
    // The interfaces are exported before the name is requested, so whoever sees the portal's name
    // appear finds its objects in place.
    if (script_.version != 0) {
      ids_.push_back(g_dbus_connection_register_object(
          bus_.get(), kPortalPath, node_->interfaces[0], &vtable, this, nullptr, nullptr));
    }
    // Without this, a Register call gets a D-Bus error, which the client has to pass over without
    // a word on stderr.
    if (script_.registry) {
      ids_.push_back(g_dbus_connection_register_object(
          bus_.get(), kPortalPath, node_->interfaces[1], &vtable, this, nullptr, nullptr));
    }
    // A portal that exists at all owns its name, even without the shortcuts interface.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kPortalName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    EXPECT_NE(reply, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // An earlier frontend that still held the name would make this fail, which is why the
      // destructor gives the name back.
      EXPECT_EQ(result, 1u) << "the name is ours";
      g_variant_unref(reply);
    }
    if (error) g_error_free(error);
  }

  ~FakeFrontend() {
    // The callbacks carry a pointer to this object, so they are withdrawn before its members go
    // away.
    for (guint id : ids_) g_dbus_connection_unregister_object(bus_.get(), id);
    // The call waits for the reply so that the name is free again before the next frontend asks
    // for it; several tests create one per loop pass.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", kPortalName), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_node_info_unref(node_);
  }

  // Sends to the client's unique name rather than to everyone on the bus. A floating parameters
  // variant is consumed by the call, so callers pass a fresh one and do not release it.
  void emit(const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(bus_.get(), client_.c_str(), kPortalPath,
                                  "org.freedesktop.portal.GlobalShortcuts", signal, parameters,
                                  &error);
    EXPECT_EQ(error, nullptr);
  }
  // A null token leaves the options empty, as for a desktop that hands out none. The session is a
  // parameter so that a test can also name a session that is not the client's. Deactivated has the
  // same signature and goes through here too.
  void activate(const std::string& session, const char* id, const char* token,
                const char* signal = "Activated") {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    if (token)
      g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token));
    // The arguments must match the format in width: t reads 64 bits, hence guint64. The builder is
    // passed by address and ended by g_variant_new, so it needs no clearing.
    emit(signal, g_variant_new("(osta{sv})", session.c_str(), id, guint64{42}, &options));
  }
  // The ids are the whole new list, not a difference: a shortcut left out counts as no longer
  // bound.
  void change_shortcuts(const std::vector<std::string>& ids) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& id : ids) {
      // Sent without a trigger_description. Being listed is enough here for the client to report
      // the shortcut as bound, whereas in a Response an empty trigger means it has no key.
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    emit("ShortcutsChanged", g_variant_new("(oa(sa{sv}))", session_.c_str(), &list));
  }

  std::vector<std::string> calls;  // method names in order ("Register:<app id>")
  // Holds what the latest BindShortcuts named; a further call replaces it.
  std::vector<BoundShortcut> bound_request;
  std::vector<BoundShortcut> session_request;  // the shortcuts CreateSession named
  // Gains one entry per CreateSession, with the word missing where the client gave no token.
  std::vector<std::string> session_tokens;
  const std::string& session() const { return session_; }

 private:
  // Makes the path element that portals derive from a unique bus name: for ":1.42" the first
  // character is skipped and the dot replaced, giving "1_42". A dot or colon would not be allowed
  // in an object path.
  static std::string sender_part(const char* sender) {
    std::string part = sender + 1;
    for (char& c : part)
      if (c == '.') c = '_';
    return part;
  }

  // Reads an a(sa{sv}) list into values of its own, in the order sent. The id is borrowed from the
  // list, while each properties variant is a new reference that has to be released in every round.
  static std::vector<BoundShortcut> listed(GVariant* list) {
    std::vector<BoundShortcut> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      // g_variant_lookup leaves its target alone when the key is absent, so these defaults are
      // what a missing property yields.
      const char* description = "";
      const char* trigger = "";
      g_variant_lookup(properties, "description", "&s", &description);
      g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
      // The strings are copied here, before the variant that owns them is released.
      out.push_back({id, description, trigger});
      g_variant_unref(properties);
    }
    return out;
  }

  // An empty trigger is still written as an entry. That is how the script lists a shortcut that
  // the desktop knows but has given no key.
  static void add_answer(GVariantBuilder* list, const std::string& id, const std::string& trigger) {
    GVariantBuilder answer;
    g_variant_builder_init(&answer, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&answer, "{sv}", "description", g_variant_new_string("described"));
    g_variant_builder_add(&answer, "{sv}", "trigger_description",
                          g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(list, "(sa{sv})", id.c_str(), &answer);
  }

  // Delivers the outcome of a request on the path that was returned for it. Results must be a
  // finished a{sv} variant, even for a refusal; a floating one is consumed.
  void respond(const std::string& path, unsigned code, GVariant* results) {
    g_dbus_connection_emit_signal(bus_.get(), client_.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // Plays all three methods. Register is finished by its empty reply. The other two record the
  // call, build code and results from the script, return the request path and then send the
  // Response.
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto& self = *static_cast<FakeFrontend*>(data);
    // The sender's unique name becomes the destination of the signals, so it must be stored before
    // respond runs.
    self.client_ = sender;
    const std::string method_name = method;
    if (method_name == "Register") {
      const char* app_id = nullptr;
      g_variant_get_child(parameters, 0, "&s", &app_id);
      self.calls.push_back("Register:" + std::string(app_id));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    self.calls.push_back(method_name);
    // The options come last in both remaining methods: child 0 of 1 for CreateSession, child 3 of
    // 4 for BindShortcuts.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const char* token = nullptr;
    g_variant_lookup(options, "handle_token", "&s", &token);
    // The client can work out this path before it calls: sender ":1.7" with token "abc" gives
    // /org/freedesktop/portal/desktop/request/1_7/abc.
    const std::string request = std::string(kPortalPath) + "/request/" + sender_part(sender) + "/" +
                                (token ? token : "missing");
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    unsigned code = 0;
    if (method_name == "CreateSession") {
      const char* session_token = nullptr;
      g_variant_lookup(options, "session_handle_token", "&s", &session_token);
      self.session_tokens.emplace_back(session_token ? session_token : "missing");
      // The lookup returns a new reference, or null when the client named no shortcuts;
      // session_request is then left as it was.
      if (GVariant* named =
              g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        self.session_request = listed(named);
        g_variant_unref(named);
      }
      self.session_ = std::string(kPortalPath) + "/session/" + sender_part(sender) + "/" +
                      (session_token ? session_token : "missing");
      // Frontends send the handle as a string (1.16) or as an object path.
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            self.script_.version >= 2
                                ? g_variant_new_object_path(self.session_.c_str())
                                : g_variant_new_string(self.session_.c_str()));
      // A list that is present but empty still sends a shortcuts entry, with nothing in it; no
      // value at all sends no such entry.
      if (self.script_.session_shortcuts) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [id, trigger] : *self.script_.session_shortcuts)
          add_answer(&list, id, trigger);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
      }
      code = self.script_.session_response;
    } else {
      const char* session = nullptr;
      g_variant_get_child(parameters, 0, "&o", &session);
      // Shows that the client took the handle from the Response, whichever of the two types it
      // came in.
      EXPECT_EQ(std::string(session), self.session_);
      GVariant* list = g_variant_get_child_value(parameters, 1);
      self.bound_request = listed(list);
      g_variant_unref(list);
      GVariantBuilder bound;
      g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
      // Answers for shortcuts the client asked for and no others. With bind_ids holding add-task
      // and bind_without_key holding task-preview, the first gets "Ctrl+Shift" and the second an
      // empty trigger. An id in neither list is left out of the answer.
      for (const auto& asked : self.bound_request) {
        if (std::ranges::find(self.script_.bind_ids, asked.id) != self.script_.bind_ids.end())
          add_answer(&bound, asked.id, "Ctrl+Shift");
        else if (std::ranges::find(self.script_.bind_without_key, asked.id) !=
                 self.script_.bind_without_key.end())
          add_answer(&bound, asked.id, "");
      }
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      code = self.script_.bind_response;
    }
    // Both tokens point into options, so it is released after the request and session paths have
    // copied them.
    g_variant_unref(options);
    // The reply goes out ahead of the Response on the same connection, so the client has the
    // request handle when the outcome arrives. The call takes over the invocation, which must not
    // be used afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    self.respond(request, code, g_variant_builder_end(&results));
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer data) {
    auto& self = *static_cast<FakeFrontend*>(data);
    // A version of 0 is not sent from here, because the interface is then not exported at all.
    return g_variant_new_uint32(std::string(property) == "version" ? self.script_.version : 0);
  }

  FrontendScript script_;
  ConnectionPtr bus_;
  GDBusNodeInfo* node_ = nullptr;
  std::vector<guint> ids_;
  // Unique bus name of the latest caller, used as the destination of the signals.
  std::string client_;
  // Path of the latest session. It is stored even when the script refuses the session.
  std::string session_;
};

// The client under test on a connection of its own, with everything it reports recorded.
struct ClientUnderTest {
  ConnectionPtr bus = new_connection();
  std::map<std::string, std::string> states;  // shortcut id -> "bound" or the error text
  std::vector<std::string> events;            // "add-task pressed", "token tok-1", ...
  // Declared last and so destroyed first: its callbacks write to states and events, and its
  // options hold a plain pointer to the bus.
  std::unique_ptr<PortalShortcuts> client;

  // The state callback is set before the shortcuts are registered, so that no early report is
  // lost. The callbacks capture this, so the object must not be moved or copied.
  explicit ClientUnderTest(Language language = Language::English) {
    PortalShortcutsOptions options;
    options.bus = bus.get();
    options.app_id = "com.quorvel.desktop";
    options.use_activation_token = [this](std::string_view token) {
      events.push_back("token " + std::string(token));
    };
    client = std::make_unique<PortalShortcuts>(std::move(options));
    client->on_state_changed([this](const shell::Shortcut& shortcut, const Status& state) {
      states[id_of(shortcut)] = state ? "bound" : state.error().message;
    });
    for (const auto& shortcut : described(language)) {
      EXPECT_TRUE(client->register_shortcut(
          shortcut,
          [this, keys = shortcut.keys](const shell::Shortcut& event, shell::KeyState key) {
            // Each handler keeps the keys it was registered with, so an event passed to the wrong
            // handler fails here.
            EXPECT_EQ(event, keys);
            events.push_back(id_of(event) +
                             (key == shell::KeyState::Pressed ? " pressed" : " released"));
          }));
    }
  }
  // Every shortcut ends in a state, be it bound or an error. The map has one entry per id, so two
  // entries mean that both have been answered, however often one is reported.
  bool answered() {
    return run_until([&] { return states.size() == 2; });
  }
};

// One desktop and what must come of it. Without a portal no frontend is made, and script and calls
// are not looked at.
struct BindCase {
  const char* name;
  bool portal;
  FrontendScript script;
  std::vector<std::string> calls;
  const char* add_task;  // "bound" or a part of the error text
  const char* task_preview;
};

TEST(PortalShortcuts, BindingOutcomesFollowTheDesktopsAnswer) {
  // The calls are compared exactly, so a request too many fails as well. In the row where the
  // session binds both, a bind_response of 2 would also turn a needless BindShortcuts into a
  // visible refusal.
  const std::vector<BindCase> cases = {
      {"version 1 without Registry, both bound",
       true,
       {.version = 1},
       {"CreateSession", "BindShortcuts"},
       "bound",
       "bound"},
      {"version 2 with Registry, both bound",
       true,
       {.version = 2, .registry = true},
       {"Register:com.quorvel.desktop", "CreateSession", "BindShortcuts"},
       "bound",
       "bound"},
      {"only add-task bound",
       true,
       {.version = 1, .bind_ids = {"add-task"}},
       {"CreateSession", "BindShortcuts"},
       "bound",
       "the desktop did not bind it"},
      {"the session binds both: no second request",
       true,
       {.version = 1,
        .bind_response = 2,
        .session_shortcuts = {{{"add-task", "Ctrl+Shift+Space"},
                               {"task-preview", "Ctrl+Shift+Y"}}}},
       {"CreateSession"},
       "bound",
       "bound"},
      {"the session gives one no key: both asked for again",
       true,
       {.version = 1,
        .bind_ids = {"add-task"},
        .bind_without_key = {"task-preview"},
        .session_shortcuts = {{{"add-task", "Ctrl+Shift+Space"}, {"task-preview", ""}}}},
       {"CreateSession", "BindShortcuts"},
       "bound",
       "the desktop did not bind it"},
      {"the session lists none",
       true,
       {.version = 2, .session_shortcuts = {{}}},
       {"CreateSession", "BindShortcuts"},
       "bound",
       "bound"},
      {"listed without a key is not bound",
       true,
       {.version = 1, .bind_ids = {}, .bind_without_key = {"add-task", "task-preview"}},
       {"CreateSession", "BindShortcuts"},
       "the desktop did not bind it",
       "the desktop did not bind it"},
      {"the user cancelled",
       true,
       {.version = 2, .registry = true, .bind_response = 1},
       {"Register:com.quorvel.desktop", "CreateSession", "BindShortcuts"},
       "the request to bind the shortcuts was cancelled",
       "the request to bind the shortcuts was cancelled"},
      {"the desktop refused",
       true,
       {.version = 1, .bind_response = 2},
       {"CreateSession", "BindShortcuts"},
       "the desktop refused to bind the shortcuts",
       "the desktop refused to bind the shortcuts"},
      {"no session",
       true,
       {.version = 1, .session_response = 2},
       {"CreateSession"},
       "the desktop refused a shortcut session",
       "the desktop refused a shortcut session"},
      {"a portal without GlobalShortcuts",
       true,
       {.version = 0, .registry = true},
       {"Register:com.quorvel.desktop"},
       "the desktop portal offers no global shortcuts",
       "the desktop portal offers no global shortcuts"},
      {"no portal",
       false,
       {},
       {},
       "no desktop portal runs in this session",
       "no desktop portal runs in this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the client, so the portal's name is owned when the client starts, and destroyed
    // after it. It is an optional because one row runs without a portal.
    std::optional<FakeFrontend> frontend;
    if (c.portal) frontend.emplace(c.script);
    // Starts before the client exists, so that messages from its start-up are caught too.
    quorvel::testing::StderrCapture capture;
    ClientUnderTest client;
    ASSERT_TRUE(client.answered());
    EXPECT_EQ(capture.take(), "") << "a missing Registry is no failure";
    if (frontend) {
      EXPECT_EQ(frontend->calls, c.calls);
    }
    for (const auto& [id, expected] :
         {std::pair{"add-task", c.add_task}, std::pair{"task-preview", c.task_preview}}) {
      // An id that was not reported yields an empty string here, which fails the checks below with
      // a readable message.
      const std::string& state = client.states[id];
      if (std::string(expected) == "bound") {
        EXPECT_EQ(state, "bound") << id;
      } else {
        EXPECT_NE(state.find(expected), std::string::npos) << id << ": " << state;
        // Every failure says what the user can do instead.
        const char* command = std::string(id) == "add-task" ? "quorvel-desktop --toggle-capture"
                                                            : "quorvel-desktop --toggle-preview";
        EXPECT_NE(state.find(command), std::string::npos) << state;
      }
    }
  }
}

TEST(PortalShortcuts, SessionAndBindingNameBothShortcutsWithCatalogDescriptions) {
  for (auto language : {Language::Japanese, Language::English, Language::Vietnamese}) {
    // The script names no session shortcuts, so the client has to go on to BindShortcuts and both
    // requests get filled.
    FakeFrontend frontend({.version = 1});
    ClientUnderTest client(language);
    ASSERT_TRUE(client.answered());
    EXPECT_EQ(std::ranges::count(frontend.calls, std::string("BindShortcuts")), 1);
    // The two requests must agree: same shortcuts, same order, same texts and triggers.
    for (const auto* request : {&frontend.session_request, &frontend.bound_request}) {
      ASSERT_EQ(request->size(), 2u);
      const auto& add_task = (*request)[0];
      const auto& preview = (*request)[1];
      EXPECT_EQ(add_task.id, "add-task");
      EXPECT_EQ(add_task.trigger, "CTRL+SHIFT+space");
      EXPECT_EQ(add_task.description, text_in(language, MessageKey::AddTaskShortcutDescription));
      EXPECT_EQ(preview.id, "task-preview");
      EXPECT_EQ(preview.trigger, "CTRL+SHIFT+y");
      EXPECT_EQ(preview.description, text_in(language, MessageKey::TaskPreviewShortcutDescription));
    }
  }
}

// The desktop keeps a key with the owner named after the session token that took it first.
TEST(PortalShortcuts, EveryStartAsksForTheSameSessionToken) {
  // Kept outside the loop, because each pass builds and destroys a whole frontend and client, like
  // two starts of the application.
  std::vector<std::string> tokens;
  for (int start = 0; start < 2; ++start) {
    FakeFrontend frontend({.version = 1});
    ClientUnderTest client;
    ASSERT_TRUE(client.answered());
    ASSERT_EQ(frontend.session_tokens.size(), 1u);
    tokens.push_back(frontend.session_tokens[0]);
  }
  EXPECT_EQ(tokens[0], tokens[1]);
  // Two absent tokens would be equal too, so equality alone proves nothing.
  EXPECT_NE(tokens[0], "missing");
}

TEST(PortalShortcuts, ActivationsOfOurSessionReachTheHandlersWithTheirToken) {
  FakeFrontend frontend({.version = 2, .registry = true});
  ClientUnderTest client;
  ASSERT_TRUE(client.answered());
  // Another session's activation, an unknown id, then ours; signals keep their order, so the
  // last one arriving proves the others were handled.
  frontend.activate(frontend.session() + "x", "add-task", nullptr);
  frontend.activate(frontend.session(), "something-else", nullptr);
  frontend.activate(frontend.session(), "add-task", "tok-1");
  frontend.activate(frontend.session(), "add-task", nullptr, "Deactivated");
  frontend.activate(frontend.session(), "task-preview", nullptr);
  // Five signals make four events: the first two are dropped, and the activation with a token
  // yields two. The token has to come before the press, so that it is in use by the time the
  // handler runs.
  ASSERT_TRUE(run_until([&] { return client.events.size() == 4; }));
  EXPECT_EQ(client.events, (std::vector<std::string>{"token tok-1", "add-task pressed",
                                                     "add-task released", "task-preview pressed"}));
}

TEST(PortalShortcuts, LaterChangesAreReportedOncePerChange) {
  FakeFrontend frontend({.version = 1});
  ClientUnderTest client;
  ASSERT_TRUE(client.answered());
  std::vector<std::map<std::string, std::string>> seen;
  // Replaces the recorder once both first answers are in, so that seen holds later changes alone.
  // Each report gets a map of its own, which makes repeats countable.
  client.client->on_state_changed([&](const shell::Shortcut& shortcut, const Status& state) {
    seen.push_back({{id_of(shortcut), state ? "bound" : state.error().message}});
  });
  frontend.change_shortcuts({"add-task"});  // task-preview removed
  frontend.change_shortcuts({"add-task"});  // nothing changed
  frontend.change_shortcuts({"add-task", "task-preview"});
  ASSERT_TRUE(run_until([&] { return seen.size() == 2; }));
  // The unchanged list in between reported nothing: a round trip through one more change.
  frontend.change_shortcuts({"task-preview"});
  // From both bound to task-preview alone is one change, so a single report is added.
  ASSERT_TRUE(run_until([&] { return seen.size() == 3; }));
  // The positions matter: a report caused by the unchanged list would land at index 1 and break
  // the checks that follow.
  EXPECT_NE(seen[0]["task-preview"].find("the desktop no longer binds it"), std::string::npos);
  EXPECT_EQ(seen[1]["task-preview"], "bound");
  EXPECT_NE(seen[2]["add-task"].find("the desktop no longer binds it"), std::string::npos);
}

// Needs no frontend, since register_shortcut returns these errors directly. The constructor has
// already registered add-task and task-preview, which is what the rows collide with.
TEST(PortalShortcuts, RegistrationTakesEachIdAndKeysOnce) {
  ClientUnderTest client;
  const auto add_task = described(Language::English)[0];
  const auto preview = described(Language::English)[1];
  const shell::ShortcutHandler handler = [](auto&, auto) {};
  struct Case {
    const char* name;
    shell::ShortcutDescription shortcut;
    shell::ShortcutHandler handler;
    std::string error;
  };
  // The rows also fix the order of the checks. Registering the same again breaks two rules, and
  // the id is the one reported. The row without a handler reuses task-preview, which is taken, yet
  // the missing handler is named first.
  const std::vector<Case> cases = {
      {"the same again", add_task, handler, "the shortcut \"add-task\" is already registered"},
      {"its id with other keys",
       {"add-task", shell::Shortcut{true, false, shell::ShortcutKey::Space}, "other keys", ""},
       handler,
       "the shortcut \"add-task\" is already registered"},
      {"its keys under another id",
       {"other-id", kAddTask, "same keys", ""},
       handler,
       "CTRL+SHIFT+space is already registered"},
      {"no id", {"", shell::Shortcut{true, false}, "no id", ""}, handler, "a shortcut needs an id"},
      {"no handler", preview, nullptr, "a shortcut needs a handler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status registered = client.client->register_shortcut(c.shortcut, c.handler);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, c.error);
  }
}

// The platform asks for whatever keys it is given, in the portal's documented form.
TEST(PortalShortcuts, PreferredTriggerFollowsTheKeys) {
  // The first flag stands for CTRL and the second for SHIFT, in that order and in capitals,
  // followed by the key's name in lower case: true, false and Space give "CTRL+space".
  const std::vector<std::pair<shell::Shortcut, std::string>> cases = {
      {kAddTask, "CTRL+SHIFT+space"},
      {kPreview, "CTRL+SHIFT+y"},
      {{true, false, shell::ShortcutKey::Space}, "CTRL+space"},
      {{false, true, shell::ShortcutKey::Y}, "SHIFT+y"},
  };
  for (const auto& [keys, trigger] : cases) EXPECT_EQ(portal_preferred_trigger(keys), trigger);
}

}  // namespace
}  // namespace quorvel::gtk
