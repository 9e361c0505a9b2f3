// Who asked for a navigation, from what a window shell's engine tells at decision time. Every
// shell gathers the facts and asks this one rule.
#pragma once

#include <optional>
#include <string_view>

#include "shell/window_shell.h"

namespace quorvel {

// Which frame a navigation is of, as far as the engine says.
enum class NavigatingFrame {
  Top,      // the engine reports the window's top frame (WebView2's NavigationStarting)
  Sub,      // an iframe (WebView2's FrameNavigationStarting)
  Unknown,  // the engine does not say (WebKitGTK's policy decisions cover every frame)
};

struct NavigationFacts {
  bool user_gesture = false;  // the engine's own gesture flag
  bool redirect = false;      // a server redirect of a navigation already under way
  NavigatingFrame frame = NavigatingFrame::Unknown;
  // The address the window's top frame shows when the navigation is decided ("" if none).
  std::string_view top_document;
  // The Referer header of the navigation's request, "" when it has none, nothing where the
  // engine does not show it (WebView2's NavigationStarting never does). The engine computes it
  // from the document that started the navigation; a page can withhold it but never make it
  // name another origin.
  std::optional<std::string_view> referrer;
};

// User when the engine reports a gesture. Service when, without one, the top frame shows a
// page of the service origin and that page asked, which needs either a referrer of the service
// origin or, where the engine shows none, a navigation the engine reports as the top frame's
// own. Never for a redirect or an iframe's navigation. Page otherwise.
shell::Initiator navigation_initiator(const NavigationFacts& facts);

}  // namespace quorvel
