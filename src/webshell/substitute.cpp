/*
 * Tracks a substitute page from None through Requested to Loading and back, answering for each
 * load event whether it belongs to a real page.
 */
#include "webshell/substitute.h"

#include <utility>

namespace quorvel::webshell {

Substitute SubstituteState::request() { return std::exchange(state_, Substitute::Requested); }

void SubstituteState::withdraw(Substitute before) {
  // Once the substitute has started or a navigation has cleared it, the older state must not come
  // back.
  if (state_ == Substitute::Requested) state_ = before;
}

bool SubstituteState::on_load_started(std::optional<LoadId> id) {
  switch (state_) {
    case Substitute::None:
      return true;
    case Substitute::Requested:
      state_ = Substitute::Loading;
      loading_ = id;
      return false;
    case Substitute::Loading:
      return false;
  }
  return true;
}

bool SubstituteState::on_load_finished(std::optional<LoadId> id) {
  switch (state_) {
    case Substitute::None:
      return true;
    case Substitute::Requested:
      return false;  // the load the substitute replaces
    // With loading_ at 7, a finish of 5 leaves the state alone, while 7 or a finish without an id
    // returns it to None.
    case Substitute::Loading:
      // The substitute itself, or a load it replaced that finished late.
      if (!id || !loading_ || *id == *loading_) on_navigation();
      return false;
  }
  return true;
}

void SubstituteState::on_navigation() {
  state_ = Substitute::None;
  loading_.reset();
}

void SubstituteState::on_content_ended() { on_navigation(); }

}  // namespace quorvel::webshell
