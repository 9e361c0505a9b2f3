// The main window, the splash, and the window operations other parts call.
#pragma once

#include <string_view>

#include "app/app_context.h"
#include "shell/error.h"
#include "url/url.h"

namespace quorvel {

namespace labels {
inline constexpr std::string_view splash = "splash";
inline constexpr std::string_view main = "main";
inline constexpr std::string_view capture = "capture";
inline constexpr std::string_view preview = "preview";
inline constexpr std::string_view quick = "quick";
inline constexpr std::string_view notify = "notify";
}  // namespace labels

enum class Visibility { Hidden, Visible };
enum class HomeCheck { Skip, ReturnToHome };

Status build_main_window(AppContext& app, Visibility visibility);
Status build_splash_window(AppContext& app);
// The main window shows a page in place of the one it could not load: the splash finishes
// as after a loaded page, so that it never stays up for good.
void finish_splash_for_offline_page(AppContext& app);

// Show, un-minimise, focus; each failure ignored.
void bring_to_front(AppContext& app, std::string_view label);
void show_main_window(AppContext& app, HomeCheck check);
void open_in_main_window(AppContext& app, const url::Url& address);

}  // namespace quorvel
