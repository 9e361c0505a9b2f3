// WebKit's sandbox of the web content process: bubblewrap puts the process in namespaces of
// its own with only the system's read-only files, and xdg-dbus-proxy filters its D-Bus. A page
// that breaks WebKit then reaches neither the user's sign-in (cookies.sqlite) nor the
// installation the next start runs. Where bubblewrap cannot start (no user namespaces, a
// container's seccomp profile) the sandbox stays off with one log line: a window without a
// web process would be blank.
#pragma once

#include <string>

#include "shell/error.h"

namespace quorvel::gtk {

// The programs WebKit runs for its sandbox, at the paths it was built with.
struct SandboxTools {
  std::string bubblewrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Whether bubblewrap can make the namespaces WebKit asks for here: an error says why not.
Status probe_web_sandbox(const SandboxTools& tools = {});

}  // namespace quorvel::gtk
