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
// Where the web content runs without its sandbox (`sandbox` Off), an http or https address
// that is not on the service host (or a subdomain of it, over https) goes to the browser and
// the navigation is cancelled. The three-argument form asks the window shell for the sandbox.
shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator);
shell::NavigationDecision general_navigation_policy(AppContext& app, const url::Url& address,
                                                    shell::Initiator initiator,
                                                    shell::WebSandbox sandbox);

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

// A mailto address rebuilt from its parts: "mailto:", the address part, then only the fields
// to, cc, bcc, subject and body (names in any case or encoded, written back lower-case), each
// at most once, values as written; never a fragment. Refused (an error saying why) when the
// address part is not a plain list of addresses (an authority, "mailto://..."), when it holds
// an encoded "?", "&" or "#", when a field comes twice, or when a line break,
// raw or encoded, is anywhere but in the body: each would let a page choose a recipient or a
// header the user does not see.
Result<std::string> rebuilt_mailto(const url::Url& address);

// Hands http, https, mailto and tel addresses to the user's default handler; others do nothing.
// Mailto addresses go rebuilt, and not at all when they cannot be.
void open_external(AppContext& app, const url::Url& address);

}  // namespace quorvel
