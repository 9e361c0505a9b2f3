// Helpers shared by the application tests: build-constant placeholders and stderr capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "url/url.h"

namespace quorvel::testing {

// Replaces {S} (service origin), {H} (service host), {G} (Google accounts host),
// {GH} (GitHub web host) and {P} (authentication project domain) with the build's values.
inline std::string expand(std::string_view pattern) {
  const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {"{S}", build::service_origin},      {"{H}", build::service_host},
      {"{GH}", build::github_web_host},    {"{G}", build::google_accounts_host},
      {"{P}", build::auth_project_domain},
  };
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    bool replaced = false;
    for (const auto& [name, value] : names) {
      if (pattern.substr(i).starts_with(name)) {
        out += value;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += pattern[i++];
  }
  return out;
}

// One form-urlencoded pair, "key=value".
inline std::string pair(std::string_view key, std::string_view value) {
  return url::serialize_form_urlencoded({{std::string(key), std::string(value)}});
}

// Collects what the code under test writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture and returns the text.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace quorvel::testing
