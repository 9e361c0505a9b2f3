// The update endpoint's placeholders.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::update {

struct EndpointValues {
  std::string target;           // operating system: "linux", "windows"
  std::string arch;             // processor architecture: "x86_64", "aarch64"
  std::string bundle_type;      // how this copy was installed
  std::string current_version;  // the running version
};

// Fills "{{target}}", "{{arch}}", "{{bundle_type}}" and "{{current_version}}" and their
// percent-encoded forms ("%7B%7Btarget%7D%7D", either case of the hex digits). Values are
// percent-encoded where they would not be a plain path segment.
std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values);

}  // namespace quorvel::update
