// Downloads of the windows' pages: WebKit saves only what the download gate lets through, into
// the user's download folder under a safe, new name, and the user is told when a file is
// there. Everything else is refused with a log line before a byte is written.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::gtk {

// An allowed navigation of a window's view: remembered with who started it and the page it
// started from, for the download its response may become.
void note_navigation(WebKitWebView* view, WebKitNavigationAction* action);

// A response policy decision of a view: true when the response is a file to save (an
// attachment) and was decided here, saved or refused; false leaves it to WebKit.
bool decide_download_response(WebKitWebView* view, WebKitResponsePolicyDecision* decision);

// Every download of the context passes here: one the shell did not allow is cancelled at once.
void watch_downloads(WebKitWebContext* context);

}  // namespace quorvel::gtk
