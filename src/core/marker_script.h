// The script that tells service pages they run on the desktop, and in which window.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// One conditional statement: on a page whose own origin is the service origin, defines
// __QUORVEL_DESKTOP__, __QUORVEL_DESKTOP_WINDOW__ (the label) and
// __QUORVEL_DESKTOP_INTEGRATION_CALLBACK__ as read-only, non-enumerable,
// non-configurable globals. Labels are lower-case ASCII words, written unescaped.
std::string marker_script_for(std::string_view label);

}  // namespace quorvel
