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

// The display the application runs on, as the sandboxed web process would have to reach it.
struct SandboxDisplay {
  enum class Kind { X11, Wayland, Other };
  Kind kind = Kind::Other;
  std::string x_display;        // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string runtime_dir;      // XDG_RUNTIME_DIR
  std::string x_socket_dir = "/tmp/.X11-unix";
};

// The display of this process (GDK's default display and the environment).
SandboxDisplay current_sandbox_display();

// Whether the web process in WebKit's sandbox can reach the display: WebKit gives it a local X
// server's socket file and the compositor's socket by its name in the runtime folder, nothing
// else. A web process that cannot open the display ends WebKit's launch, and the whole
// application with it, so the sandbox stays off then.
Status sandbox_reaches_display(const SandboxDisplay& display);

// Whether bubblewrap can make the namespaces WebKit asks for here and the web process would
// reach the display: an error says why not.
Status probe_web_sandbox(const SandboxTools& tools = {},
                         const SandboxDisplay& display = current_sandbox_display());

// The same probe in two halves, so that bubblewrap's start overlaps the rest of the start-up
// rather than holding it: start_web_sandbox_probe() starts bubblewrap and returns at once;
// finish_web_sandbox_probe() waits for its answer (it starts the probe itself if none was
// started) and checks the display. Event-loop thread only.
void start_web_sandbox_probe(const SandboxTools& tools = {});
Status finish_web_sandbox_probe(const SandboxDisplay& display = current_sandbox_display());

}  // namespace quorvel::gtk
