// Downloads of the windows' pages: WebKit saves only what the download gate lets through, into
// the user's download folder under a safe, new name, and the user is told when a file is
// there. Everything else is refused with a log line before a byte is written.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::gtk {

// An allowed navigation of a window's view: remembered with who started it and the page it
// started from, for the download its response may become.
void note_navigation(WebKitWebView* view, WebKitNavigationAction* action);

// A navigation to a blob: or data: address (an export the page made): true when it was decided
// here, as a download to save or refused; false leaves other addresses to the window's gate.
bool decide_export_navigation(WebKitWebView* view, WebKitNavigationPolicyDecision* decision);

// Tells the download decisions of `view` in which frame the user's gestures happen, and which
// link its context menu was opened on.
void track_gestures(WebKitWebView* view, WebKitUserContentManager* content);
// Whether the user's last gesture in `view` was in its top frame (false when none is known).
bool last_gesture_in_top_frame(WebKitWebView* view);

// A response policy decision of a view: true when the response is a file to save (an
// attachment) and was decided here, saved or refused; false leaves it to WebKit.
bool decide_download_response(WebKitWebView* view, WebKitResponsePolicyDecision* decision);

// Every download of the context passes here: one the shell did not allow is cancelled at once.
void watch_downloads(WebKitWebContext* context);

}  // namespace quorvel::gtk
