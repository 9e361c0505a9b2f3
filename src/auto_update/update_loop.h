// The background update loop: a check one tick after start and every 360 ticks, and the
// unattended install after ten consecutive idle ticks.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/app_context.h"

namespace quorvel {

// Time for the loop: the wall clock and sleeping, replaced by tests.
class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class AutoUpdate;

// The wall clock; sleeping ends early when the update state ends (quit).
class SystemUpdateClock final : public UpdateClock {
 public:
  explicit SystemUpdateClock(AutoUpdate& state) : state_(state) {}
  std::chrono::system_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

 private:
  AutoUpdate& state_;
};

struct LoopSchedule {
  std::chrono::milliseconds tick{60000};
  std::uint32_t check_interval_ticks = 360;  // six hours of one-minute ticks
  std::uint32_t idle_ticks_to_install = 10;
};

// The user is away when none of "main", "quick", "capture", "preview", "splash" is in use:
// visible and not minimised (or its minimised state unreadable). The notification window is
// not looked at; a window whose visibility cannot be read is skipped.
bool user_is_away(const shell::WindowShell& shell);

class UpdateLoop {
 public:
  UpdateLoop(AppContext& app, UpdateClock& clock, LoopSchedule schedule);
  // Sets the first check one tick from now.
  void begin();
  // One round: sleep a tick, check when due, count idle ticks, install on the last one.
  void run_tick();
  std::chrono::system_clock::time_point next_check() const { return next_check_; }

 private:
  AppContext& app_;
  UpdateClock& clock_;
  LoopSchedule schedule_;
  std::chrono::system_clock::time_point next_check_{};
};

// The loop with the system clock and the build's tick length, on a thread of its own that
// the update state joins at quit. A copy that cannot update itself starts no loop (logged).
void start_background_update_loop(AppContext& app);

}  // namespace quorvel
