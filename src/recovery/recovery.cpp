/*
 * Keeps windows alive through failed page loads, web process ends and hangs. Shell events update
 * one record per label; a failure puts up a substitute page and arms a backoff retry, and a
 * finished load clears that state and wakes the other offline windows. Delayed tasks are not
 * cancelled: each captures a number, or the time a hang began, and does nothing once the record
 * holds another. The shell may call back in during a navigation, so flags are set before such
 * calls and label lists are copied before loops that navigate.
 */
#include "recovery/recovery.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/service.h"

namespace quorvel::recovery {

// The constructor is private, which rules out std::make_shared, and the object must belong to a
// shared_ptr before the first timer is set: otherwise weak_from_this() gives an empty pointer and
// the timers do nothing.
std::shared_ptr<Recovery> Recovery::create(shell::WindowShell& shell, RecoveryOptions options) {
  return std::shared_ptr<Recovery>(new Recovery(shell, std::move(options)));
}

Recovery::Recovery(shell::WindowShell& shell, RecoveryOptions options)
    : shell_(shell), options_(std::move(options)) {
  // Once the constructor is done all three options are callable, so later code calls them without
  // testing. The lambda is mutable because each draw advances the engine it owns.
  if (!options_.jitter) {
    options_.jitter = [engine = std::mt19937_64(std::random_device{}())]() mutable {
      return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
  }
  if (!options_.now) options_.now = [] { return Clock::now(); };
  // Without the user's languages, the catalog's default language.
  if (!options_.language) options_.language = [] { return default_language; };
}

// Takes effect the next time the window goes offline; a substitute page already showing is not
// redrawn.
void Recovery::set_presentation(std::string_view label, OfflinePresentation presentation) {
  presentations_.insert_or_assign(std::string(label), presentation);
}

bool Recovery::shows_offline_page(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.offline;
}

// Only a finished load counts as recovery. This relies on the shell not reporting substitute
// pages: otherwise the offline page's own finish would clear `offline` and stop the retries.
void Recovery::page_load(std::string_view label, shell::PageLoadKind kind,
                         const url::Url& address) {
  Window& window = window_for(label);
  window.address = address;
  if (kind == shell::PageLoadKind::Started) {
    // A load the page started itself (a link) is watched from here.
    if (window.watched_load == 0) watch_load(label, window, address);
    // Must come after watch_load, which resets this flag to false.
    window.load_started = true;
    return;
  }
  window.watched_load = 0;
  window.reload_check = 0;  // the reload has done its work
  // Read before the reset below; only a window that was offline until now wakes the others.
  const bool recovered = window.offline;
  window.offline = false;
  window.failed_attempts = 0;
  window.timer = 0;  // a pending timer finds its number gone and does nothing
  // The service answers again: the other windows need not wait for their timers.
  // After a crash loop too: a page that loads again shows the process is well.
  if (recovered) retry_offline_windows(label, PausedWindows::Include);
}

void Recovery::load_progress(std::string_view label, shell::LoadProgress step,
                             const url::Url& address) {
  Window& window = window_for(label);
  switch (step) {
    case shell::LoadProgress::Requested:
      window.address = address;
      // Watching anew here would reset load_asked_again, and a load that never starts would be
      // asked for again after every check.
      if (asking_again_) return;  // the same load, still watched
      window.watched_load = 0;
      watch_load(label, window, address);
      return;
    case shell::LoadProgress::Committed:
      // The response has arrived, so both pending checks find a different number and return.
      window.watched_load = 0;
      return;
  }
}

// Starts a new watch, which replaces the previous one. Numbers come from a counter that is
// incremented first, so a watch is not numbered 0, the value for none. The label is copied because
// the view may not outlive the delay.
void Recovery::watch_load(std::string_view label, Window& window, const url::Url& address) {
  const std::uint64_t load = ++next_timer_;
  window.watched_load = load;
  window.load_started = false;
  window.load_asked_again = false;
  std::weak_ptr<Recovery> weak = weak_from_this();
  const std::string name(label);
  auto start_check = shell_.post_after(kLoadStartCheck, [weak, name, load] {
    if (auto self = weak.lock()) self->check_load_started(name, load);
  });
  if (!start_check) log_error("failed to watch a page load", start_check.error());
  // Pages of other sites load at their own pace; the service owes the window an answer.
  if (!is_same_origin(address)) return;
  auto commit_check = shell_.post_after(
      std::chrono::duration_cast<std::chrono::milliseconds>(kCommitLimit), [weak, name, load] {
        if (auto self = weak.lock()) self->check_load_committed(name, load);
      });
  if (!commit_check) log_error("failed to watch a page load", commit_check.error());
}

void Recovery::check_load_started(const std::string& label, std::uint64_t load) {
  auto found = windows_.find(label);
  if (found == windows_.end() || !shell_.has_window(label)) return;
  Window& window = found->second;
  // Asks again only if this is still the current watch, no start was reported and no second
  // request was made, so one watch leads to at most one repeat.
  if (window.watched_load != load || window.load_started || window.load_asked_again ||
      !window.address)
    return;
  window.load_asked_again = true;
  window.reload_check = 0;  // this is the reload's second request
  log_line("the page of the " + label + " window did not start loading; asking again");
  // Raised just for the duration of navigate(), so that a Requested report made inside the call is
  // recognised as this same load.
  asking_again_ = true;
  auto navigated = shell_.navigate(label, *window.address);
  asking_again_ = false;
  if (!navigated) log_error("failed to reload the " + label + " window", navigated.error());
}

// Turns a missing answer into an ordinary TimedOut failure and passes it to load_failed, so a
// silent server takes the same path as a failure the shell reports.
void Recovery::check_load_committed(const std::string& label, std::uint64_t load) {
  auto found = windows_.find(label);
  if (found == windows_.end() || !shell_.has_window(label)) return;
  Window& window = found->second;
  if (window.watched_load != load || !window.address) return;
  window.watched_load = 0;
  if (auto stopped = shell_.stop_loading(label); !stopped)
    log_error("failed to stop the load of the " + label + " window", stopped.error());
  shell::LoadFailure failure;
  failure.kind = shell::LoadFailureKind::TimedOut;
  failure.address = *window.address;
  failure.message = "no answer within " + std::to_string(kCommitLimit.count()) + " seconds";
  load_failed(label, failure);
}

void Recovery::load_failed(std::string_view label, const shell::LoadFailure& failure) {
  if (auto found = windows_.find(label); found != windows_.end()) {
    // A load cancelled before the watched one started is the one it replaced.
    Window& window = found->second;
    // Example: a link replaces a load in progress, and the old load's Cancelled report arrives
    // before the new one has started. load_started is still false, so the new load stays watched.
    if (failure.kind != shell::LoadFailureKind::Cancelled || window.load_started)
      window.watched_load = 0;
  }
  const FailureDecision decision = decide_load_failure(failure);
  if (decision.response != FailureResponse::ShowOfflinePage) return;
  Window& window = window_for(label);
  window.address = failure.address;
  window.reload_check = 0;
  // Logged once per outage: during retries `offline` is still set, so repeated failures stay
  // quiet.
  if (!window.offline) {
    log_line("failed to load the page of the " + std::string(label) +
             " window: " + (failure.message.empty() ? std::string("no answer") : failure.message));
  }
  show_offline(label, window, decision.reason);
  // The delay uses the count before it grows: the first failure backs off with 0, the second with
  // 1, until a finished load sets it back to 0.
  schedule_retry(label, window);
  ++window.failed_attempts;
}

// One end concerns all windows, so a single entry in the history decides for all of them: reload,
// or stop and show offline pages. The exchange consumes the hang flag, so the next end is logged
// with its own cause.
void Recovery::web_content_ended(shell::WebContentEnd how) {
  // When the application ended a hung process itself, the hang is the reason.
  const bool hung = std::exchange(ending_hung_process_, false);
  log_line(std::string("web content process ended: ") +
           std::string(hung ? std::string_view("unresponsive") : describe(how)));
  const EndResponse response = ends_.record(options_.now());
  forget_closed_windows();
  // In the order the windows appeared: a window's webview shares the web process of one
  // made before it, so the earlier ones are started first.
  const std::vector<std::string> labels = order_;  // a reload may report back into this object
  for (const auto& label : labels) {
    auto found = windows_.find(label);
    if (found == windows_.end()) continue;
    Window& window = found->second;
    // Makes pending hang timers stale; otherwise one could end the new process for the old one's
    // hang.
    window.unresponsive_since.reset();
    if (!window.address) continue;
    if (response == EndResponse::ShowOfflinePages) {
      // No more automatic reloads: the page's button (or showing the window) tries again.
      show_offline(label, window, OfflineReason::KeepsEnding);
      window.timer = 0;
      window.reload_check = 0;
      continue;
    }
    window.timer = 0;
    window.reload_attempts = 0;
    reload_after_end(label, window);
  }
}

// Navigates, then checks after kReloadCheck whether the reload got anywhere, and repeats up to
// kReloadAttempts times. If that limit were 3, the first two calls would arm a check and the third
// would only navigate. A finished load, an offline page or the watchdog's second request clears
// reload_check and ends the series.
void Recovery::reload_after_end(const std::string& label, Window& window) {
  ++window.reload_attempts;
  if (auto navigated = shell_.navigate(label, *window.address); !navigated) {
    log_error("failed to reload the " + label + " window", navigated.error());
    return;
  }
  if (window.reload_attempts >= kReloadAttempts) return;
  const std::uint64_t number = ++next_timer_;
  window.reload_check = number;
  std::weak_ptr<Recovery> weak = weak_from_this();
  (void)shell_.post_after(kReloadCheck, [weak, label, number] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->windows_.find(label);
    if (found == self->windows_.end() || found->second.reload_check != number) return;
    self->reload_after_end(found->first, found->second);
  });
}

void Recovery::responsiveness_changed(std::string_view label, shell::Responsiveness state) {
  Window& window = window_for(label);
  if (state == shell::Responsiveness::Responsive) {
    window.unresponsive_since.reset();
    return;
  }
  // Repeated reports keep the first time, so the limit runs from the start of the hang.
  if (window.unresponsive_since) return;
  const auto since = options_.now();
  window.unresponsive_since = since;
  std::weak_ptr<Recovery> weak = weak_from_this();
  auto scheduled = shell_.post_after(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit),
      [weak, name = std::string(label), since] {
        auto self = weak.lock();
        if (!self) return;
        auto found = self->windows_.find(name);
        // An empty optional compares unequal to any time, so a page that has recovered is spared,
        // as is one that recovered and hung again later.
        if (found == self->windows_.end() || found->second.unresponsive_since != since) return;
        // Still hung after the limit: end the process like a crash.
        self->ending_hung_process_ = true;
        if (auto ended = self->shell_.end_web_content(name); !ended) {
          self->ending_hung_process_ = false;
          log_error("failed to end the unresponsive web content process", ended.error());
        }
      });
  if (!scheduled) log_error("failed to watch an unresponsive page", scheduled.error());
}

// A returning network says nothing about a process that keeps ending, so windows paused by a crash
// loop stay paused.
void Recovery::network_changed(shell::NetworkAvailability state) {
  if (state == shell::NetworkAvailability::Available)
    retry_offline_windows({}, PausedWindows::Skip);
}

// Retries at once instead of waiting for the backoff timer, and also revives windows paused by a
// crash loop.
void Recovery::window_shown(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.offline) retry(it->first, it->second);
}

// Requires window.address to be set, since it is dereferenced here. `offline` is set first and
// stays set even if the page cannot be shown, so retries still go ahead.
void Recovery::show_offline(std::string_view label, Window& window, OfflineReason reason) {
  window.offline = true;
  window.reason = reason;
  auto presentation = presentations_.find(label);
  const bool nothing =
      presentation != presentations_.end() && presentation->second == OfflinePresentation::Nothing;
  const std::string html =
      nothing ? empty_page_html() : offline_page_html(options_.language(), reason, *window.address);
  if (auto shown = shell_.show_substitute_page(label, html, *window.address); !shown) {
    log_error("failed to show the offline page", shown.error());
  }
  if (nothing) {
    (void)shell_.set_mouse_input(label, shell::MouseInput::PassThrough);
    (void)shell_.set_accessible_presence(label, shell::AccessiblePresence::Absent);
  }
  // Runs after each successful showing, so a failed retry calls it again for the same window.
  if (on_offline_page_shown) on_offline_page_shown(label);
}

void Recovery::schedule_retry(std::string_view label, Window& window) {
  const auto delay = backoff_delay(window.failed_attempts, options_.jitter());
  const std::uint64_t number = ++next_timer_;
  window.timer = number;
  std::weak_ptr<Recovery> weak = weak_from_this();
  auto scheduled = shell_.post_after(delay, [weak, name = std::string(label), number] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->windows_.find(name);
    if (found == self->windows_.end() || found->second.timer != number || !found->second.offline)
      return;
    self->retry(found->first, found->second);
  });
  if (!scheduled) log_error("failed to schedule a reload", scheduled.error());
}

// Clearing the number first keeps a pending timer from loading the page a second time when the
// retry came from elsewhere.
void Recovery::retry(std::string_view label, Window& window) {
  window.timer = 0;
  if (!window.address) return;
  if (auto navigated = shell_.navigate(label, *window.address); !navigated) {
    log_error("failed to reload the " + std::string(label) + " window", navigated.error());
    // failed_attempts is left alone, so a navigation refused outright waits at the same backoff
    // step again.
    schedule_retry(label, window);
  }
}

// Creates the record on first use and adds the label to order_ in the same step, so the two hold
// the same labels. References into a std::map survive later insertions, but not the erasure of
// their own entry.
Recovery::Window& Recovery::window_for(std::string_view label) {
  auto [it, inserted] = windows_.try_emplace(std::string(label));
  if (inserted) order_.push_back(it->first);
  return it->second;
}

void Recovery::forget_closed_windows() {
  // The splash is destroyed once shown its part; a window gone has nothing to reload.
  std::erase_if(order_, [&](const std::string& label) {
    if (shell_.has_window(label)) return false;
    windows_.erase(label);
    return true;
  });
}

void Recovery::retry_offline_windows(std::string_view except, PausedWindows paused) {
  forget_closed_windows();
  // Collected first: a retry may report back into this object.
  std::vector<std::string> labels;
  for (const auto& label : order_) {
    // at() throws for an unknown label; it relies on windows_ and order_ being changed together.
    const Window& window = windows_.at(label);
    if (label == except || !window.offline) continue;
    if (window.reason == OfflineReason::KeepsEnding && paused == PausedWindows::Skip) continue;
    labels.push_back(label);
  }
  for (const auto& label : labels) {
    // Looked up again because an earlier retry in this loop may have led to the record being
    // removed.
    auto it = windows_.find(label);
    if (it != windows_.end()) retry(it->first, it->second);
  }
}

}  // namespace quorvel::recovery
