// The pages a window shows in place of its missing service page.
#pragma once

#include <string>

#include "core/catalog.h"
#include "recovery/decisions.h"
#include "url/url.h"

namespace quorvel::recovery {

// The offline page for a window that was to show `address`, in `language`: logo, one
// sentence, and a "Try again" link to the address itself (an ordinary navigation, decided
// by the window's navigation hook). No script, no globals.
std::string offline_page_html(Language language, OfflineReason reason, const url::Url& address);
// For windows that show nothing of their own (the transparent notification overlay).
std::string empty_page_html();

}  // namespace quorvel::recovery
