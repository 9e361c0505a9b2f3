// A fresh data root for one test, removed afterwards, answered by its own system facts (and
// by a FakeApp's once attached).
#pragma once

#include <stdlib.h>

#include <stdexcept>

#include <filesystem>
#include <string>
#include <system_error>

#include "fake_shell.h"

namespace quorvel::testing {

class TempDataHome {
 public:
  TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ / "data";
    facts_.data_root = root_;
  }
  ~TempDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  // Points the data root elsewhere (an absolute path).
  void set_root(const std::filesystem::path& root) {
    root_ = root;
    facts_.data_root = root_;
  }
  // Makes `facts` answer this data root too.
  void attach(FakeSystemFacts& facts) const { facts.data_root = root_; }

  FakeSystemFacts& facts() { return facts_; }

  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_directory() const { return root_ / "com.quorvel.desktop"; }
  std::filesystem::path marker(std::string_view name) const {
    return data_directory() / std::string(name);
  }

 private:
  FakeSystemFacts facts_;
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace quorvel::testing
