/*
 * Gives the capture, preview and notify windows layer surfaces and translates a desktop position
 * into the edge anchors and margins such a surface is placed by. make_layer_surface has to come
 * first, before the window is realised, and sets layer, output and keyboard mode.
 * place_layer_surface can then run for each new position: it measures the window against a
 * monitor's work area and hands both rectangles to anchoring_in, which touches no GTK state.
 */
#include "platform/gtk/layer_shell_gtk.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

#include "core/labels.h"
#include "platform/gtk/placement_gtk.h"
#include "platform/gtk/window_record_gtk.h"

namespace quorvel::gtk {

// Compares the two gaps on each axis and anchors to the smaller. For an area of 1920x1080 at 0,0
// and a 400x300 window at 1500,760 the gaps are left 1500, right 20, top 760 and bottom 20, so the
// result is right and bottom with margins of 20.
LayerAnchoring anchoring_in(const webshell::Rect& area, const webshell::Rect& window) {
  LayerAnchoring out;
  const std::int64_t left = window.x - area.x;
  const std::int64_t right = area.x + area.width - (window.x + window.width);
  const std::int64_t top = window.y - area.y;
  const std::int64_t bottom = area.y + area.height - (window.y + window.height);
  // Halving an odd remainder leaves gaps such as 760 and 761, which must still count as centred.
  if (std::llabs(left - right) > 1) {
    if (left < right) {
      out.left = true;
      out.margin_left = left;
    } else {
      out.right = true;
      out.margin_right = right;
    }
  }
  if (std::llabs(top - bottom) > 1) {
    if (top < bottom) {
      out.top = true;
      out.margin_top = top;
    } else {
      out.bottom = true;
      out.margin_bottom = bottom;
    }
  }
  return out;
}

LayerKeyboard layer_keyboard_for(TakesKeys takes_keys, unsigned protocol_version) {
  if (takes_keys == TakesKeys::No) return LayerKeyboard::Never;
  return protocol_version >= layer_shell_on_demand_version ? LayerKeyboard::OnDemand
                                                           : LayerKeyboard::Exclusive;
}

bool layer_surfaces_available() { return gtk_layer_is_supported(); }

bool make_layer_surface(WindowRecord& record) {
  const std::string_view label = record.settings.label;
  const bool takes_keys = label == labels::capture || label == labels::preview;
  // Any other label leaves before the window is touched, so it stays an ordinary one.
  if (!takes_keys && label != labels::notify) return false;
  if (!gtk_layer_is_supported()) return false;
  GtkWindow* window = record.window;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "com.quorvel.desktop");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Zero reserves no space but keeps the surface clear of panels that do, so margins count from
  // the work area.
  gtk_layer_set_exclusive_zone(window, 0);
  // The compositor's focused output; there is no pointer position to follow.
  gtk_layer_set_monitor(window, nullptr);
  // gtk-layer-shell turns on-demand into none on an older protocol (KWin 5.27 offers 3).
  switch (layer_keyboard_for(takes_keys ? TakesKeys::Yes : TakesKeys::No,
                             gtk_layer_get_protocol_version())) {
    case LayerKeyboard::Never:
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
      break;
    case LayerKeyboard::Exclusive:
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
      break;
    case LayerKeyboard::OnDemand:
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
      break;
  }
  if (label == labels::notify) {
    // Until the page asks otherwise, its corner: the bottom-right one of the work area.
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  }
  return true;
}

bool is_layer_surface(const WindowRecord& record) {
  // Asked first: without layer-shell the library warns on every other question.
  return record.window != nullptr && gtk_layer_is_supported() &&
         gtk_layer_is_layer_window(record.window);
}

void place_layer_surface(WindowRecord& record, std::int64_t x, std::int64_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
  if (monitor == nullptr) return;
  int width = 0, height = 0;
  gtk_window_get_size(record.window, &width, &height);
  const LayerAnchoring at =
      anchoring_in(work_area_of(monitor), webshell::Rect{x, y, width, height});
  GtkWindow* window = record.window;
  // All four edges are written, the unanchored ones too; otherwise anchors from an earlier
  // placement, or the notify window's starting corner, would linger and pull against the new ones.
  const struct {
    GtkLayerShellEdge edge;
    bool anchored;
    std::int64_t margin;
  } edges[] = {{GTK_LAYER_SHELL_EDGE_TOP, at.top, at.margin_top},
               {GTK_LAYER_SHELL_EDGE_BOTTOM, at.bottom, at.margin_bottom},
               {GTK_LAYER_SHELL_EDGE_LEFT, at.left, at.margin_left},
               {GTK_LAYER_SHELL_EDGE_RIGHT, at.right, at.margin_right}};
  for (const auto& e : edges) {
    gtk_layer_set_anchor(window, e.edge, e.anchored);
    gtk_layer_set_margin(window, e.edge, static_cast<int>(e.margin));
  }
}

}  // namespace quorvel::gtk
