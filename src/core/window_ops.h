// Window operations every feature uses, spelled once.
#pragma once

#include <string_view>

#include "core/app_context.h"

namespace quorvel {

// Show, un-minimise, focus; each failure ignored.
void bring_to_front(AppContext& app, std::string_view label);
// Show and un-minimise without taking the focus (the window decides whether it takes it).
void show_unminimized(AppContext& app, std::string_view label);

}  // namespace quorvel
