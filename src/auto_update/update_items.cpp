#include "auto_update/update_items.h"

#include <utility>

namespace quorvel {

void UpdateItems::register_update_item(std::shared_ptr<shell::MenuItem> item,
                                       std::string default_text) {
  if (!item) return;
  std::lock_guard lock(mutex_);
  items_.push_back(UpdateItem{std::move(item), std::move(default_text)});
}

void UpdateItems::set_update_items(std::optional<std::string_view> text, bool enabled) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : items_) {
    // The item setters are safe from any thread; the lock only guards the list.
    (void)entry.item->set_text(text ? *text : std::string_view(entry.default_text));
    (void)entry.item->set_enabled(enabled);
  }
}

void UpdateItems::follow_ready(std::function<void(std::optional<std::string>)> handler) {
  std::lock_guard lock(mutex_);
  ready_handler_ = std::move(handler);
}

void UpdateItems::ready_changed(std::optional<std::string> version) {
  std::function<void(std::optional<std::string>)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = ready_handler_;
  }
  // Called outside the lock: the handler reaches the tray.
  if (handler) handler(std::move(version));
}

std::size_t UpdateItems::update_item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace quorvel
