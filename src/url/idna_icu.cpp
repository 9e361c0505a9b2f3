// UTS #46 processing through ICU, which reports every check as its own error bit, so the
// URL Standard's settings (CheckHyphens off, CheckBidi and CheckJoiners on) hold exactly.
#include <unicode/uidna.h>

#include <cstdint>

#include "url/internal.h"

namespace quorvel::url::detail {
namespace {

const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

// Errors that the URL Standard's settings (CheckHyphens and VerifyDnsLength off) do not report.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

bool uts46_to_ascii(std::string_view domain, std::string& ascii) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7fffffff / 4) return false;
  ascii.resize(256);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       ascii.data(), static_cast<int32_t>(ascii.size()), &info,
                                       &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    ascii.resize(static_cast<std::size_t>(len) + 1);
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 ascii.data(), static_cast<int32_t>(ascii.size()), &info, &err);
  }
  if (U_FAILURE(err) || (info.errors & ~kIgnoredIdnaErrors) != 0 || len <= 0) return false;
  ascii.resize(static_cast<std::size_t>(len));
  return true;
}

}  // namespace quorvel::url::detail
