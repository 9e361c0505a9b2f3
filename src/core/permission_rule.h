// Which permission requests of a page are granted: desktop notifications for a page of the
// service in a window's top frame, nothing else (no camera, microphone, location or any other
// kind, for any origin or frame). Every shell asks this for every request.
#pragma once

#include <string_view>

namespace quorvel {

enum class PermissionKind { Notifications, Camera, Microphone, Location, Other };
// The frame that asks: the window's top-level document, or an iframe of any origin.
enum class RequestingFrame { Top, Sub };
enum class PermissionDecision { Allow, Deny };

// `origin` is the asking document's address or serialised origin ("" when unknown).
PermissionDecision decide_permission(PermissionKind kind, std::string_view origin,
                                     RequestingFrame frame);

}  // namespace quorvel
