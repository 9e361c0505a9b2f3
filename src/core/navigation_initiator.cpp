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
  // The top document alone would also hold for an iframe of another origin inside a service
  // page, and for a page of another site that started its navigation while the top frame was
  // already loading a service page; the referrer names the document that asked. Without a
  // referrer (a page may withhold it) nothing proves who asked.
  if (facts.frame != NavigatingFrame::Sub && !facts.redirect &&
      of_service_origin(facts.top_document) && of_service_origin(facts.referrer))
    return shell::Initiator::Service;
  return shell::Initiator::Page;
}

}  // namespace quorvel
