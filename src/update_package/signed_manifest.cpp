/*
 * Decides whether a manifest's bytes may be believed at a given moment. check_signed_manifest
 * verifies the signature first and only then takes the signing and expiry times from the trusted
 * comment, comparing them with the current time and release time its caller supplies; no clock is
 * read here. The remaining functions derive the signature's address and print times for the error
 * messages.
 */
#include "update_package/signed_manifest.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace quorvel::update {

namespace {

std::optional<std::int64_t> seconds_of(std::string_view text) {
  // Eighteen digits always fit in 64 signed bits, whose maximum has nineteen.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is caught
  // by the end test. "-5" parses completely and is caught by the sign test.
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

Result<ManifestTimes> read_manifest_times(std::string_view comment) {
  std::optional<std::string_view> signed_at;
  std::optional<std::string_view> expires;
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // Each name is paired with a pointer to its optional, so both fields share one duplicate
    // check. Fields with other names match neither and are skipped.
    for (auto [name, slot] : {std::pair{std::string_view("timestamp:"), &signed_at},
                              std::pair{std::string_view("expires:"), &expires}}) {
      if (!field.starts_with(name)) continue;
      if (*slot)
        return fail("the release manifest's signature names two " +
                    std::string(name.substr(0, name.size() - 1)) + " fields");
      *slot = field.substr(name.size());
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (!signed_at) return fail("the release manifest's signature carries no time");
  if (!expires) return fail("the release manifest's signature carries no expiry");
  const auto signed_seconds = seconds_of(*signed_at);
  const auto expiry_seconds = seconds_of(*expires);
  if (!signed_seconds) return fail("the release manifest's signing time is not a number");
  if (!expiry_seconds) return fail("the release manifest's expiry is not a number");
  return ManifestTimes{*signed_seconds, *expiry_seconds};
}

Status check_signed_manifest(const ManifestTrust& trust, std::string_view body,
                             std::string_view signature_file) {
  auto key = parse_public_key(trust.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature_file(signature_file);
  if (!signature) {
    return fail("the release manifest's signature is unreadable: " + signature.error().message);
  }
  if (auto verified = verify_manifest_signature(*key, *signature, body); !verified) return verified;
  // Believed only now that the global signature covered it.
  auto times = read_manifest_times(signature->trusted_comment);
  if (!times) return std::unexpected(times.error());
  // The expiry second itself is already too late: with expires 1000, a now of 999 passes and 1000
  // is refused.
  if (trust.now >= times->expires) {
    return fail("the release manifest expired at " + utc_text(times->expires));
  }
  // Signing in the same second as the release time is still accepted; only an earlier time is
  // refused.
  if (times->signed_at < trust.release_time) {
    return fail("the release manifest (signed " + utc_text(times->signed_at) +
                ") is older than this build (" + utc_text(trust.release_time) + ")");
  }
  return {};
}

std::string signature_address(std::string_view address) {
  // The suffix belongs to the path, so it goes before any query or fragment: "latest.json?a=1"
  // becomes "latest.json.minisig?a=1".
  const std::size_t end = address.find_first_of("?#");
  if (end == std::string_view::npos) return std::string(address) + ".minisig";
  return std::string(address.substr(0, end)) + ".minisig" + std::string(address.substr(end));
}

std::string utc_text(std::int64_t seconds) {
  // Days to a civil date (proleptic Gregorian), without the platform's time zone functions.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 with
  // 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Moves day 0 from 1970-01-01 to 0000-03-01. Years that start in March have the leap day at
  // their end, which keeps the month formula regular.
  days += 719468;
  // A 400-year era has 146097 days; the subtraction for negative days makes the division round
  // down.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counts months from March as 0. For seconds 0, days is 719468, era 4, day_of_era 135080,
  // year_of_era 369 and day_of_year 306; mp is then 10, which gives day 1, month 1 and year 1970.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

}  // namespace quorvel::update
