/*
 * Binds global shortcuts through the desktop portal over D-Bus on Wayland, and hands out the
 * key-grab service on other displays. Registration collects bindings, and one idle task then
 * starts a chain in which each reply starts the next step: register the application id, check the
 * interface, create a session, bind. The state lives in one Client whose address the replies and
 * signal handlers carry, so its destructor has to cut them off. The desktop's verdict leaves
 * through the state handler, presses and releases through the handler of the shortcut itself.
 */
#include "platform/gtk/global_shortcuts_portal_gtk.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/services_gtk.h"

namespace quorvel::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr int call_timeout_ms = 30000;  // the desktop may start its portal on the first call
// The same at every start: see create_session.
constexpr const char* session_token = "quorvel_desktop";

// What the user can do about a shortcut the desktop does not bind.
std::string with_advice(const shell::ShortcutDescription& shortcut, std::string_view why) {
  // For a reason "X" and a command "app --toggle" the text reads: X; assign it in the desktop's
  // keyboard settings, or bind the command "app --toggle" there. Without a command it ends after
  // the settings.
  std::string text = std::string(why) + "; assign it in the desktop's keyboard settings";
  if (!shortcut.command.empty()) text += ", or bind the command \"" + shortcut.command + "\" there";
  return text;
}

// The part of a request or session path that names our connection: the unique name
// without its ':' and with '.' as '_'.
std::string sender_part(GDBusConnection* bus) {
  // The name is null for a connection that has none, and the result is then empty. Otherwise
  // ":1.42" becomes "1_42". The result must match what the portal derives from the same name, or
  // request() would listen on a path that gets no Response.
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique != nullptr ? unique : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return sender;
}

// Gives each request a path of its own. The counter separates requests within this process, the
// random number separates them from those of another run. The first call may give
// "quorvel_3141592653_1". Only letters, digits and underscores occur, because the token becomes an
// element of an object path.
std::string new_token() {
  static std::atomic<unsigned> counter{0};
  return "quorvel_" + std::to_string(g_random_int()) + "_" + std::to_string(++counter);
}

// The ids of an a(sa{sv}) list that the desktop gave a key: one listed with an empty
// `trigger_description` has none (KDE lists a shortcut whose key another component holds).
// A backend that describes no trigger at all binds what it lists.
std::vector<std::string> bound_ids_in(GVariant* shortcuts) {
  std::vector<std::string> ids;
  // Null and a value of another type both count as an empty list. Callers can therefore pass the
  // result of a failed lookup straight in, and the shortcuts then come out as not bound.
  if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
    return ids;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* raw_properties = nullptr;
  // The id points into the list and is copied before the list can go away. The properties come as
  // a new reference on each turn, which the VariantPtr below releases.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &raw_properties)) {
    const VariantPtr properties(raw_properties);
    const char* trigger = nullptr;
    const bool described =
        g_variant_lookup(properties.get(), "trigger_description", "&s", &trigger);
    // An entry without the property counts as bound and so does one with "Ctrl+Y"; an entry whose
    // property is present but empty is left out.
    if (!described || (trigger != nullptr && *trigger != '\0')) ids.emplace_back(id);
  }
  return ids;
}

// Tells a portal that lacks the call apart from a call that failed. start() uses it to stay quiet
// where the Registry does not exist, which is an ordinary situation and no fault worth a log line.
bool is_missing_method(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

}  // namespace

// Control is written before shift, whatever the user's order was: control with Y gives "CTRL+y",
// shift alone with Space gives "SHIFT+space". register_shortcut also uses this text to name the
// keys in its error for duplicates.
std::string portal_preferred_trigger(const shell::Shortcut& shortcut) {
  std::string trigger;
  if (shortcut.control) trigger += "CTRL+";
  if (shortcut.shift) trigger += "SHIFT+";
  switch (shortcut.key) {
    case shell::ShortcutKey::Space:
      return trigger + "space";
    case shell::ShortcutKey::Y:
      return trigger + "y";
  }
  return trigger;
}

// Holds all state of the portal conversation. It is allocated separately and stays at one address,
// which matters because the idle task, the reply callbacks and the signal subscriptions all keep a
// plain pointer to it.
struct PortalShortcuts::Client {
  struct Binding {
    shell::ShortcutDescription shortcut;
    shell::ShortcutHandler handler;
    std::optional<bool> bound;  // nothing until the desktop answered
  };

  PortalShortcutsOptions options;
  ObjectPtr<GDBusConnection> bus;
  ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  std::vector<Binding> bindings;
  shell::ShortcutStateHandler state_handler;
  // Id of the pending task that calls start(), 0 when none waits. A nonzero value stops
  // register_shortcut from posting a second one.
  guint bind_idle = 0;
  // Set once and not reset. After that the list of bindings is fixed, since it may already have
  // been sent to the desktop.
  bool started = false;
  // Empty until CreateSession succeeded. Signals are compared with it, and the destructor closes
  // the session only when it is set.
  std::string session_handle;
  // Signal subscriptions, removed with the client.
  std::vector<guint> subscriptions;
  // The Response subscription of the request in flight, 0 when none waits. There is room for one
  // request at a time, which suffices because the steps run one after another.
  guint request_subscription = 0;
  std::function<void(guint32, GVariant*)> on_response;

  explicit Client(PortalShortcutsOptions given)
      : options(std::move(given)),
        bus(options.bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(options.bus)) : nullptr) {}

  ~Client() {
    // Cancelling makes outstanding calls finish with G_IO_ERROR_CANCELLED, which the callback in
    // call() recognises before it touches this object. The idle task and the subscriptions hold
    // the same pointer and have to be removed as well.
    g_cancellable_cancel(cancellable.get());
    if (bind_idle != 0) g_source_remove(bind_idle);
    if (request_subscription != 0)
      g_dbus_connection_signal_unsubscribe(bus.get(), request_subscription);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    if (bus && !session_handle.empty()) {
      // No callback is given, so nothing waits for the answer and nothing can reach the client
      // afterwards. The no-auto-start flag keeps the farewell from launching a portal that is no
      // longer running.
      g_dbus_connection_call(bus.get(), portal_name, session_handle.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
  }

  Binding* binding_for(std::string_view id) {
    for (auto& binding : bindings)
      if (binding.shortcut.id == id) return &binding;
    return nullptr;
  }

  // Reports a shortcut's state when it differs from what was last reported.
  void set_state(Binding& binding, bool bound, std::string_view why) {
    // An unset optional equals neither true nor false, so the first answer is reported even when
    // it is a refusal. After that a repeated answer is silent: unset, false, false, true gives two
    // reports, one for the first false and one for the true.
    if (binding.bound == bound) return;
    binding.bound = bound;
    if (!state_handler) return;
    if (bound)
      state_handler(binding.shortcut.keys, Status{});
    else
      state_handler(binding.shortcut.keys, Status{fail(with_advice(binding.shortcut, why))});
  }

  void fail_all(std::string_view why) {
    for (auto& binding : bindings) set_state(binding, false, why);
  }

  // The desktop's current set of bound shortcuts.
  void apply_bound(const std::vector<std::string>& ids, std::string_view why_absent) {
    // Walks our bindings and not the ids, so an id the desktop lists but we did not register has
    // no effect, and a binding missing from the list turns unbound with the given reason.
    for (auto& binding : bindings) {
      const bool bound = std::ranges::find(ids, binding.shortcut.id) != ids.end();
      set_state(binding, bound, why_absent);
    }
  }

  using Reply = std::function<void(GVariant* reply, GError* error)>;

  // An asynchronous call whose reply is dropped once the client is gone.
  void call(const char* interface, const char* method, GVariant* parameters,
            const GVariantType* reply_type, Reply reply, const char* path = portal_path) {
    // The pending call owns the heap copy through a raw pointer. GLib runs the callback once
    // whether the call succeeds, fails or is cancelled, and the callback takes the copy back into
    // a unique_ptr, which frees it on each way out.
    auto* pending = new Reply(std::move(reply));
    g_dbus_connection_call(
        bus.get(), portal_name, path, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
          GError* raw_error = nullptr;
          const VariantPtr value(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
          ErrorPtr error(raw_error);
          // Only the destructor cancels, so the client that the reply captured is gone by now. The
          // reply must be dropped without running it.
          if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          guarded_void([&] { (*reply)(value.get(), error.get()); });
        },
        pending);
  }

  // A portal request: subscribes to the Response of the request path the portal will use
  // (before the call, so that no answer is missed), then makes the call.
  void request(const char* method, VariantPtr parameters_without_options,
               std::function<void(guint32 response, GVariant* results)> done,
               GVariantBuilder* options) {
    const std::string token = new_token();
    const std::string path =
        std::string(portal_path) + "/request/" + sender_part(bus.get()) + "/" + token;
    // A subscription still left from an earlier request is replaced, so a late answer to that one
    // cannot reach the new handler.
    if (request_subscription != 0)
      g_dbus_connection_signal_unsubscribe(bus.get(), request_subscription);
    on_response = std::move(done);
    request_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), portal_name, request_interface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          guarded_void([&] {
            auto& client = *static_cast<Client*>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            guint32 response = 2;
            GVariant* raw_results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
            const VariantPtr results(raw_results);
            // The order matters because done may start the next request, as the reply to
            // CreateSession does through bind_shortcuts. That stores a new subscription id and a
            // new on_response. Clearing either one after the call would wipe out the new request,
            // and running the handler in place would overwrite it while it executes.
            g_dbus_connection_signal_unsubscribe(client.bus.get(), client.request_subscription);
            client.request_subscription = 0;
            auto done = std::move(client.on_response);
            if (done) done(response, results.get());
          });
        },
        this, nullptr);
    // The portal builds the request path from this token, which is why the path could be computed
    // before the call was made.
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* parameters = nullptr;
    // CreateSession takes nothing but the options, while BindShortcuts has three values before
    // them. In the second case the children are copied one by one into a new tuple, and the
    // options dictionary is added as the fourth. Both ways consume the builder, so the caller must
    // not use it again.
    if (!parameters_without_options) {
      parameters = g_variant_new("(a{sv})", options);
    } else {
      // (o a(sa{sv}) s) followed by the options.
      GVariantBuilder tuple;
      g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
      GVariantIter iter;
      g_variant_iter_init(&iter, parameters_without_options.get());
      while (const VariantPtr child{g_variant_iter_next_value(&iter)})
        g_variant_builder_add_value(&tuple, child.get());
      g_variant_builder_add_value(&tuple, g_variant_builder_end(options));
      parameters = g_variant_builder_end(&tuple);
    }
    // The path in the reply is not read, since the subscription already exists. Only a failure
    // matters here: no Response will follow a call that was refused, so the shortcuts have to be
    // reported now.
    call(shortcuts_interface, method, parameters, G_VARIANT_TYPE("(o)"),
         [this, method = std::string(method)](GVariant*, GError* error) {
           if (error == nullptr) return;
           fail_all("the desktop portal refused " + method + ": " + error->message);
         });
  }

  // 1. Name ourselves where the portal has the host Registry (it must come first).
  void start() {
    if (started) return;
    started = true;
    if (!bus) {
      fail_all("no desktop portal: there is no session bus");
      return;
    }
    call(registry_interface, "Register",
         g_variant_new("(s@a{sv})", options.app_id.c_str(),
                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
         nullptr, [this](GVariant*, GError* error) {
           // The chain goes on after any outcome, because registration only names the application.
           // Errors that mean no Registry or no portal are not logged here; check_interface meets
           // a missing portal again and reports it to the user.
           if (error != nullptr && !is_missing_method(error) &&
               !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
               !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
             log_line(std::string("failed to register with the desktop portal: ") +
                      error->message);
           }
           check_interface();
         });
  }

  // 2. The portal must offer GlobalShortcuts at all.
  void check_interface() {
    // The version number itself is not used. Being able to read the property shows that the
    // interface is there, and the kind of error tells a missing portal from one without global
    // shortcuts.
    call("org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
         [this](GVariant*, GError* error) {
           if (error != nullptr) {
             const bool no_portal =
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
             fail_all(no_portal ? std::string("no desktop portal runs in this session")
                                : std::string("the desktop portal offers no global shortcuts"));
             return;
           }
           create_session();
         });
  }

  // 3. One session for the life of the process, naming the shortcuts: KDE binds only those
  // named here and answers with what it bound. Its key store names the shortcuts' owner after
  // the session token, and a key stays with the owner that took it first, so the token is the
  // same at every start (the session path still differs: it holds our connection's name).
  void create_session() {
    GVariantBuilder options_builder;
    g_variant_builder_init(&options_builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options_builder, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token));
    g_variant_builder_add(&options_builder, "{sv}", "shortcuts", shortcut_list());
    request(
        "CreateSession", VariantPtr{},
        [this](guint32 response, GVariant* results) {
          // Response 0 means success and 1 means the user cancelled; other values are treated as a
          // refusal.
          if (response != 0) {
            fail_all(response == 1 ? "the desktop's shortcut session was cancelled"
                                   : "the desktop refused a shortcut session");
            return;
          }
          const char* handle = nullptr;
          // The handle is accepted as a plain string or as an object path. A lookup with the wrong
          // type simply fails, so the second is tried only when the first found nothing.
          if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
              !g_variant_lookup(results, "session_handle", "&o", &handle)) {
            fail_all("the desktop portal gave no shortcut session");
            return;
          }
          session_handle = handle;
          // Subscribing before the bind request means that a change or key press arriving right
          // after the binding is not missed.
          subscribe_session_signals();
          // Where the session came with every shortcut bound, asking again would only make
          // KDE open its settings window.
          const VariantPtr listed(
              g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
          const std::vector<std::string> bound = bound_ids_in(listed.get());
          // With two shortcuts registered and one listed as bound this is false, and
          // bind_shortcuts asks for both. A desktop that returns no list gives the same result.
          const bool all_bound = std::ranges::all_of(bindings, [&](const Binding& binding) {
            return std::ranges::find(bound, binding.shortcut.id) != bound.end();
          });
          if (all_bound) {
            apply_bound(bound, "the desktop did not bind it");
            return;
          }
          bind_shortcuts();
        },
        &options_builder);
  }

  // Every handler checks the session itself: an arg0 match does not apply to object paths.
  void subscribe_session_signals() {
    const auto subscribe = [this](const char* signal, GDBusSignalCallback callback) {
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus.get(), portal_name, shortcuts_interface, signal, portal_path, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr));
    };
    subscribe("Activated", [](GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant* parameters, gpointer data) {
      guarded_void([&] { static_cast<Client*>(data)->on_activation(parameters, true); });
    });
    subscribe("Deactivated", [](GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* parameters, gpointer data) {
      guarded_void([&] { static_cast<Client*>(data)->on_activation(parameters, false); });
    });
    subscribe("ShortcutsChanged", [](GDBusConnection*, const char*, const char*, const char*,
                                     const char*, GVariant* parameters, gpointer data) {
      guarded_void([&] {
        auto& client = *static_cast<Client*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
        const char* session = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session);
        // The signal goes out on the portal's common path, so it may concern a session that is not
        // ours.
        if (client.session_handle != session) return;
        const VariantPtr shortcuts(g_variant_get_child_value(parameters, 1));
        client.apply_bound(bound_ids_in(shortcuts.get()), "the desktop no longer binds it");
      });
    });
  }

  void on_activation(GVariant* parameters, bool pressed) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* raw_details = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &raw_details);
    const VariantPtr details(raw_details);
    const char* token = nullptr;
    std::string activation_token;
    if (g_variant_lookup(details.get(), "activation_token", "&s", &token) && token != nullptr)
      activation_token = token;
    // The strings read above still belong to parameters, which lives until this handler returns.
    // Foreign sessions and unknown ids are ignored from here on, before any side effect.
    if (session_handle != session) return;
    Binding* binding = binding_for(id);
    if (binding == nullptr || !binding->handler) return;
    // The token has to be in place before the handler runs, because the handler may show the
    // window that needs it. A release carries no use for it and skips this step.
    if (pressed && !activation_token.empty() && options.use_activation_token)
      options.use_activation_token(activation_token);
    binding->handler(binding->shortcut.keys,
                     pressed ? shell::KeyState::Pressed : shell::KeyState::Released);
  }

  // The registered shortcuts with their descriptions, as a floating a(sa{sv}).
  GVariant* shortcut_list() const {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& binding : bindings) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "description",
                            g_variant_new_string(binding.shortcut.description.c_str()));
      g_variant_builder_add(
          &properties, "{sv}", "preferred_trigger",
          g_variant_new_string(portal_preferred_trigger(binding.shortcut.keys).c_str()));
      // Passing the builder for the inner dictionary ends it and moves its content into the entry,
      // so properties needs no separate end call.
      g_variant_builder_add(&shortcuts, "(sa{sv})", binding.shortcut.id.c_str(), &properties);
    }
    return g_variant_builder_end(&shortcuts);
  }

  // 4. All shortcuts in one request, where the session did not bind them already.
  void bind_shortcuts() {
    // g_variant_new returns a floating reference. Sinking it makes it a real one that the
    // VariantPtr may release; the shortcut list inside is taken over by the tuple.
    VariantPtr leading(g_variant_ref_sink(
        g_variant_new("(o@a(sa{sv})s)", session_handle.c_str(), shortcut_list(), "")));
    GVariantBuilder options_builder;
    g_variant_builder_init(&options_builder, G_VARIANT_TYPE("a{sv}"));
    request(
        "BindShortcuts", std::move(leading),
        [this](guint32 response, GVariant* results) {
          if (response == 1) {
            fail_all("the request to bind the shortcuts was cancelled");
            return;
          }
          if (response != 0) {
            fail_all("the desktop refused to bind the shortcuts");
            return;
          }
          // If the answer has no list, the pointer is null, no id counts as bound, and the state
          // handler is told so for the shortcuts.
          const VariantPtr bound(
              g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
          apply_bound(bound_ids_in(bound.get()), "the desktop did not bind it");
        },
        &options_builder);
  }
};

PortalShortcuts::PortalShortcuts(PortalShortcutsOptions options)
    : client_(std::make_unique<Client>(std::move(options))) {}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::on_state_changed(shell::ShortcutStateHandler handler) {
  client_->state_handler = std::move(handler);
}

Status PortalShortcuts::register_shortcut(const shell::ShortcutDescription& shortcut,
                                          shell::ShortcutHandler handler) {
  if (!handler) return fail("a shortcut needs a handler");
  if (shortcut.id.empty()) return fail("a shortcut needs an id");
  // The checks come before any change, so a failed registration leaves the list as it was. Ids
  // must be unique because signals are matched by id, and keys must be unique because the handlers
  // are told the keys.
  if (client_->started) return fail("the shortcuts were already handed to the desktop");
  if (client_->binding_for(shortcut.id) != nullptr)
    return fail("the shortcut \"" + shortcut.id + "\" is already registered");
  if (std::ranges::any_of(client_->bindings, [&](const Client::Binding& binding) {
        return binding.shortcut.keys == shortcut.keys;
      }))
    return fail(portal_preferred_trigger(shortcut.keys) + " is already registered");
  client_->bindings.push_back({shortcut, std::move(handler), std::nullopt});
  // Everything registered in this turn of the loop goes into one request.
  if (client_->bind_idle == 0) {
    // The first registration posts the task and later ones in the same turn find bind_idle set.
    // Three shortcuts registered in a row thus give one start() with three bindings. The plain
    // pointer is valid because the destructor removes a task that has not run.
    client_->bind_idle = post_to_loop(
        [client = client_.get()] {
          // Cleared first, since this source ends when the task returns and its id must not be
          // removed again by the destructor.
          client->bind_idle = 0;
          client->start();
        },
        LoopPriority::Idle);
  }
  return {};
}

std::unique_ptr<shell::GlobalShortcuts> make_global_shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display))
    return std::make_unique<KeybinderShortcuts>();
  GError* raw_error = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  PortalShortcutsOptions options;
  // The local reference is released when this function returns; the client has taken its own by
  // then. Without a session bus the pointer is null, and the service still exists so that it can
  // report the failure for its shortcuts.
  options.bus = bus.get();
  options.app_id = std::string(identity::identifier);
  options.use_activation_token = [](std::string_view token) {
    // The display is looked up again at each use instead of being captured, so the callback holds
    // no pointer that could outlive it.
    GdkDisplay* current = gdk_display_get_default();
    if (current != nullptr && GDK_IS_WAYLAND_DISPLAY(current))
      gdk_wayland_display_set_startup_notification_id(current, std::string(token).c_str());
  };
  return std::make_unique<PortalShortcuts>(std::move(options));
}

}  // namespace quorvel::gtk
