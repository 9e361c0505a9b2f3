/*
 * Reports one load per process as lost: the first whose window label equals the environment
 * variable's value; without the variable, none.
 */
#include <cstdlib>
#include <string>

#include "platform/gtk/test_faults_gtk.h"

namespace quorvel::gtk {

bool drops_first_load(std::string_view label) {
  static bool dropped = false;  // the event-loop thread only
  const char* wanted = std::getenv("QUORVEL_TEST_DROP_FIRST_LOAD");
  if (dropped || wanted == nullptr || label != wanted) return false;
  dropped = true;
  return true;
}

}  // namespace quorvel::gtk
