#pragma once
// Shared test support: a log of what happened, in order, that several threads
// append to.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kuvaro::testing {

class EntryLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace kuvaro::testing
