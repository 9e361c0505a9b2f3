/*
 * Keeps the update's state, its pending package and the idle count under one mutex, so other
 * threads see each change as a single step. Work claims Idle through begin_work, set_ready stores
 * the result, and take_pending hands it to a single installer. Updates that are replaced or
 * dropped here are destroyed after unlocking.
 */
#include "auto_update/update_state.h"

#include <limits>
#include <utility>

namespace quorvel {

UpdateState UpdateProgress::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void UpdateProgress::set_state(UpdateState state) {
  std::optional<PendingUpdate> freed;  // released after the lock: closing files takes time
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    if (state != UpdateState::Ready) freed = std::exchange(pending_, std::nullopt);
  }
}

bool UpdateProgress::begin_work(UpdateState from) {
  // Declared before the lock because locals die in reverse order: the old package is freed once
  // the mutex is released.
  std::optional<PendingUpdate> freed;
  std::lock_guard lock(mutex_);
  if (state_ != from) return false;
  state_ = UpdateState::Busy;
  freed = std::exchange(pending_, std::nullopt);
  return true;
}

void UpdateProgress::set_ready(PendingUpdate update) {
  std::optional<PendingUpdate> freed;
  std::lock_guard lock(mutex_);
  freed = std::exchange(pending_, std::move(update));
  state_ = UpdateState::Ready;
}

std::optional<PendingUpdate> UpdateProgress::take_pending() {
  std::lock_guard lock(mutex_);
  idle_ticks_ = 0;
  if (state_ != UpdateState::Ready || !pending_) return std::nullopt;
  state_ = UpdateState::Busy;
  // A plain move would leave pending_ engaged with a null package; the exchange empties it.
  return std::exchange(pending_, std::nullopt);
}

std::optional<std::string> UpdateProgress::pending_version() const {
  std::lock_guard lock(mutex_);
  if (state_ != UpdateState::Ready || !pending_) return std::nullopt;
  return pending_->version;
}

std::uint32_t UpdateProgress::idle_ticks() const {
  std::lock_guard lock(mutex_);
  return idle_ticks_;
}

std::uint32_t UpdateProgress::add_idle_tick() {
  std::lock_guard lock(mutex_);
  if (idle_ticks_ < std::numeric_limits<std::uint32_t>::max()) ++idle_ticks_;
  return idle_ticks_;
}

void UpdateProgress::reset_idle_ticks() {
  std::lock_guard lock(mutex_);
  idle_ticks_ = 0;
}

bool UpdateProgress::count_idle_tick(bool user_away, std::uint32_t install_after) {
  std::lock_guard lock(mutex_);
  if (state_ == UpdateState::Ready && user_away) {
    if (idle_ticks_ < std::numeric_limits<std::uint32_t>::max()) ++idle_ticks_;
    return idle_ticks_ >= install_after;
  }
  // Ticks must be consecutive: with install_after 10, nine away ticks and then one in use mean ten
  // more are needed.
  idle_ticks_ = 0;
  return false;
}

}  // namespace quorvel
