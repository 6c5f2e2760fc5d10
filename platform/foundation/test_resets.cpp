#include "platform/foundation/test_resets.h"

#include <algorithm>

namespace platform {

void ResetRegistry::add(std::string name, std::function<void()> reset) {
  std::lock_guard lock(mutex_);
  auto known = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
  if (known == entries_.end()) entries_.emplace_back(std::move(name), std::move(reset));
}

void ResetRegistry::resetAll() {
  // The resets run outside the lock: they may make instances that register.
  size_t done = 0;
  for (;;) {
    std::vector<std::function<void()>> resets;
    {
      std::lock_guard lock(mutex_);
      for (size_t i = entries_.size(); i > done; --i) resets.push_back(entries_[i - 1].second);
      done = entries_.size();
    }
    if (resets.empty()) return;
    for (const auto& reset : resets) reset();
  }
}

std::vector<std::string> ResetRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

namespace TestResets {
ResetRegistry& registry() {
  static auto* registry = new ResetRegistry;  // never destroyed: instances may register while the process ends
  return *registry;
}
}  // namespace TestResets

void resetAllForTesting() { TestResets::registry().resetAll(); }

}  // namespace platform
