// Recovery: what a window does when its service page cannot load or its web content
// process ends, and how it comes back by itself. The decisions are values
// (`recovery/decisions.h`), the pages shown meanwhile come from `recovery/offline_page.h`;
// `Recovery` applies them through the window shell, which reports load failures, process
// ends, responsiveness, the network and shown windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "recovery/decisions.h"
#include "recovery/offline_page.h"
#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel::recovery {

// How a window shows that its page is missing.
enum class OfflinePresentation {
  Page,    // the offline page
  Nothing  // a transparent empty page, and the window lets the mouse through
};

struct RecoveryOptions {
  // Uniform in [0, 1); the default draws from a random engine.
  std::function<double()> jitter;
  std::function<Clock::time_point()> now;  // default: Clock::now
  std::function<Language()> language;      // default: the catalog's default language
};

// Lives on the event-loop thread; owned by a shared_ptr (timers hold weak references).
class Recovery : public std::enable_shared_from_this<Recovery> {
 public:
  static std::shared_ptr<Recovery> create(shell::WindowShell& shell, RecoveryOptions options = {});

  void set_presentation(std::string_view label, OfflinePresentation presentation);
  // Called after a window started to show the offline page (e.g. to retire the splash).
  std::function<void(std::string_view label)> on_offline_page_shown;

  // Shell events.
  void page_load(std::string_view label, shell::PageLoadKind kind, const url::Url& address);
  void load_progress(std::string_view label, shell::LoadProgress step, const url::Url& address);
  void load_failed(std::string_view label, const shell::LoadFailure& failure);
  void web_content_ended(shell::WebContentEnd how);
  void responsiveness_changed(std::string_view label, shell::Responsiveness state);
  void network_changed(shell::NetworkAvailability state);
  void window_shown(std::string_view label);

  bool shows_offline_page(std::string_view label) const;

 private:
  struct Window {
    std::optional<url::Url> address;  // the address the window is meant to show
    bool offline = false;
    OfflineReason reason = OfflineReason::Unreachable;
    unsigned failed_attempts = 0;
    std::uint64_t timer = 0;  // the pending retry timer's number; 0: none
    std::optional<Clock::time_point> unresponsive_since;
    std::uint64_t reload_check = 0;  // a reload after a process end not yet seen done
    unsigned reload_attempts = 0;
    // The load watchdog: the load being watched (its timers' number; 0: none), whether it
    // has started, and whether it was asked for again already.
    std::uint64_t watched_load = 0;
    bool load_started = false;
    bool load_asked_again = false;
  };

  Recovery(shell::WindowShell& shell, RecoveryOptions options);
  void show_offline(std::string_view label, Window& window, OfflineReason reason);
  void schedule_retry(std::string_view label, Window& window);
  void retry(std::string_view label, Window& window);
  // Paused windows: those that show the offline page after a crash loop.
  enum class PausedWindows { Include, Skip };
  void retry_offline_windows(std::string_view except, PausedWindows paused);
  Window& window_for(std::string_view label);
  void forget_closed_windows();
  void reload_after_end(const std::string& label, Window& window);
  void watch_load(std::string_view label, Window& window, const url::Url& address);
  void check_load_started(const std::string& label, std::uint64_t load);
  void check_load_committed(const std::string& label, std::uint64_t load);

  shell::WindowShell& shell_;
  RecoveryOptions options_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> order_;  // labels in the order the windows first reported
  std::map<std::string, OfflinePresentation, std::less<>> presentations_;
  EndHistory ends_;
  std::uint64_t next_timer_ = 0;
  bool ending_hung_process_ = false;
  bool asking_again_ = false;  // the watchdog's own request, reported back by the shell
};

}  // namespace quorvel::recovery
