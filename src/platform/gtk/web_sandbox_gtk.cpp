#include "platform/gtk/web_sandbox_gtk.h"

#include <glib.h>

#include <string_view>

#include "platform/gtk/gtk_glib.h"

namespace quorvel::gtk {

namespace {

bool executable(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) &&
         !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// The first line of what bubblewrap said, for the log line.
std::string first_line(const char* text) {
  std::string_view all(text != nullptr ? text : "");
  all = all.substr(0, all.find('\n'));
  return std::string(all);
}

}  // namespace

Status probe_web_sandbox(const SandboxTools& tools) {
  if (!executable(tools.bubblewrap)) return fail(tools.bubblewrap + " is not installed");
  if (!executable(tools.dbus_proxy)) return fail(tools.dbus_proxy + " is not installed");
  // The namespaces and mounts WebKit's launcher asks for (a new user namespace where one is
  // allowed, and its own /proc), around a program that does nothing.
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
  char* err = nullptr;
  int status = 0;
  GError* raw = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                    nullptr, nullptr, nullptr, &err, &status, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(error_from(error.get(), "bubblewrap could not be started"));
  }
  const std::string said = first_line(err);
  g_free(err);
  GError* exit_raw = nullptr;
  if (!g_spawn_check_wait_status(status, &exit_raw)) {
    ErrorPtr error(exit_raw);
    return fail("bubblewrap cannot make the namespaces" + (said.empty() ? "" : ": " + said));
  }
  return {};
}

}  // namespace quorvel::gtk
