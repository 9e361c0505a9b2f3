// The table of live desktop notifications: a notification the user can still act on stays alive
// until the server closes it, and not longer; one that cannot be shown is not kept.
#include "platform/gtk/desktop_notifications_gtk.h"

#include <gtest/gtest.h>

#include "platform_gtk/private_session_bus.h"

namespace quorvel::gtk {
namespace {

// A notification with a weak pointer that says whether it still exists.
struct Watched {
  NotifyNotification* alive = nullptr;
  ObjectPtr<NotifyNotification> made;

  explicit Watched(const char* summary) : made(notify_notification_new(summary, nullptr, nullptr)) {
    alive = made.get();
    g_object_add_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer*>(&alive));
  }
  ~Watched() {
    if (alive != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer*>(&alive));
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
};

// As libnotify emits it when the server reports the notification closed: holding a reference
// of its own for the emission.
void server_closes(NotifyNotification* notification) {
  ObjectPtr<NotifyNotification> held(NOTIFY_NOTIFICATION(g_object_ref(notification)));
  g_signal_emit_by_name(notification, "closed");
}

TEST(DesktopNotifications, LiveUntilTheServerClosesEachOfThem) {
  const std::size_t before = live_notification_count();
  Watched first("first");
  Watched second("second");
  keep_until_closed(std::move(first.made));
  keep_until_closed(std::move(second.made));
  // Only the table holds them now.
  ASSERT_NE(first.alive, nullptr);
  ASSERT_NE(second.alive, nullptr);
  EXPECT_EQ(live_notification_count(), before + 2);

  server_closes(second.alive);
  EXPECT_EQ(second.alive, nullptr) << "a closed notification is released";
  ASSERT_NE(first.alive, nullptr) << "the other one is still shown";
  EXPECT_EQ(live_notification_count(), before + 1);

  server_closes(first.alive);
  EXPECT_EQ(first.alive, nullptr);
  EXPECT_EQ(live_notification_count(), before);
}

// The test's private session bus has no notification server: showing fails, through libnotify
// and D-Bus, and nothing is kept.
TEST(DesktopNotifications, OneThatCannotBeShownIsReleasedAtOnce) {
  ASSERT_TRUE(notify_init("quorvel-desktop-test"));
  const std::size_t before = live_notification_count();
  Watched notification("not shown");
  const Status shown = show_until_closed(std::move(notification.made));
  EXPECT_FALSE(shown.has_value());
  EXPECT_EQ(notification.alive, nullptr);
  EXPECT_EQ(live_notification_count(), before);
  notify_uninit();
}

}  // namespace
}  // namespace quorvel::gtk
