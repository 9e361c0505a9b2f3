// Process entry of quorvel desktop on Linux: one instance per user session; the
// first instance assembles the GTK platform and the application and runs the loop.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/application.h"
#include "app/config.h"
#include "navigation/deep_links.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_services.h"
#include "platform/gtk/gtk_window_shell.h"
#include "platform/gtk/tray_gtk.h"

namespace {

constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;

// Everything the first instance owns for the life of the process.
struct Primary {
  quorvel::gtk::GtkWindowShell shell;
  quorvel::gtk::LibnotifyNotifier notifier;
  quorvel::gtk::GioUriLauncher launcher;
  quorvel::gtk::KeybinderShortcuts shortcuts;
  std::unique_ptr<quorvel::shell::TrayService> tray;
  // Built from the services declared above it. Members are destroyed in reverse order, so the
  // context goes before the tray and the shell; keep it below them.
  std::optional<quorvel::AppContext> app;
  std::optional<quorvel::Configuration> configuration;
};

// Gives an exit code when a start-up step fails and no value when set-up succeeded. The steps
// build on each other: the context needs the tray, and set-up needs the context.
std::optional<int> start_primary(Primary& primary, const std::vector<std::string>& arguments) {
  // The single-instance service is already in place: this is the first instance.
  (void)primary.notifier.initialise(quorvel::identity::product_name);
  primary.tray = quorvel::gtk::make_tray_service();
  if (!primary.tray) {
    std::fprintf(stderr, "error while building quorvel desktop: the tray service is unavailable\n");
    return 1;
  }
  primary.app.emplace(quorvel::AppContext{primary.shell, primary.notifier, primary.launcher,
                                          primary.shortcuts, *primary.tray, arguments, nullptr,
                                          nullptr, nullptr});
  auto& app = *primary.app;
  // Put in place before run_setup, so that start_deep_links finds this service instead of making
  // its own.
  app.deep_links = std::make_shared<quorvel::DeepLinkService>(arguments);
  primary.shell.set_event_listener(quorvel::make_window_event_listener(app));

  // Two results are nested here: the outer one tells whether the thread could be started, the
  // inner one is the status of the work done on it. The outer one must be tested first, because
  // the inner one exists only if it succeeded.
  auto built =
      quorvel::gtk::run_on_thread_with_stack(config_thread_stack, [&]() -> quorvel::Status {
        primary.configuration = quorvel::build_configuration();
        return {};
      });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 built.error().message.c_str());
    return 1;
  }
  if (!*built) {
    std::fprintf(stderr, "failed to create the quorvel desktop configuration: %s\n",
                 built->error().message.c_str());
    return 101;
  }

  if (auto status = quorvel::run_setup(app); !status) {
    std::fprintf(stderr, "error while running quorvel desktop: %s\n",
                 status.error().message.c_str());
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Held by pointer so that it can be destroyed at a chosen moment after the loop, while main is
  // still running. The callbacks capture it by reference.
  auto primary = std::make_unique<Primary>();
  quorvel::gtk::InstanceCallbacks callbacks;
  callbacks.primary_launch = [&](const std::vector<std::string>& arguments) {
    return start_primary(*primary, arguments);
  };
  callbacks.second_launch = [&](const std::vector<std::string>& arguments,
                                const std::string& working_directory) {
    // The context is empty until start_primary has filled it, so a launch reported before then is
    // ignored.
    if (primary->app) quorvel::on_second_launch(*primary->app, arguments, working_directory);
  };
  const std::string identifier(quorvel::identity::identifier);
  const int code =
      quorvel::gtk::run_single_instance(identifier.c_str(), argc, argv, std::move(callbacks));
  // Windows and the tray go before the loop's last references do.
  primary.reset();
  // Asked only after the windows, the tray and the context are gone, so a new start does not
  // overlap with them. The 1 is returned if start_again comes back.
  if (quorvel::gtk::restart_requested()) {
    quorvel::gtk::start_again();
    return 1;
  }
  return code;
}
