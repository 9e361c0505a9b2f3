// Process entry of quorvel desktop on Linux: one instance per user session; the
// first instance assembles the GTK platform and the application and runs the loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "auto_update/auto_update.h"
#include "core/app_context.h"
#include "core/build_config.h"
#include "core/config.h"
#include "navigation/deep_links.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/global_shortcuts_portal_gtk.h"
#include "platform/gtk/application_gtk.h"
#include "platform/gtk/services_gtk.h"
#include "platform/gtk/window_shell_gtk.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/linux/update/updater_linux.h"
#include "shell/system.h"

namespace {

// Everything the first instance owns for the life of the process.
struct Primary {
  quorvel::gtk::GtkWindowShell shell;
  quorvel::gtk::LibnotifyNotifier notifier;
  quorvel::gtk::GioUriLauncher launcher;
  // X key grabs or the desktop portal, chosen once from the display at start.
  std::unique_ptr<quorvel::shell::GlobalShortcuts> shortcuts;
  quorvel::gtk::GtkDialogService dialogs{shell};
  std::unique_ptr<quorvel::shell::TrayService> tray;
  quorvel::shell::PlatformSystemFacts system;
  std::unique_ptr<quorvel::shell::Updater> updater;
  std::optional<quorvel::AppContext> app;
  std::optional<quorvel::Configuration> configuration;
};

std::optional<int> start_primary(Primary& primary, const std::vector<std::string>& arguments) {
  // The single-instance service is already in place: this is the first instance.
  (void)primary.notifier.initialise(quorvel::identity::product_name);
  primary.shortcuts = quorvel::gtk::make_global_shortcuts();
  primary.tray = quorvel::gtk::make_tray_service();
  if (!primary.tray) {
    std::fprintf(stderr, "error while building quorvel desktop: the tray service is unavailable\n");
    return 1;
  }
  primary.app.emplace(quorvel::AppContext{primary.shell, primary.notifier, primary.launcher,
                                          *primary.shortcuts, *primary.tray, primary.system,
                                          arguments, nullptr, nullptr});
  auto& app = *primary.app;
  app.deep_links = std::make_shared<quorvel::DeepLinkService>(arguments);
  primary.shell.set_event_listener(quorvel::make_window_event_listener(app));

  if (auto code = quorvel::build_configuration_on_thread(quorvel::gtk::run_on_thread_with_stack,
                                                         primary.configuration)) {
    return code;
  }

  // The updater's endpoint, public key and limits come from the embedded configuration.
  const auto& config = *primary.configuration;
  primary.updater = quorvel::linux_update::make_updater(quorvel::linux_update::UpdaterSettings{
      .endpoints = config.updater.endpoints,
      .public_key = config.updater.public_key,
      .current_version = config.version,
      .release_time = quorvel::build::release_time,
      .max_manifest_bytes = quorvel::build::update_max_manifest_bytes,
      .max_package_bytes = quorvel::build::update_max_package_bytes,
  });
  app.updater = primary.updater.get();
  app.dialogs = &primary.dialogs;

  if (auto status = quorvel::run_setup(app); !status) {
    std::fprintf(stderr, "error while running quorvel desktop: %s\n",
                 status.error().message.c_str());
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything starts or hands over to a running instance.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quorvel desktop %s\n", std::string(quorvel::identity::version).c_str());
    return 0;
  }
  auto primary = std::make_unique<Primary>();
  quorvel::gtk::InstanceCallbacks callbacks;
  callbacks.primary_launch = [&](const std::vector<std::string>& arguments) {
    return start_primary(*primary, arguments);
  };
  callbacks.second_launch = [&](const std::vector<std::string>& arguments,
                                const std::string& working_directory) {
    if (primary->app) quorvel::on_second_launch(*primary->app, arguments, working_directory);
  };
  const std::string identifier(quorvel::identity::identifier);
  const int code =
      quorvel::gtk::run_single_instance(identifier.c_str(), argc, argv, std::move(callbacks));
  // The event loop has ended: every update thread is stopped and joined before the objects
  // it uses go.
  if (primary->app) quorvel::end_update_work(*primary->app);
  // Windows and the tray go before the loop's last references do.
  primary.reset();
  if (quorvel::gtk::restart_requested()) {
    quorvel::gtk::start_again();
    return 1;
  }
  return code;
}
