// The application-wide update state: Idle, Busy or Ready, the idle ticks the unattended install
// counts, and the pending update that only Ready owns. One lock; never held across a check,
// an install, a dialog or a call into the window shell.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/updater.h"

namespace quorvel {

enum class UpdateState { Idle, Busy, Ready };

// A downloaded and verified update waiting for installation; only the Ready state owns one.
struct PendingUpdate {
  shell::UpdateDescriptor descriptor;
  std::unique_ptr<shell::VerifiedPackage> package;
  std::string version;  // the manifest's version, shown in the tray text and log lines
};

// Every member is safe from any thread.
class UpdateProgress {
 public:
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

 private:
  mutable std::mutex mutex_;
  UpdateState state_ = UpdateState::Idle;
  std::uint32_t idle_ticks_ = 0;
  std::optional<PendingUpdate> pending_;
};

}  // namespace quorvel
