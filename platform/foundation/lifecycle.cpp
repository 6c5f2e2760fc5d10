/*
 * Keeps the process's ordered list of named stop and reset callbacks under one mutex and runs them
 * newest first. Both add overloads end in the three-argument one. stopAll and resetAll share
 * runFromLast, which copies the callbacks under the lock, calls them outside it, then goes round
 * again for entries added during those calls. stopAllForExit closes the main run loop before any
 * stop runs.
 */
#include "platform/foundation/lifecycle.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_checker.h"

namespace platform {

void LifecycleRegistry::add(std::string name, std::function<void()> reset) {
  add(std::move(name), nullptr, std::move(reset));
}

void LifecycleRegistry::add(std::string name, std::function<void()> stop, std::function<void()> reset) {
  MutexLock lock(mutex_);
  auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (known == entries_.end()) {
    entries_.push_back({std::move(name), std::move(stop), std::move(reset)});
    return;
  }
  // A repeated name keeps its place and its first reset; only a stop it lacked is filled in.
  if (!known->stop) known->stop = std::move(stop);
}

void LifecycleRegistry::runFromLast(const Pick& pick, const char* what) {
  size_t done = 0;
  for (;;) {
    std::vector<std::pair<std::string, std::function<void()>>> calls;
    {
      MutexLock lock(mutex_);
      // Walks from the newest entry down to index `done`, so a later pass sees only entries
      // appended meanwhile: with 3 entries the first pass takes indexes 2, 1, 0 and sets done to
      // 3; if a call adds a fourth, the next pass takes only index 3. Entries whose picked
      // callback is empty are skipped.
      for (size_t i = entries_.size(); i > done; --i)
        if (auto call = pick(entries_[i - 1])) calls.emplace_back(entries_[i - 1].name, std::move(call));
      // Checked after collecting, so a pass that finds no new entries ends the loop.
      if (done == entries_.size()) return;
      done = entries_.size();
    }
    // Run without the lock, since a stop or reset may register and take the mutex itself.
    for (const auto& [name, call] : calls) {
      if (what) log::debug("lifecycle", std::string(what) + " " + name);
      call();
    }
  }
}

void LifecycleRegistry::stopAll() {
  runFromLast([](const Entry& e) { return e.stop; }, "stop");
}

void LifecycleRegistry::resetAll() {
  runFromLast([](const Entry& e) { return e.reset; }, nullptr);
}

std::vector<std::string> LifecycleRegistry::names() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

std::vector<std::string> LifecycleRegistry::stopOrder() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
    if (e->stop) out.push_back(e->name);
  return out;
}

namespace Lifecycle {
LifecycleRegistry& registry() {
  static auto* registry = new LifecycleRegistry;  // never destroyed: instances may register while the process ends
  return *registry;
}
}  // namespace Lifecycle

void stopAllForExit() {
  platform::assertOnMain();
  RunLoop::closeMainForExit();
  Lifecycle::registry().stopAll();
}

void resetAllForTesting() { Lifecycle::registry().resetAll(); }

}  // namespace platform
