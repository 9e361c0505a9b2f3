// The Linux tray: a StatusNotifierItem of our own over D-Bus (menu exported with
// libdbusmenu-glib) when a StatusNotifierWatcher is present, otherwise the XEmbed
// tray through GtkStatusIcon.
#pragma once

#include <memory>

#include "shell/services.h"

namespace quorvel::gtk {

// Must be called on the GTK main-loop thread after gtk_init; the returned service and
// the tray objects it creates live on that thread (menu item setters are safe from any).
std::unique_ptr<shell::TrayService> make_tray_service();

}  // namespace quorvel::gtk
