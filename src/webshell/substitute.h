// Where a web view is with a page of the application's own shown in place of one that could
// not load (the offline page), and so which of its load events are page events: both shells
// feed their toolkit's load events in and ask it, and keep their page events apart from the
// substitute the same way.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::webshell {

enum class Substitute {
  None,       // the view shows (or loads) pages
  Requested,  // asked for; events until its own start belong to the load it replaces
  Loading     // started; its events up to its finish are not page events
};

// An engine's own id of a load (WebView2 numbers its navigations; WebKit names none).
using LoadId = std::uint64_t;

class SubstituteState {
 public:
  // The shell is about to ask its toolkit for the substitute page. Returns the state before,
  // to put back with `withdraw` should the toolkit refuse.
  Substitute request();
  void withdraw(Substitute before);

  // A load of the view starts that is the substitute's if one was asked for (WebKit: the first
  // start after the request; WebView2: the about:blank or data: navigation it makes of the
  // string, with its id). Whether the start is a page event.
  [[nodiscard]] bool on_load_started(std::optional<LoadId> id = std::nullopt);
  // A load of the view finished (also after a failure). Where the engine names its loads, only
  // the substitute's own finish ends it. Whether the finish is a page event.
  [[nodiscard]] bool on_load_finished(std::optional<LoadId> id = std::nullopt);
  // A page loads again: the application navigates the view, or a page's own navigation is let
  // through (a link of the substitute page).
  void on_navigation();
  // The web content ended, and with it a substitute that was on its way.
  void on_content_ended();

  // The view's events now belong to the substitute or to the load it replaces: no page events,
  // no failures to report.
  bool suppresses_page_events() const { return state_ != Substitute::None; }
  // Asked for and not started yet: the next start of the substitute's own kind is its.
  bool awaits_start() const { return state_ == Substitute::Requested; }
  Substitute state() const { return state_; }

 private:
  Substitute state_ = Substitute::None;
  std::optional<LoadId> loading_;  // the substitute's load, while Loading, where it has an id
};

}  // namespace quorvel::webshell
