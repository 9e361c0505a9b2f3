#include "auto_update/auto_update.h"

#include <limits>
#include <utility>

namespace quorvel {

void AutoUpdate::register_update_item(std::shared_ptr<shell::MenuItem> item,
                                      std::string default_text) {
  if (!item) return;
  std::lock_guard lock(items_mutex_);
  items_.push_back(UpdateItem{std::move(item), std::move(default_text)});
}

void AutoUpdate::set_update_items(std::optional<std::string_view> text, bool enabled) {
  std::lock_guard lock(items_mutex_);
  for (const auto& entry : items_) {
    // The item setters are safe from any thread; the lock only guards the list.
    (void)entry.item->set_text(text ? *text : std::string_view(entry.default_text));
    (void)entry.item->set_enabled(enabled);
  }
}

std::size_t AutoUpdate::update_item_count() const {
  std::lock_guard lock(items_mutex_);
  return items_.size();
}

UpdateState AutoUpdate::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void AutoUpdate::set_state(UpdateState state) {
  std::lock_guard lock(state_mutex_);
  state_ = state;
}

bool AutoUpdate::begin_work(UpdateState from) {
  std::lock_guard lock(state_mutex_);
  if (state_ != from) return false;
  state_ = UpdateState::Busy;
  return true;
}

std::uint32_t AutoUpdate::idle_ticks() const {
  std::lock_guard lock(state_mutex_);
  return idle_ticks_;
}

std::uint32_t AutoUpdate::add_idle_tick() {
  std::lock_guard lock(state_mutex_);
  if (idle_ticks_ < std::numeric_limits<std::uint32_t>::max()) ++idle_ticks_;
  return idle_ticks_;
}

void AutoUpdate::reset_idle_ticks() {
  std::lock_guard lock(state_mutex_);
  idle_ticks_ = 0;
}

void register_auto_update(AppContext& app) {
  if (!app.auto_update) app.auto_update = std::make_shared<AutoUpdate>();
}

}  // namespace quorvel
