// Faults a test build can inject into the shell, to show that the application heals them.
// Only a build with QUORVEL_TEST_FAULTS on (never Release) has them; elsewhere nothing is
// ever injected.
#pragma once

#include <string_view>

namespace quorvel::gtk {

// Whether the first load of the window `label` is to be lost: reported as asked for, never
// handed to the webview. Set by QUORVEL_TEST_DROP_FIRST_LOAD=<label>; once per process.
bool drops_first_load(std::string_view label);

}  // namespace quorvel::gtk
