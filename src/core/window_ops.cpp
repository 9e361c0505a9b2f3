/*
 * Wraps shell calls on one labelled window, showing it before un-minimising it and focusing it
 * last.
 */
#include "core/window_ops.h"

namespace quorvel {

void show_unminimized(AppContext& app, std::string_view label) {
  (void)app.shell.show(label);
  (void)app.shell.unminimize(label);
}

void bring_to_front(AppContext& app, std::string_view label) {
  show_unminimized(app, label);
  (void)app.shell.set_focus(label);
}

}  // namespace quorvel
