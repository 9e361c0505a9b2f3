// Assembly hooks: the set-up sequence, the second-launch callback and the
// application-wide window-event listener.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/config.h"
#include "shell/error.h"
#include "shell/window_shell.h"

namespace quorvel {

// How a platform runs work on a new thread with the given stack and waits for it: the outer
// error says the thread could not be started, the inner result is the work's own.
using RunOnThreadWithStack =
    std::function<Result<Status>(std::size_t stack_bytes, const std::function<Status()>& work)>;
inline constexpr std::size_t configuration_thread_stack = 8 * 1024 * 1024;
// Assembly: the embedded configuration, built on a thread with an 8 MiB stack. Nothing when it
// was built; otherwise the line is written to standard error and the process's exit code is
// returned (1: the thread could not be started; 101: building failed).
std::optional<int> build_configuration_on_thread(const RunOnThreadWithStack& run,
                                                 std::optional<Configuration>& configuration);
// What a launch asks for: the ordinary start (or, handed over, the main window), or one of the
// toggle commands users bind where the desktop offers no global shortcuts.
enum class LaunchCommand { Start, ToggleCapture, TogglePreview };
// The shortcuts' commands (shortcuts/shortcuts.h) decide: "--toggle-capture" or
// "--toggle-preview" anywhere after the program path, whole and case-sensitive; the first one
// found counts.
LaunchCommand launch_command(const std::vector<std::string>& arguments);

// Runs once on the event-loop thread when the loop is ready; an error is fatal.
Status run_setup(AppContext& app);
// A later launch's arguments and working directory, on the event-loop thread.
void on_second_launch(AppContext& app, const std::vector<std::string>& arguments,
                      const std::string& working_directory);
// Close handling (hide, veto, first-close hint) and the focus-loss rule.
shell::WindowEventListener make_window_event_listener(AppContext& app);

}  // namespace quorvel
