// X11 input of the shell's windows: the focus filter that tells keyboard-grab focus changes
// from real ones, and input shaping for click-through windows (the frames included).
#pragma once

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

}  // namespace quorvel::gtk
