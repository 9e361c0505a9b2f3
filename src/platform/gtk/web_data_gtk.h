// The web context every window shares: the user's cookies in a persistent SQLite store and
// the website data (local storage, IndexedDB, caches) in private folders of the
// application's own, the application icon as every window's default icon, the network
// monitor, and a clean end when the session ends the process.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

#include "shell/window_shell.h"

namespace quorvel::gtk {

struct WebDataFolders {
  std::filesystem::path data;     // <user data dir>/<identifier>/webkit
  std::filesystem::path cache;    // <user cache dir>/<identifier>/webkit
  std::filesystem::path cookies;  // <data>/cookies.sqlite
};
WebDataFolders web_data_folders();

// Creates the folders (0700) and the cookie store (0600), or makes existing ones private.
Status prepare_web_data(const WebDataFolders& folders);

// The one web context of the process, made on first use (on the event-loop thread).
WebKitWebContext* shared_web_context();

// Spell checking for every web process, once. The dictionaries take tens of milliseconds of
// this thread to load, and nothing is typed before the first page shows: so not at start.
void load_spelling_dictionaries();

// Reports changes of the network's availability from now on; the listener outlives it.
void watch_network(const shell::WindowEventListener* listener);

// SIGTERM, SIGHUP and SIGINT end the event loop as "Quit" does, so that the web context is
// torn down in order instead of the process vanishing.
void end_cleanly_on_session_signals();

}  // namespace quorvel::gtk
