// Feature interface: the application-wide update state, the menu items that show its progress
// and the threads of the update work, and the steps of a check and an install.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auto_update/update_items.h"
#include "auto_update/update_state.h"
#include "auto_update/update_threads.h"
#include "core/app_context.h"
#include "shell/services.h"
#include "shell/updater.h"
#include "url/url.h"

namespace quorvel {

// The feature's three parts, each with its own lock: the state with its idle ticks (and the
// pending update it owns), the update items, and the threads. No two of the locks are held
// together, and none across a check, an install, a dialog or a call into the window shell
// other than the thread-safe menu item setters.
class AutoUpdate : public UpdateProgress, public UpdateItems, public UpdateThreads {
 public:
  void end() {
    stop();
    join();
  }
  // The threads end before the state and items they use.
  ~AutoUpdate() { end(); }
};

// Set-up step: creates the application's update state unless it is already present.
void register_auto_update(AppContext& app);

// Whether the install step may write the relaunch marker.
enum class Relaunch { No, Yes };

// The check step: asks the updater, downloads and verifies when there is a newer version.
// Nothing when there is no update. Runs on the calling thread until the work is done.
Result<std::optional<PendingUpdate>> check_step(AppContext& app);
// Ready with the update; the items show the restart text with its version, enabled.
void mark_ready(AppContext& app, PendingUpdate update);
// Installs the pending update (nothing when the state is not Ready). A failed install drops
// the pending update and leaves the state Idle with the items back at their default text, so
// the next check runs.
void install_step(AppContext& app, Relaunch relaunch);

// Whether this copy installs updates itself (an updater is there and says so). A copy
// installed by the system or a package manager checks and downloads nothing.
bool updates_itself(const AppContext& app);
// The manual check's answer for such a copy: updates come from where it was installed.
void show_updates_where_installed(AppContext& app);

// The tray item's action, on the event-loop thread: start a check, do nothing while busy, or
// install a ready update, each on a thread of its own; for a copy that does not update itself,
// the dialog saying where updates come from. A thread that cannot be started puts the state
// and the item back and logs a line.
void manual_update_action(AppContext& app);
// The manual check with its dialogs, on its own thread.
void manual_check(AppContext& app);

// The download page: the service's "/download" with "installed" = this version.
url::Url download_page_address();
// Replaces every "{version}" in `text`.
std::string with_version(std::string_view text, std::string_view version);

// Quit: the updater's work in flight is cancelled and open dialogs are answered, then every
// update thread is joined (AutoUpdate::end). After this no update thread runs.
void end_update_work(AppContext& app);

// Restart after a successful install: through the event loop, or directly when the request
// cannot reach it.
void restart_application(AppContext& app);

}  // namespace quorvel
