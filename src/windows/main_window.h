// Feature interface: the main window and the splash, for the features that open them.
#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/catalog.h"
#include "core/labels.h"
#include "core/window_ops.h"
#include "shell/error.h"
#include "url/url.h"

namespace quorvel {

enum class Visibility { Hidden, Visible };
enum class HomeCheck { Skip, ReturnToHome };

Status build_main_window(AppContext& app, Visibility visibility);
Status build_splash_window(AppContext& app);
// The splash's init script: fills its status ("is starting") in `language`, tagged with it.
std::string splash_status_script(Language language);
// The main window shows a page in place of the one it could not load: the splash finishes
// as after a loaded page, so that it never stays up for good.
void finish_splash_for_offline_page(AppContext& app);

void show_main_window(AppContext& app, HomeCheck check);
void open_in_main_window(AppContext& app, const url::Url& address);

}  // namespace quorvel
