// Desktop notifications the user can act on. The notification server may run a notification's
// action for as long as it shows it, and libnotify needs the notification object for that, so
// each one shown here is kept in a table of live notifications until the server closes it.
// Event-loop thread only.
#pragma once

#include <libnotify/notify.h>

#include <cstddef>

#include "platform/gtk/glib_gtk.h"
#include "shell/error.h"

namespace quorvel::gtk {

// Shows `notification` and keeps it until its "closed" signal; one that could not be shown is
// released at once.
Status show_until_closed(ObjectPtr<NotifyNotification> notification);

// Keeps `notification` until its "closed" signal (what show_until_closed does around showing it).
void keep_until_closed(ObjectPtr<NotifyNotification> notification);

// How many notifications are kept (shown, not closed yet).
std::size_t live_notification_count();

}  // namespace quorvel::gtk
