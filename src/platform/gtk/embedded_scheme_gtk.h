// The embedded-asset scheme on WebKitGTK: registered once on the default web context and
// answered from the assets compiled into the executable, through the navigation gate's rule.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::gtk {

class WindowRegistry;

// Registers the scheme (once per process; later calls do nothing). The registry must outlive
// every web view of the context.
void register_embedded_scheme(WebKitWebContext* context, const WindowRegistry& registry);
// The registry is going away: requests are refused from now on.
void forget_embedded_scheme_registry(const WindowRegistry& registry);

}  // namespace quorvel::gtk
