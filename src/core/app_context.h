// Everything the application logic reaches of its platform, handed to every operation.
#pragma once

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "shell/services.h"
#include "shell/updater.h"
#include "shell/window_shell.h"

namespace quorvel {

class DeepLinkService;
class AutoUpdate;
namespace recovery {
class Recovery;
}

struct AppContext {
  shell::WindowShell& shell;
  shell::Notifier& notifier;
  shell::UriLauncher& uri_launcher;
  shell::GlobalShortcuts& shortcuts;
  shell::TrayService& tray;
  shell::SystemFacts& system;
  // Arguments of this process, program path first.
  std::vector<std::string> process_arguments;
  // Set up during assembly and set-up; owned here for the life of the process.
  std::shared_ptr<DeepLinkService> deep_links;
  std::shared_ptr<AutoUpdate> auto_update;
  // The updater and the dialogs of the update item; null where the platform has none.
  shell::Updater* updater = nullptr;
  shell::DialogService* dialogs = nullptr;
  // Made first in the set-up sequence: offline page, reloads, back-off.
  std::shared_ptr<recovery::Recovery> recovery{};
  // How many dialogs of a window's own (file chooser, print dialog) are open, by label: losing
  // the focus to one is no focus loss.
  std::map<std::string, int, std::less<>> own_dialogs_open{};
};

}  // namespace quorvel
