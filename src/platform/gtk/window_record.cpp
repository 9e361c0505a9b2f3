/*
 * Forwards label lookups to the table and takes windows out of service. retire_window() is reached
 * both when the shell ends a window and from GTK's "destroy" signal, and the Destroyed state makes
 * a second arrival return early.
 */
#include "platform/gtk/window_record.h"

#include "platform/gtk/x11_input_gtk.h"

namespace quorvel::gtk {

bool WindowRegistry::add(std::shared_ptr<WindowRecord> record) {
  // Copied in its own statement because the evaluation order of call arguments is unspecified, and
  // record could be moved from before its label is read.
  std::string label = record->settings.label;
  return table_.add(std::move(label), std::move(record));
}

Result<std::shared_ptr<WindowRecord>> WindowRegistry::find(std::string_view label) const {
  return table_.find(label);
}

bool WindowRegistry::contains(std::string_view label) const { return table_.contains(label); }

bool WindowRegistry::remove(const WindowRecord& record) {
  return table_.remove(record.settings.label, record);
}

std::shared_ptr<WindowRecord> WindowRegistry::record_of_view(const WebKitWebView* view) const {
  return table_.find_if([view](const WindowRecord& record) { return record.view == view; });
}

WebKitWebView* WindowRegistry::any_view() const {
  auto record = table_.find_if([](const WindowRecord& record) { return record.view != nullptr; });
  return record ? record->view : nullptr;
}

std::vector<std::shared_ptr<WindowRecord>> WindowRegistry::take_all() { return table_.take_all(); }

// The caller must hold its own reference, since leaving the registry may drop the last other one.
void retire_window(WindowRecord& record, Teardown how) {
  if (record.lifecycle == Lifecycle::Destroyed) return;
  // Out of the registry first: from here on no thread finds it.
  record.parts.registry.remove(record);
  record.parts.initial_loads.drop(record.settings.label);
  record.lifecycle = Lifecycle::Destroyed;
  record.visible = false;
  GtkWidget* window = GTK_WIDGET(record.window);
  if (record.view != nullptr) g_signal_handlers_disconnect_by_data(record.view, &record);
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, &record);
    remove_focus_filter(record);
  }
  // Cleared before the widget is destroyed, so that code run by the destruction finds null here;
  // the local window still names the widget.
  record.window = nullptr;
  record.view = nullptr;
  if (how == Teardown::DestroyWidget && window != nullptr) gtk_widget_destroy(window);
}

}  // namespace quorvel::gtk
