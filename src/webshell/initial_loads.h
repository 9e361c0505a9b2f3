// The order of the windows' first page loads. All windows share one web process and, on a
// small machine, a couple of cores: pages loaded side by side slow each other down, and the
// page the user waits for at start (the first service page asked for) finishes later. So the
// first service page loads alone; the first loads of windows created meanwhile wait until it
// has finished (or failed), until the window is needed, or until a time limit. Work that can
// wait for the first page (the spelling dictionaries) runs when the order settles.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window_shell.h"

namespace quorvel::webshell {

// Should the first service page hang, the other windows' first loads start after this anyway
// (the shell calls release_all then).
inline constexpr std::chrono::milliseconds initial_loads_time_limit{8000};

class InitialLoads {
 public:
  using Start = std::function<void()>;

  // A new window's first load: started at once, or kept until the leading page settles.
  // Embedded pages (the splash) never wait and never lead.
  void request(std::string label, shell::ContentSource source, std::string address, Start start);

  // The window's page load finished (also after a failure): the first service page settles.
  void finished(std::string_view label);
  // The window is needed now (shown, scripted): its waiting first load starts at once.
  void start_now(std::string_view label);
  // The window's first load is replaced (navigation, substitute page) or the window is gone:
  // a waiting load is dropped; a leading one counts as settled.
  void drop(std::string_view label);
  // The time limit: every waiting load starts.
  void release_all();
  // The shell ends: nothing waiting starts any more.
  void cancel_all();
  // Runs once, after the waiting loads have started, when the order settles: the leading page
  // finished, failed or was replaced, or the time limit came. Not when the shell ends first.
  void when_settled(std::function<void()> then);

  // The address a waiting first load is for (a window without a page yet still has one).
  std::optional<std::string> waiting_address(std::string_view label) const;
  bool leading() const { return phase_ == Phase::Leading; }

 private:
  enum class Phase { NoLeaderYet, Leading, Released };
  struct Waiting {
    std::string label;
    std::string address;
    Start start;
  };

  Phase phase_ = Phase::NoLeaderYet;
  std::string leader_;
  std::deque<Waiting> waiting_;
  std::function<void()> settled_;
};

}  // namespace quorvel::webshell
