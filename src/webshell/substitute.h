// Where a web view is with a page of the application's own shown in place of one that could
// not load (the offline page): both shells keep their page events apart from it the same way.
#pragma once

namespace quorvel::webshell {

enum class Substitute {
  None,       // the view shows (or loads) pages
  Requested,  // asked for; events until its own start belong to the load it replaces
  Loading     // started; its events up to its finish are not page events
};

}  // namespace quorvel::webshell
