#include "core/navigation_initiator.h"

#include "core/service.h"
#include "url/url.h"

namespace quorvel {

namespace {

bool of_service_origin(std::string_view text) {
  if (text.empty()) return false;
  auto address = url::parse(text);
  return address && is_same_origin(*address);
}

}  // namespace

shell::Initiator navigation_initiator(const NavigationFacts& facts) {
  if (facts.user_gesture) return shell::Initiator::User;
  if (facts.redirect || facts.frame == NavigatingFrame::Sub ||
      !of_service_origin(facts.top_document))
    return shell::Initiator::Page;
  // The top document alone also holds for an iframe of another origin inside a service page,
  // and for a page of another site that asks while the top frame already loads a service page:
  // the referrer names the document that asked. Without a referrer nothing proves who asked.
  if (facts.referrer)
    return of_service_origin(*facts.referrer) ? shell::Initiator::Service : shell::Initiator::Page;
  // An engine that shows no referrer: its top-level event is the top frame's own navigation
  // (Chromium lets an iframe of another origin navigate the top frame only after the user
  // activated that iframe).
  return facts.frame == NavigatingFrame::Top ? shell::Initiator::Service : shell::Initiator::Page;
}

}  // namespace quorvel
