/*
 * Judges whether a sandboxed web process would work here by combining a look at the display's
 * socket with a trial run of bubblewrap. RunningProbe spawns the trial in its constructor and
 * collects the result in finish(), so other work can go on between the two. The split entry points
 * share one pending probe in g_started_probe, which finishing consumes. Failures travel as Status
 * values with a readable reason.
 */
#include "platform/gtk/web_sandbox_gtk.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
// Xlib's macro, not ours.
#undef Status

#include <optional>
#include <string_view>

#include "platform/gtk/glib_gtk.h"

namespace quorvel::gtk {

namespace {

// Directories usually carry the execute bit too, so they are ruled out separately.
bool executable(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) &&
         !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// The first line of what bubblewrap said, for the log line.
std::string first_line(const char* text) {
  std::string_view all(text != nullptr ? text : "");
  // Without a line break find() gives npos and the whole text is kept.
  all = all.substr(0, all.find('\n'));
  return std::string(all);
}

bool is_socket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string env_or_empty(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

SandboxDisplay current_sandbox_display() {
  SandboxDisplay display;
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk != nullptr && GDK_IS_WAYLAND_DISPLAY(gdk))
    display.kind = SandboxDisplay::Kind::Wayland;
  else if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk))
    display.kind = SandboxDisplay::Kind::X11;
  display.x_display = env_or_empty("DISPLAY");
  display.wayland_display = env_or_empty("WAYLAND_DISPLAY");
  display.runtime_dir = g_get_user_runtime_dir();
  return display;
}

Status sandbox_reaches_display(const SandboxDisplay& display) {
  switch (display.kind) {
    case SandboxDisplay::Kind::Wayland: {
      const std::string name =
          display.wayland_display.empty() ? "wayland-0" : display.wayland_display;
      // The name is appended to the runtime folder below, so a path such as /run/other/wayland-1
      // is refused rather than joined into a wrong one.
      if (name.find('/') != std::string::npos)
        return fail("the compositor's socket (WAYLAND_DISPLAY=" + name +
                    ") is not a name in the runtime folder");
      if (!is_socket(display.runtime_dir + "/" + name))
        return fail("the compositor's socket " + name + " is not in the runtime folder " +
                    display.runtime_dir);
      return {};
    }
    case SandboxDisplay::Kind::X11: {
      // A display over the network (host:N) is reached over the network; a local one
      // (:N or :N.S) only through its socket file.
      const std::string& name = display.x_display;
      if (!name.starts_with(':')) return {};
      // For :1.0 the dot is at index 2, so one character is taken and the socket is X1. For :1
      // there is no dot, and the huge count makes substr() stop at the string's end.
      const std::string number = name.substr(1, name.find('.') - 1);
      const std::string socket = display.x_socket_dir + "/X" + number;
      if (number.empty() || !is_socket(socket))
        return fail("the X server of DISPLAY=" + name + " has no socket file " + socket);
      return {};
    }
    case SandboxDisplay::Kind::Other:
      break;
  }
  return {};
}

namespace {

// One probe in flight: bubblewrap started, its answer not yet read.
class RunningProbe {
 public:
  explicit RunningProbe(const SandboxTools& tools) {
    if (!executable(tools.bubblewrap)) {
      early_ = fail(tools.bubblewrap + " is not installed");
      return;
    }
    if (!executable(tools.dbus_proxy)) {
      early_ = fail(tools.dbus_proxy + " is not installed");
      return;
    }
    // The namespaces and mounts WebKit's launcher asks for (a new user namespace where one
    // is allowed, and its own /proc), around a program that does nothing.
    const char* argv[] = {tools.bubblewrap.c_str(),
                          "--unshare-all",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "--",
                          "/bin/true",
                          nullptr};
    GError* raw = nullptr;
    process_.reset(g_subprocess_newv(
        argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &raw));
    if (!process_) {
      ErrorPtr error(raw);
      early_ = std::unexpected(error_from(error.get(), "bubblewrap could not be started"));
    }
  }

  // Waits for bubblewrap's answer.
  Status finish() {
    // A probe that never started has no process_ to wait for, so this test must come first.
    if (!early_) return early_;
    char* err = nullptr;
    GError* raw = nullptr;
    if (!g_subprocess_communicate_utf8(process_.get(), nullptr, nullptr, nullptr, &err, &raw)) {
      ErrorPtr error(raw);
      return std::unexpected(error_from(error.get(), "bubblewrap could not be started"));
    }
    const std::string said = first_line(err);
    g_free(err);
    // The exit status only has a meaning after a normal exit, so a death by signal is tested first
    // and counts as a failure too.
    if (!g_subprocess_get_if_exited(process_.get()) ||
        g_subprocess_get_exit_status(process_.get()) != 0)
      return fail("bubblewrap cannot make the namespaces" + (said.empty() ? "" : ": " + said));
    return {};
  }

 private:
  // Success until the constructor fails; an error here means process_ is null.
  Status early_;
  ObjectPtr<GSubprocess> process_;
};

std::optional<RunningProbe> g_started_probe;

}  // namespace

Status probe_web_sandbox(const SandboxTools& tools, const SandboxDisplay& display) {
  // The display check is a mere file lookup, so it goes first and spares a bubblewrap run when it
  // fails.
  if (auto reached = sandbox_reaches_display(display); !reached) return reached;
  return RunningProbe(tools).finish();
}

void start_web_sandbox_probe(const SandboxTools& tools) {
  // A probe already pending is kept, and the tools of a later call are then ignored.
  if (!g_started_probe) g_started_probe.emplace(tools);
}

Status finish_web_sandbox_probe(const SandboxDisplay& display) {
  start_web_sandbox_probe();
  auto probe = std::move(*g_started_probe);
  // Emptying the slot lets a later call start a fresh probe instead of waiting on a spent one.
  g_started_probe.reset();
  // Its answer is read either way, so that no bubblewrap is left unwaited for.
  Status answered = probe.finish();
  // When both checks fail, the display's reason is the one reported.
  if (auto reached = sandbox_reaches_display(display); !reached) return reached;
  return answered;
}

}  // namespace quorvel::gtk
