#include "core/permission_rule.h"

#include "core/service.h"
#include "url/url.h"

namespace quorvel {

PermissionDecision decide_permission(PermissionKind kind, std::string_view origin,
                                     RequestingFrame frame) {
  if (kind != PermissionKind::Notifications || frame != RequestingFrame::Top)
    return PermissionDecision::Deny;
  auto address = url::parse(origin);
  // An origin is serialised without a path; the service origin has one exact form.
  if (!address || !is_same_origin(*address)) return PermissionDecision::Deny;
  return PermissionDecision::Allow;
}

}  // namespace quorvel
