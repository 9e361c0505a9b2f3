// The tray menu items that show the update's progress, and who follows a ready update. One
// lock, which only guards the list: the item setters are safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.h"

namespace quorvel {

// Every member is safe from any thread.
class UpdateItems {
 public:
  // Appends an item; from then on set_update_items changes it.
  void register_update_item(std::shared_ptr<shell::MenuItem> item, std::string default_text);
  // Sets every registered item's text (its default text when none is given), then its
  // enabled flag. Failures of the item setters are ignored.
  void set_update_items(std::optional<std::string_view> text, bool enabled);
  std::size_t update_item_count() const;
  // Told the pending version when an update becomes ready for a restart, and nothing when it
  // no longer is (a refused install). A later handler replaces an earlier one.
  void follow_ready(std::function<void(std::optional<std::string>)> handler);
  // Calls the handler outside the lock (it reaches the tray).
  void ready_changed(std::optional<std::string> version);

 private:
  struct UpdateItem {
    std::shared_ptr<shell::MenuItem> item;
    std::string default_text;
  };

  mutable std::mutex mutex_;
  std::vector<UpdateItem> items_;
  std::function<void(std::optional<std::string>)> ready_handler_;
};

}  // namespace quorvel
