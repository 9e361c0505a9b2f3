// A fresh XDG data home for one test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "env_guard.h"

namespace quorvel::testing {

class TempDataHome {
 public:
  TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ / "data";
    env_.set("XDG_DATA_HOME", root_.string());
  }
  ~TempDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  // Points XDG_DATA_HOME elsewhere (an absolute path).
  void set_root(const std::filesystem::path& root) {
    root_ = root;
    env_.set("XDG_DATA_HOME", root_.string());
  }

  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_directory() const { return root_ / "com.quorvel.desktop"; }
  std::filesystem::path marker(std::string_view name) const {
    return data_directory() / std::string(name);
  }

 private:
  EnvironmentGuard env_;
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace quorvel::testing
