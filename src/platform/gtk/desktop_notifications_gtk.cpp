#include "platform/gtk/desktop_notifications_gtk.h"

#include <algorithm>
#include <vector>

namespace quorvel::gtk {

namespace {

// Never destroyed: a notification still shown when the process ends is not finalised during
// the exit, after libnotify's own state may be gone.
std::vector<ObjectPtr<NotifyNotification>>& live_notifications() {
  static auto* live = new std::vector<ObjectPtr<NotifyNotification>>;
  return *live;
}

void release(NotifyNotification* notification) {
  auto& live = live_notifications();
  const auto found = std::find_if(live.begin(), live.end(),
                                  [&](const auto& kept) { return kept.get() == notification; });
  if (found == live.end()) return;
  // libnotify holds a reference of its own while it emits "closed", so the object outlives
  // this handler.
  live.erase(found);
}

void on_closed(NotifyNotification* notification, gpointer) {
  guarded_void([&] { release(notification); });
}

}  // namespace

void keep_until_closed(ObjectPtr<NotifyNotification> notification) {
  if (!notification) return;
  g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), nullptr);
  live_notifications().push_back(std::move(notification));
}

Status show_until_closed(ObjectPtr<NotifyNotification> notification) {
  if (!notification) return fail("no notification to show");
  NotifyNotification* shown = notification.get();
  keep_until_closed(std::move(notification));
  GError* raw = nullptr;
  if (!notify_notification_show(shown, &raw)) {
    ErrorPtr error(raw);
    release(shown);
    return std::unexpected(error_from(error.get(), "not shown"));
  }
  return {};
}

std::size_t live_notification_count() { return live_notifications().size(); }

}  // namespace quorvel::gtk
