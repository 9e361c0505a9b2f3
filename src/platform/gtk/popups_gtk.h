// Windows opened for allowed new-window requests: a plain browser window each, sharing the
// web process of the view that asked, closed (not hidden) when the user closes it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::gtk {

struct PopupRecord;

class Popups {
 public:
  Popups() = default;
  Popups(const Popups&) = delete;
  Popups& operator=(const Popups&) = delete;

  // A new popup window around a view related to `related`, without an initialization
  // script; not shown. The view is the popup's (for WebKit's "create" signal).
  WebKitWebView* open(WebKitWebView* related);
  // Opens `uri` in a new popup and shows it (links with a target).
  void open_and_show(WebKitWebView* related, const std::string& uri);
  // Destroys every popup window (the shell's end).
  void destroy_all();

  // The popup's window is gone. Event-loop thread.
  void forget(const PopupRecord* popup);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<PopupRecord>> popups_;
};

}  // namespace quorvel::gtk
