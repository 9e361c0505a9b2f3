// Recovery: what a window does when its service page cannot load or its web content
// process ends, and how it comes back by itself. The decisions are values (the free
// functions and EndHistory); `Recovery` applies them through the window shell, which
// reports load failures, process ends, responsiveness, the network and shown windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel::recovery {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- decisions

// Why a window shows the offline page; each has its own sentence.
enum class OfflineReason { Unreachable, NotPrivate, KeepsEnding };

enum class FailureResponse { ShowOfflinePage, LeaveAlone };
struct FailureDecision {
  FailureResponse response = FailureResponse::LeaveAlone;
  OfflineReason reason = OfflineReason::Unreachable;
  friend bool operator==(const FailureDecision&, const FailureDecision&) = default;
};

// The offline page replaces a page that could not be reached (connection, DNS, time-out),
// a TLS failure, and the gateway statuses 502, 503 and 504 of the top-level document.
// Cancelled loads and every other status (a page the service rendered itself) stay.
FailureDecision decide_load_failure(const shell::LoadFailure& failure);

// Back-off between automatic retries of one window: about 3 s, doubling up to 5 min,
// each delay moved by up to a fifth either way. `jitter` is uniform in [0, 1).
inline constexpr std::chrono::milliseconds kFirstRetry{3000};
inline constexpr std::chrono::milliseconds kLongestRetry{5 * 60 * 1000};
std::chrono::milliseconds backoff_delay(unsigned failed_attempts, double jitter);

// A web content process that ends this many times within the window is not reloaded again
// by itself: the windows show the offline page with its button instead.
inline constexpr int kCrashLoopEnds = 3;
inline constexpr std::chrono::seconds kCrashLoopWindow{60};
// A reload after a process end that has neither finished nor failed within this time is asked
// for again, once: a hidden window's reload can stall while the platform is still settling
// the relaunched process.
inline constexpr std::chrono::milliseconds kReloadCheck{5000};
inline constexpr unsigned kReloadAttempts = 2;
// The load watchdog. Neither webview puts a time limit on a load, and a load can be lost
// before it starts without any report; both would leave a window blank for good.
// A load asked of a window that has not started by then is asked for again, once. The first
// loads of a start wait for WebKit's web and network processes to launch, which on a machine
// busy starting a session took more than 5 s in about one start in six.
inline constexpr std::chrono::milliseconds kLoadStartCheck{10000};
// A top-level load of the service that has not committed this long after it was asked for
// (or started by the page) is stopped and handled as a time-out: a server, captive portal or
// proxy that accepts the connection and never answers. The service answers well within it
// even to a machine busy starting a session; longer would leave the user without a word.
inline constexpr std::chrono::seconds kCommitLimit{30};
// A page unresponsive this long counts as a dead process.
inline constexpr std::chrono::seconds kHangLimit{10};

enum class EndResponse { ReloadWindows, ShowOfflinePages };

// The recent ends of the web content process.
class EndHistory {
 public:
  EndResponse record(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// "crashed", "exceeded its memory limit", ... for the log line.
std::string_view describe(shell::WebContentEnd how);

// The offline page for a window that was to show `address`, in `language`: logo, one
// sentence, and a "Try again" link to the address itself (an ordinary navigation, decided
// by the window's navigation hook). No script, no globals.
std::string offline_page_html(Language language, OfflineReason reason, const url::Url& address);
// For windows that show nothing of their own (the transparent notification overlay).
std::string empty_page_html();

// ---------------------------------------------------------------- the controller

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
