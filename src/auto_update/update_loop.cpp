#include "auto_update/update_loop.h"

#include <array>
#include <string_view>

#include "auto_update/auto_update.h"
#include "core/build_config.h"
#include "core/log.h"

namespace quorvel {

std::chrono::system_clock::time_point SystemUpdateClock::now() {
  return std::chrono::system_clock::now();
}

void SystemUpdateClock::sleep_for(std::chrono::milliseconds duration) {
  (void)state_.wait_for(duration);
}

bool user_is_away(const shell::WindowShell& shell) {
  static constexpr std::array<std::string_view, 5> labels = {"main", "quick", "capture", "preview",
                                                             "splash"};
  for (const auto label : labels) {
    if (!shell.has_window(label)) continue;
    const auto visible = shell.is_visible(label);
    if (!visible || !*visible) continue;
    // A failed read counts as in use, so doubt delays the install.
    const auto minimized = shell.is_minimized(label);
    if (!minimized || !*minimized) return false;
  }
  return true;
}

UpdateLoop::UpdateLoop(AppContext& app, UpdateClock& clock, LoopSchedule schedule)
    : app_(app), clock_(clock), schedule_(schedule) {}

void UpdateLoop::begin() { next_check_ = clock_.now() + schedule_.tick; }

void UpdateLoop::run_tick() {
  AutoUpdate& state = *app_.auto_update;
  clock_.sleep_for(schedule_.tick);
  // Asked again after the sleep and after the check, because the shell may have gone away during
  // either.
  if (state.ended()) return;

  if (clock_.now() >= next_check_) {
    // Set before anything else, so a skipped check is not retried early.
    next_check_ = clock_.now() + schedule_.tick * schedule_.check_interval_ticks;
    // Refused while Busy or Ready, so an update already waiting is not replaced by a scheduled
    // check.
    if (state.begin_work(UpdateState::Idle)) {
      auto result = check_step(app_);
      if (!result) {
        log_error("update check failed", result.error());
        // Without this the state would stay Busy and block later checks.
        state.set_state(UpdateState::Idle);
      } else if (*result) {
        mark_ready(app_, std::move(**result));
      } else {
        state.set_state(UpdateState::Idle);
      }
    }
  }

  if (state.ended()) return;
  const bool away = user_is_away(app_.shell);
  if (state.count_idle_tick(away, schedule_.idle_ticks_to_install)) {
    install_step(app_, Relaunch::Yes);
  }
}

void start_background_update_loop(AppContext& app) {
  // Without an updater (a platform that has none) there is nothing to check.
  if (!app.updater || !app.auto_update) return;
  // A copy the package manager or the system updates makes no check; that is no failure, so
  // nothing is logged (the manual check says where its updates come from).
  if (!updates_itself(app)) return;
  auto started = app.auto_update->start_thread([&app] {
    app.updater->clean_up_after_start();
    SystemUpdateClock clock(*app.auto_update);
    UpdateLoop loop(app, clock,
                    LoopSchedule{.tick = std::chrono::milliseconds(build::update_tick_ms)});
    loop.begin();
    while (!app.auto_update->ended()) loop.run_tick();
  });
  if (!started) log_error("failed to start the background update loop", started.error());
}

}  // namespace quorvel
