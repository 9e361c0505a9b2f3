// X11 input of the shell's windows: the focus filter that tells keyboard-grab focus changes
// from real ones, input shaping for click-through windows (the frames included), and the key
// press of a global shortcut while its handler runs.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::gtk {

struct WindowRecord;

// Watches the X focus events of a realised window (records their mode in the record).
void install_focus_filter(WindowRecord& record);
void remove_focus_filter(WindowRecord& record);
// True when the last focus change of the window came from a keyboard grab (a global
// shortcut being pressed or released), not from the user moving the focus.
bool focus_moved_by_grab(const WindowRecord& record);

// Applies record.mouse to the window and the window manager's frames around it.
void apply_mouse_input(WindowRecord& record);
// Gives the frames around a click-through window an empty input shape again (after map or
// re-framing); records which frames were shaped.
void shape_frames(WindowRecord& record);

// The key press a global shortcut's handler acts on. A key grab's events reach GDK only as X
// events on the root window, seen by filters, and never become a GdkEvent: without this,
// gtk_get_current_event_time() knows no time for them and the pointer has to be asked for,
// each a round trip to the X server while the user waits for a window.
struct ShortcutPress {
  std::uint32_t time = 0;  // X server time of the press
  // Where the pointer was at the press, in the root window's (physical) pixels; none when the
  // press did not tell (the pointer on another screen, or the press not seen).
  std::optional<std::int32_t> root_x, root_y;
};

// Starts recording the key presses reported on the root window; once per process, before
// the key grabs' own filter (libkeybinder's) sees them. Needs an X11 display.
void watch_root_key_presses();
// The shortcut press being handled: set while a ShortcutPressScope lives, else none.
std::optional<ShortcutPress> current_shortcut_press();

// Marks the press with the X server time `time` (the one libkeybinder is handling) as current
// for as long as the scope lives, on the event-loop thread.
class ShortcutPressScope {
 public:
  explicit ShortcutPressScope(std::uint32_t time);
  ~ShortcutPressScope();
  ShortcutPressScope(const ShortcutPressScope&) = delete;
  ShortcutPressScope& operator=(const ShortcutPressScope&) = delete;

 private:
  std::optional<ShortcutPress> previous_;
};

}  // namespace quorvel::gtk
