#include "core/download_rule.h"

#include "core/service.h"
#include "url/url.h"

namespace quorvel {

namespace {

bool of_the_service(std::string_view text) {
  auto address = url::parse(text);
  return address && is_same_origin(*address);
}

// The service's own file, or an export of a page of the service: a blob: carries the origin of
// the page that made it; a data: address has none, so it counts as the asking page's.
bool of_the_service_or_its_page(std::string_view text) {
  auto address = url::parse(text);
  if (!address) return false;
  if (address->scheme() == "data") return true;
  return is_same_origin(*address);
}

}  // namespace

DownloadVerdict decide_download(const DownloadRequest& request) {
  if (!of_the_service(request.page) || !of_the_service_or_its_page(request.address))
    return DownloadVerdict::NotFromTheService;
  if (!request.top_frame) return DownloadVerdict::InAFrame;
  if (request.initiator != shell::Initiator::User) return DownloadVerdict::NoUserGesture;
  if (request.declared_length > max_download_bytes) return DownloadVerdict::TooLarge;
  return DownloadVerdict::Save;
}

bool is_page_made_export(std::string_view text) {
  auto address = url::parse(text);
  return address && (address->scheme() == "blob" || address->scheme() == "data");
}

std::string_view refusal_reason(DownloadVerdict verdict) {
  switch (verdict) {
    case DownloadVerdict::Save:
      return "";
    case DownloadVerdict::NotFromTheService:
      return "not from a page of the service";
    case DownloadVerdict::InAFrame:
      return "started in a frame";
    case DownloadVerdict::NoUserGesture:
      return "not started by the user";
    case DownloadVerdict::TooLarge:
      return "too large";
  }
  return "refused";
}

}  // namespace quorvel
