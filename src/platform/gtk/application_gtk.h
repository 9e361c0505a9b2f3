// Process runtime on GTK: one instance per user session through GtkApplication
// (the application registers its identifier on the session bus), the hand-over of
// later launches, and the exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.h"

namespace quorvel::gtk {

struct InstanceCallbacks {
  // The first instance's own launch, on the main loop after GTK is initialised.
  // Returns an exit code to end with at once, or nothing to keep running.
  std::function<std::optional<int>(const std::vector<std::string>& arguments)> primary_launch;
  // A later launch's arguments (program path first) and working directory, on the
  // main loop of the first instance. The later process ends with code 0.
  std::function<void(const std::vector<std::string>& arguments,
                     const std::string& working_directory)>
      second_launch;
};

// Runs the application until request_exit; returns the process exit code. In a
// later launch it hands the command line over and returns 0. The launcher's activation
// token (XDG_ACTIVATION_TOKEN) goes with the launch to the window it shows, in either case,
// and leaves the environment with DESKTOP_STARTUP_ID.
int run_single_instance(const char* application_id, int argc, char** argv,
                        InstanceCallbacks callbacks);

// Ends the event loop; run_single_instance then returns `code`.
void request_exit(int code);

// Ends the event loop with code 0 and marks the process for a restart (restart_requested).
void request_restart();
bool restart_requested();
// Replaces this process with a new start of its executable, with the argument list
// run_single_instance was given. Returns only when that cannot be done (after logging).
void start_again();

// Runs `work` on a new thread whose stack is `stack_bytes` and waits for it. The outer
// error says the thread could not be started; the inner result is the work's own
// (an exception inside the work becomes an inner error).
Result<Status> run_on_thread_with_stack(std::size_t stack_bytes,
                                        const std::function<Status()>& work);

}  // namespace quorvel::gtk
