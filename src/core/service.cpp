/*
 * Joins route paths to the configured service origin and judges whether an address belongs to the
 * service. The reference origin for the comparison comes through service_address as well, so both
 * sides are compared in parsed form.
 */
#include "core/service.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/build_config.h"

namespace quorvel {

url::Url service_address(std::string_view path) {
  std::string text;
  text.reserve(build::service_origin.size() + path.size());
  text += build::service_origin;
  text += path;
  auto parsed = url::parse(text);
  if (!parsed) {
    // Only a programming error (a route that is not a path) gets here.
    std::fputs("valid quorvel URL\n", stderr);
    std::abort();
  }
  return *std::move(parsed);
}

namespace {

const url::Origin& service_origin() {
  static const url::Origin origin = service_address("/").origin();
  return origin;
}

}  // namespace

bool is_subdomain_of(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_same_origin(const url::Url& address) { return address.origin() == service_origin(); }

bool is_service_host(const url::Url& address) {
  if (address.scheme() == "https" && address.has_host()) {
    const std::string_view host = address.hostname();
    const std::string_view service = build::service_host;
    if (host == service || is_subdomain_of(host, service)) return true;
  }
  // Still accepts the service origin itself when the https host test did not match, for instance
  // under another scheme.
  return is_same_origin(address);
}

}  // namespace quorvel
