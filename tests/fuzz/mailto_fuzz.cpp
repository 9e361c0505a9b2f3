// libFuzzer target for the mail link rebuild: arbitrary text after "mailto:". Aborts when a
// rebuilt link keeps a fragment, a field other than the five, a field twice, a line break
// outside the body or an encoded delimiter in the address part, or when rebuilding what the
// mail client would get changes it again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "navigation/navigation_policy.h"
#include "url/url.h"

namespace {

// Aborting is what makes libFuzzer report the input as a failure. Since this never returns,
// callers can dereference a result right after checking it.
[[noreturn]] void fail_with(const char* what, std::string_view detail) {
  std::fprintf(stderr, "mailto_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Finds CR and LF both raw and percent-encoded; folding first lets "%0D" match as well as "%0d".
bool has_line_break(std::string_view text) {
  const std::string folded = lower(text);
  return folded.find_first_of("\r\n") != std::string::npos ||
         folded.find("%0d") != std::string::npos || folded.find("%0a") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      "mailto:" + std::string(reinterpret_cast<const char*>(data), size);
  auto address = quorvel::url::parse(text);
  if (!address) return 0;
  auto rebuilt = quorvel::rebuilt_mailto(*address);
  // A refusal is a valid outcome here, but not for the second rebuild below.
  if (!rebuilt) return 0;
  const std::string& link = *rebuilt;
  if (!link.starts_with("mailto:")) fail_with("not a mailto link", link);
  if (link.find('#') != std::string::npos) fail_with("a fragment kept", link);

  // Without a '?', npos is clamped to the link's length and everything after "mailto:" counts as
  // recipients. For "mailto:a@b?cc=c" this is 10, so the recipients are the 3 characters from 7.
  const std::size_t query_start = std::min(link.find('?'), link.size());
  const std::string recipients = lower(link.substr(7, query_start - 7));
  for (std::string_view escape : {"%3f", "%26", "%23"})
    if (recipients.find(escape) != std::string::npos) fail_with("an encoded delimiter", link);
  if (has_line_break(recipients)) fail_with("a line break in the address part", link);

  std::set<std::string> seen;
  std::string_view query =
      query_start < link.size() ? std::string_view(link).substr(query_start + 1) : "";
  // The condition is fixed: it only skips links without a '?', and the loop ends at the break. A
  // bare trailing '?' or '&' leaves an empty field, which fails for lack of '='.
  while (query_start < link.size()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view field = query.substr(0, end);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) fail_with("a field without a value", link);
    const std::string name(field.substr(0, equals));
    // Exact comparison, so a name in upper case or percent-encoded fails too.
    if (name != "to" && name != "cc" && name != "bcc" && name != "subject" && name != "body")
      fail_with("a field other than the five", link);
    if (!seen.insert(name).second) fail_with("a field twice", link);
    if (name != "body" && has_line_break(field.substr(equals + 1)))
      fail_with("a line break outside the body", link);
    // Leave before remove_prefix would step past the end. With "cc=x&body=y", end is 4 and
    // "body=y" remains.
    if (end == query.size()) break;
    query.remove_prefix(end + 1);
  }

  // A rebuilt link must be a fixed point: parsing and rebuilding it succeeds and yields the same
  // text.
  auto again_address = quorvel::url::parse(link);
  if (!again_address) fail_with("the rebuilt link does not parse", link);
  auto again = quorvel::rebuilt_mailto(*again_address);
  if (!again) fail_with("the rebuilt link is refused", link);
  if (*again != link) fail_with("rebuilding changes the link", link);
  return 0;
}
