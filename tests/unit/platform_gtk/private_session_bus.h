// The private D-Bus session bus the GTK platform's tests share, and helpers to use it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::gtk::testing {

// One private session bus for the whole binary: GLib keeps a single session-bus
// connection per process, so every test shares it.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};
// Registered once, whichever test files include this.
inline ::testing::Environment* const private_session_bus =
    ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Runs the default main context until the condition holds or the time is up.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct ObjectUnref {
  void operator()(gpointer o) const {
    if (o) g_object_unref(o);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// A connection of its own to the private bus (a client or a service of the test's).
inline ConnectionPtr new_connection() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return ConnectionPtr(connection);
}

}  // namespace quorvel::gtk::testing
