/*
 * Keeps the live windows by label behind one mutex and takes a window apart once. Lookups hand out
 * shared pointers, so a record found just before its removal stays valid for the caller.
 * retire_window unregisters a record, then cuts it off from its widgets.
 */
#include "platform/gtk/window_record.h"

#include "platform/gtk/x11_input_gtk.h"

namespace quorvel::gtk {

bool WindowRegistry::add(std::shared_ptr<WindowRecord> record) {
  std::lock_guard lock(mutex_);
  const std::string label = record->settings.label;
  // A label already in use keeps its window, and the result is false.
  return windows_.emplace(label, std::move(record)).second;
}

Result<std::shared_ptr<WindowRecord>> WindowRegistry::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("no window labelled \"" + std::string(label) + "\"");
  return it->second;
}

bool WindowRegistry::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

bool WindowRegistry::remove(const WindowRecord& record) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(record.settings.label);
  // Compares the record itself, since another window may by now hold the same label.
  if (it == windows_.end() || it->second.get() != &record) return false;
  windows_.erase(it);
  return true;
}

std::shared_ptr<WindowRecord> WindowRegistry::record_of_view(const WebKitWebView* view) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, record] : windows_) {
    if (record->view == view) return record;
  }
  return nullptr;
}

WebKitWebView* WindowRegistry::any_view() const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, record] : windows_) {
    if (record->view != nullptr) return record->view;
  }
  return nullptr;
}

std::vector<std::shared_ptr<WindowRecord>> WindowRegistry::take_all() {
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
  {
    std::lock_guard lock(mutex_);
    // Emptied in one step, so the caller can retire the records without the lock, which
    // retire_window takes again through remove.
    windows.swap(windows_);
  }
  std::vector<std::shared_ptr<WindowRecord>> records;
  records.reserve(windows.size());
  for (auto& [label, record] : windows) records.push_back(std::move(record));
  return records;
}

void retire_window(WindowRecord& record, Teardown how) {
  if (record.lifecycle == Lifecycle::Destroyed) return;
  // Out of the registry first: from here on no thread finds it.
  record.parts.registry.remove(record);
  record.parts.initial_loads.drop(record.settings.label);
  record.lifecycle = Lifecycle::Destroyed;
  record.visible = false;
  GtkWidget* window = GTK_WIDGET(record.window);
  // Matches handlers connected with the record as data; those of watch_web_content carry their own
  // state and stay.
  if (record.view != nullptr) g_signal_handlers_disconnect_by_data(record.view, &record);
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, &record);
    remove_focus_filter(record);
  }
  record.window = nullptr;
  record.view = nullptr;
  // Comes last: the record is already marked Destroyed and detached, so signals from the
  // destruction no longer reach it.
  if (how == Teardown::DestroyWidget && window != nullptr) gtk_widget_destroy(window);
}

}  // namespace quorvel::gtk
