// The small windows as layer surfaces on Wayland compositors that offer layer-shell (KDE,
// wlroots, Hyprland): quick capture and task preview above everything with the keyboard while
// shown, the notification overlay anchored at its corner without keyboard. Elsewhere (GNOME,
// X11) they stay ordinary windows.
#pragma once

#include <cstdint>

#include "platform/gtk/geometry_gtk.h"
#include "webshell/placement.h"

namespace quorvel::gtk {

struct WindowRecord;

// Where a layer surface sits in its output's area: the edges it is anchored to and the
// distance from each. No anchor on either side of an axis centres it on that axis.
struct LayerAnchoring {
  bool top = false, bottom = false, left = false, right = false;
  std::int64_t margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
  friend bool operator==(const LayerAnchoring&, const LayerAnchoring&) = default;
};

// The anchoring that puts `window` where it is in `area`: centred on an axis where the
// gaps on both sides differ by at most a pixel, otherwise anchored to the nearer edge.
LayerAnchoring anchoring_in(const webshell::Rect& area, const webshell::Rect& window);

// How a layer surface takes the keyboard. On-demand (the compositor moves the keyboard in and
// out like a window's) needs version 4 of the protocol; before it, the only way for a window
// that is typed into to be sure of the keyboard is to hold it exclusively while shown.
enum class LayerKeyboard { Never, Exclusive, OnDemand };
enum class TakesKeys { No, Yes };
inline constexpr unsigned layer_shell_on_demand_version = 4;
LayerKeyboard layer_keyboard_for(TakesKeys takes_keys, unsigned protocol_version);

// Whether the compositor offers layer-shell at all.
bool layer_surfaces_available();

// Before the window is realised: makes the capture, preview and notify windows layer
// surfaces where the compositor offers layer-shell. True when the window became one.
bool make_layer_surface(WindowRecord& record);
bool is_layer_surface(const WindowRecord& record);

// Places a layer surface at `position` (logical pixels of the display): anchored in the area
// of the monitor holding that point, on the output the compositor chooses (Wayland tells a
// client nothing of the pointer; the compositor takes its focused output).
void place_layer_surface(WindowRecord& record, std::int64_t x, std::int64_t y);

}  // namespace quorvel::gtk
