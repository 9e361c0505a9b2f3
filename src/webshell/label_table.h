// The windows of a shell by label: the one label lookup both window shells make, safe from any
// thread (the table's lock is held only inside its calls; a record found stays alive through
// its shared pointer).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.h"

namespace quorvel::webshell {

template <class Record>
class LabelTable {
 public:
  using Pointer = std::shared_ptr<Record>;

  // Enters a record under its label; false when the label is taken.
  bool add(std::string label, Pointer record) {
    std::lock_guard lock(mutex_);
    return records_.emplace(std::move(label), std::move(record)).second;
  }
  // The record of a label, or "no window labelled ..." (not found).
  Result<Pointer> find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(label);
    if (it == records_.end()) return not_found("no window labelled \"" + std::string(label) + "\"");
    return it->second;
  }
  // Runs `act` on the record of a label, outside the lock, and returns what it returns; or the
  // not-found error of `find`. Every per-window call of both shells goes through here.
  template <class Act>
  auto with_record(std::string_view label, Act&& act) const
      -> decltype(act(std::declval<Record&>())) {
    auto record = find(label);
    if (!record) return std::unexpected(record.error());
    return act(**record);
  }
  bool contains(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return records_.contains(label);
  }
  // Takes out the record entered under `label` if it is `record` (not a newer one of the same
  // label); false when it was not in.
  bool remove(std::string_view label, const Record& record) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(label);
    if (it == records_.end() || it->second.get() != &record) return false;
    records_.erase(it);
    return true;
  }
  // Every record, in label order, at this moment.
  std::vector<Pointer> all() const {
    std::lock_guard lock(mutex_);
    std::vector<Pointer> records;
    records.reserve(records_.size());
    for (const auto& [label, record] : records_) records.push_back(record);
    return records;
  }
  // The first record (in label order) that `matches`, or null. `matches` runs under the lock:
  // it only reads the record.
  Pointer find_if(const std::function<bool(const Record&)>& matches) const {
    std::lock_guard lock(mutex_);
    for (const auto& [label, record] : records_)
      if (matches(*record)) return record;
    return nullptr;
  }
  // Empties the table, handing every record over in label order.
  std::vector<Pointer> take_all() {
    std::map<std::string, Pointer, std::less<>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(records_);
    }
    std::vector<Pointer> records;
    records.reserve(taken.size());
    for (auto& [label, record] : taken) records.push_back(std::move(record));
    return records;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Pointer, std::less<>> records_;
};

}  // namespace quorvel::webshell
