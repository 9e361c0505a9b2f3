// Feature interface: the application-wide update state and the menu items that show its
// progress.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "shell/services.h"

namespace quorvel {

enum class UpdateState { Idle, Busy, Ready };

// Two independently locked parts: the state with its idle ticks, and the update items.
// The two locks are never held together and never across a call into the window shell
// other than the thread-safe menu item setters.
class AutoUpdate {
 public:
  // Appends an item; from then on set_update_items changes it. Any thread.
  void register_update_item(std::shared_ptr<shell::MenuItem> item, std::string default_text);
  // Sets every registered item's text (its default text when none is given), then its
  // enabled flag. Failures of the item setters are ignored. Any thread.
  void set_update_items(std::optional<std::string_view> text, bool enabled);
  std::size_t update_item_count() const;

  UpdateState state() const;
  void set_state(UpdateState state);
  // Moves `from` to Busy in one step; false (and no change) when the state is not `from`.
  bool begin_work(UpdateState from);

  std::uint32_t idle_ticks() const;
  // Adds one tick (stopping at the largest value) and returns the new count.
  std::uint32_t add_idle_tick();
  void reset_idle_ticks();

 private:
  struct UpdateItem {
    std::shared_ptr<shell::MenuItem> item;
    std::string default_text;
  };

  mutable std::mutex state_mutex_;
  UpdateState state_ = UpdateState::Idle;
  std::uint32_t idle_ticks_ = 0;

  mutable std::mutex items_mutex_;
  std::vector<UpdateItem> items_;
};

// Set-up step: creates the application's update state unless it is already present.
void register_auto_update(AppContext& app);

}  // namespace quorvel
