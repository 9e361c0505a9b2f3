// Feature interface: what may load in a window, what goes to the user's browser, and
// sign-in starts.
#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "shell/window_shell.h"
#include "url/url.h"

namespace quorvel {

// The decisions hand addresses to outside handlers only for requests the user started, and a
// sign-in start also when the service's own page asked (Initiator::Service); for the others
// they log one line and open nothing (the decision itself is the same).
shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator);

shell::NewWindowDecision new_window_by_service_host(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator);
shell::NewWindowDecision new_window_by_same_origin(AppContext& app, const url::Url& address,
                                                   shell::Initiator initiator);
shell::NewWindowDecision new_window_deny_all(const url::Url& address);

// Non-empty, begins with "/", not "//" nor "/\", no C0 control, DEL or C1 control.
bool is_safe_next_path(std::string_view value);

// A host of the authentication project: at least one character, a dot, then its domain.
bool is_auth_project_host(std::string_view host);
// The "redirect_to" test of a desktop authorization: "quorvel://auth-callback" with an
// empty path, no credentials, port or fragment, and at most one each of "window", "next" and
// "sb_flow_id" (non-empty).
bool is_desktop_return_address(const url::Url& address);

// A mailto address with only the standard fields (to, cc, bcc, subject, body, in any case)
// left in its query, each kept field as it was written; the rest (attach=, headers a mail
// client would honour) are dropped, and so is a query left empty.
std::string mailto_with_standard_fields(const url::Url& address);

// Hands http, https, mailto and tel addresses to the user's default handler; others do nothing.
// Mailto addresses go with their standard fields only.
void open_external(AppContext& app, const url::Url& address);

}  // namespace quorvel
