// The tray icon's tooltip: the application's name and the states a user must not miss.
#pragma once

#include <optional>
#include <string>

#include "core/catalog.h"

namespace quorvel {

// What the tooltip reports; each state is one line under the name.
struct TrayStatus {
  std::optional<std::string> update_ready;  // the version waiting for a restart
  bool add_task_shortcut_unavailable = false;
  bool web_sandbox_off = false;  // fixed at start: other sites go to the browser
};

// State in, text out: one line per state that holds, in the order of TrayStatus.
std::string tray_tooltip(Language language, const TrayStatus& status);

}  // namespace quorvel
