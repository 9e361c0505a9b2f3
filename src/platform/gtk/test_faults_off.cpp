/*
 * Answers no for every label, so no load is dropped.
 */
#include "platform/gtk/test_faults.h"

namespace quorvel::gtk {

bool drops_first_load(std::string_view) { return false; }

}  // namespace quorvel::gtk
