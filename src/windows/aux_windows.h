// Feature interface: the quick capture, task preview, notification and quick composer windows.
#pragma once

#include <functional>
#include <string_view>

#include "core/app_context.h"
#include "shell/error.h"
#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel {

Status build_capture_window(AppContext& app);
void toggle_capture_window(AppContext& app);
Status build_preview_window(AppContext& app);
void toggle_preview_window(AppContext& app);
Status build_notify_window(AppContext& app);

// The navigation hooks the three windows are built with; they act on window signals.
shell::NavigationDecision capture_navigation_hook(AppContext& app, const url::Url& address,
                                                  shell::Initiator initiator);
shell::NavigationDecision preview_navigation_hook(AppContext& app, const url::Url& address);
shell::NavigationDecision notify_navigation_hook(AppContext& app, const url::Url& address);

// 36 characters, "-" at 8, 13, 18 and 23, everything else 0-9 or a-f (a lower-case UUID).
bool is_task_id(std::string_view value);

using ComposerPageTest = std::function<bool(const url::Url&)>;
bool is_request_composer(const url::Url& address);
bool is_task_composer(const url::Url& address);
void switch_quick_composer(AppContext& app, std::string_view path, std::string_view title,
                           const ComposerPageTest& test);

// "capture" and "preview" hide when they lose the keyboard focus, except to a dialog of their
// own: while one is open the rule rests, and it applies again once the dialog is gone.
void apply_focus_loss_rule(AppContext& app, std::string_view label, bool focused);
void note_own_dialog(AppContext& app, std::string_view label, shell::OwnDialog change);

}  // namespace quorvel
