// The record of one labelled window and the registry that finds records by label.
//
// One rule for every read and write of a record:
// - the registry's map is read and written under the registry's lock, and only the map
//   decides whether a label has a window: find() never reads a record's GTK fields;
// - a record's GTK objects and the state derived from X events are read and written on the
//   event-loop thread only;
// - `visible` and `minimized` are atomics, readable from any thread through a record that
//   find() returned.
// A record lives through created (GTK objects built, signals connected), realised (realised,
// focus filter installed, entered in the registry) and destroyed (out of the registry, every
// handler disconnected, its pointers cleared), always through retire_window().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/initial_loads.h"
#include "webshell/label_table.h"
#include "shell/error.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

class WindowRegistry;
class Popups;

enum class Lifecycle { Created, Realised, Destroyed };

// What the window callbacks reach besides their own record; owned by the shell.
struct ShellParts {
  WindowRegistry& registry;
  Popups& popups;
  const shell::WindowEventListener& listener;
  webshell::InitialLoads& initial_loads;
};

struct WindowRecord : std::enable_shared_from_this<WindowRecord> {
  WindowRecord(ShellParts& parts, shell::WindowSettings settings)
      : parts(parts), settings(std::move(settings)) {}

  ShellParts& parts;
  const shell::WindowSettings settings;  // as created (hooks included), read-only

  // Event-loop thread only.
  Lifecycle lifecycle = Lifecycle::Created;
  GtkWindow* window = nullptr;    // owned; destroyed with gtk_widget_destroy
  WebKitWebView* view = nullptr;  // child of window
  shell::MouseInput mouse = shell::MouseInput::Receive;
  std::vector<unsigned long> shaped_frames;  // X ids of frame windows given an empty input shape
  bool placed_after_map = false;
  // Mode of the last X focus event: focus changes caused by keyboard grabs (our own
  // global shortcuts) are not focus changes of the window.
  int last_focus_mode = 0;

  // Any thread.
  std::atomic<bool> visible{false};
  std::atomic<bool> minimized{false};
};

class WindowRegistry {
 public:
  // Enters a realised record; false when the label is taken.
  bool add(std::shared_ptr<WindowRecord> record);
  // The record of a label: the one label lookup of the shell. Any thread.
  Result<std::shared_ptr<WindowRecord>> find(std::string_view label) const;
  template <class Act>
  auto with_record(std::string_view label, Act&& act) const {
    return table_.with_record(label, std::forward<Act>(act));
  }
  bool contains(std::string_view label) const;
  // Takes the record out; false when it was not in (already retired). Any thread.
  bool remove(const WindowRecord& record);
  // Event-loop thread: the record of a view, and any view (to relate new views to).
  std::shared_ptr<WindowRecord> record_of_view(const WebKitWebView* view) const;
  WebKitWebView* any_view() const;
  // Empties the registry, handing every record over.
  std::vector<std::shared_ptr<WindowRecord>> take_all();

 private:
  webshell::LabelTable<WindowRecord> table_;
};

// How a record comes to its end.
enum class Teardown {
  DestroyWidget,  // we end the window (destroy_window, the shell's end)
  WidgetGone,     // GTK is destroying it already ("destroy" signal)
};

// The one teardown path: out of the registry, handlers and the focus filter removed, pointers
// cleared, the widget destroyed when we end it. Event-loop thread; a second call does nothing.
void retire_window(WindowRecord& record, Teardown how);

}  // namespace quorvel::gtk
