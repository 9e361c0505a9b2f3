// Feature interface: the application-wide update state and the menu items that show its
// progress.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "shell/services.h"
#include "shell/updater.h"
#include "url/url.h"

namespace quorvel {

enum class UpdateState { Idle, Busy, Ready };

// A downloaded and verified update waiting for installation; only the Ready state owns one.
struct PendingUpdate {
  shell::UpdateDescriptor descriptor;
  std::unique_ptr<shell::VerifiedPackage> package;
  std::string version;  // the manifest's version, shown in the tray text and log lines
};

// Two independently locked parts: the state with its idle ticks (and the pending update it
// owns), and the update items. The two locks are never held together and never across a
// check, an install, a dialog or a call into the window shell other than the thread-safe menu
// item setters.
class AutoUpdate {
 public:
  // Appends an item; from then on set_update_items changes it. Any thread.
  void register_update_item(std::shared_ptr<shell::MenuItem> item, std::string default_text);
  // Sets every registered item's text (its default text when none is given), then its
  // enabled flag. Failures of the item setters are ignored. Any thread.
  void set_update_items(std::optional<std::string_view> text, bool enabled);
  std::size_t update_item_count() const;
  // Told the pending version when an update becomes ready for a restart, and nothing when it
  // no longer is (a refused install). A later handler replaces an earlier one. Any thread.
  void follow_ready(std::function<void(std::optional<std::string>)> handler);
  void ready_changed(std::optional<std::string> version);

  UpdateState state() const;
  // Idle or Busy; a pending update is freed (after the lock is released).
  void set_state(UpdateState state);
  // Moves `from` to Busy in one step; false (and no change) when the state is not `from`.
  bool begin_work(UpdateState from);
  // Ready, owning `update`.
  void set_ready(PendingUpdate update);
  // The install step's first move: idle ticks to 0, and Ready becomes Busy handing out the
  // pending update. Any other state stays as it was and nothing is returned.
  std::optional<PendingUpdate> take_pending();
  // The version text of the pending update, when Ready.
  std::optional<std::string> pending_version() const;

  std::uint32_t idle_ticks() const;
  // Adds one tick (stopping at the largest value) and returns the new count.
  std::uint32_t add_idle_tick();
  void reset_idle_ticks();
  // The loop's tick: when Ready and the user is away, adds one idle tick and answers whether
  // the count has reached `install_after`; otherwise sets the count to 0. One lock.
  bool count_idle_tick(bool user_away, std::uint32_t install_after);

  // The threads of the update work (background loop, manual checks, installs) belong to
  // this state: started here, woken and joined by end(). Any thread; fails when the thread
  // cannot be created or after end().
  Status start_thread(std::function<void()> work);
  // Sleeps for `duration` or until end(); false when ended.
  bool wait_for(std::chrono::milliseconds duration);
  // The event loop has ended: no update thread touches the shell from now on; a sleeping
  // loop wakes. Any thread.
  void stop();
  // Joins every thread started here, so that nothing runs on once the objects the threads use
  // are freed. After stop(), on the thread that owns those objects.
  void join();
  void end() {
    stop();
    join();
  }
  bool ended() const { return ended_; }

  // How the threads are started; replaced by tests.
  using ThreadStarter = std::function<Status(std::function<void()>)>;
  void set_thread_starter(ThreadStarter starter);

  ~AutoUpdate();

 private:
  struct UpdateItem {
    std::shared_ptr<shell::MenuItem> item;
    std::string default_text;
  };

  mutable std::mutex state_mutex_;
  UpdateState state_ = UpdateState::Idle;
  std::uint32_t idle_ticks_ = 0;
  std::optional<PendingUpdate> pending_;

  mutable std::mutex items_mutex_;
  std::vector<UpdateItem> items_;
  std::function<void(std::optional<std::string>)> ready_handler_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::condition_variable wake_;
  std::list<Worker> workers_;
  ThreadStarter thread_starter_;
  std::atomic<bool> ended_ = false;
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
