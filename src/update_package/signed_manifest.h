// The release manifest's own signature: a minisign signature of the manifest's bytes,
// published beside it (the manifest's address + ".minisig"), so that a reader of the manifest
// alone still reads it unchanged. Its trusted comment carries when it was signed and until when
// it may be believed ("timestamp:<unix seconds>\texpires:<unix seconds>\t…"): a server or mirror
// can then neither hold back updates for ever (the answer expires) nor replay an answer older
// than the running build (the build embeds its release time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "update_package/minisign.h"

namespace quorvel::update {

// What the application trusts a manifest by: the configured public key (its setting), the
// time now and the running build's release time, both in seconds since 1970 (UTC).
struct ManifestTrust {
  std::string public_key;
  std::int64_t now = 0;
  std::int64_t release_time = 0;
};

struct ManifestTimes {
  std::int64_t signed_at = 0;
  std::int64_t expires = 0;
};

// The signed comment's times: exactly one "timestamp:" and one "expires:" field, each a
// number of seconds; other fields may appear.
Result<ManifestTimes> read_manifest_times(std::string_view trusted_comment);

// Everything a manifest's bytes pass before a field of them is read: the signature file
// parses, it is by the configured key and covers `body`, it has not expired at `now`, and it
// was not signed before `release_time`.
Status check_signed_manifest(const ManifestTrust& trust, std::string_view body,
                             std::string_view signature_file);

// Where the signature of the manifest at `address` is published: the address with
// ".minisig" added to its path (a query stays after it).
std::string signature_address(std::string_view address);

// "2027-01-02 15:04:05 UTC", for log lines.
std::string utc_text(std::int64_t seconds);

}  // namespace quorvel::update
