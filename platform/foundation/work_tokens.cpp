/*
 * Keeps a process-wide registry of outstanding work tokens, counted per kind of work, and wakes
 * the main run loop when a token is dropped off the main thread while a StillWaiter lives. Taking
 * a token assigns an id and raises its kind's count under the registry mutex; release reverses
 * both and bumps generation, so a waiter can notice any change. The waiter counter and the
 * wakeQueued flag are atomics read outside the lock, and they keep wake-ups down to one queued
 * empty task at a time.
 */
#include "platform/foundation/work_tokens.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"

namespace platform {

namespace {

struct TokenRegistry {
  Mutex mutex;
  uint64_t nextId GUARDED_BY(mutex) = 1;
  // Maps each live id to its kind so release() knows which count to lower.
  std::unordered_map<uint64_t, std::string> byId GUARDED_BY(mutex);
  // Counts per kind of work, in the order each kind was first taken.
  std::vector<std::pair<std::string, size_t>> kinds GUARDED_BY(mutex);
  std::atomic<uint64_t> generation{0};
  std::atomic<int> waiters{0};
  std::atomic<bool> wakeQueued{false};
};

TokenRegistry& tokenRegistry() {
  // Never destroyed: work still queued when statics go lets go of its tokens.
  static auto* r = new TokenRegistry;
  return *r;
}

// Replaces the first "{s}" only: "block{s} on queue" with 2 gives "2 blocks on queue", and with 1
// gives "1 block on queue".
std::string spelled(const std::string& what, size_t n) {
  std::string out = std::to_string(n) + " " + what;
  const auto at = out.find("{s}");
  if (at != std::string::npos) out.replace(at, 3, n == 1 ? "" : "s");
  return out;
}

// Wakes a waiter's pump of main, one empty task at a time. The flag clears
// when the task goes, run or dropped with a closed loop.
void wakeMain() {
  auto& r = tokenRegistry();
  if (r.waiters.load() == 0 || RunLoop::isMainThread()) return;
  // exchange answers true when a wake task is already queued, so no second one is added.
  if (r.wakeQueued.exchange(true)) return;
  struct Clear {
    ~Clear() { tokenRegistry().wakeQueued = false; }
  };
  RunLoop::main()->performQuietly([clear = std::make_shared<Clear>()] {});
}

}  // namespace

WorkToken::WorkToken(std::string what) {
  auto& r = tokenRegistry();
  {
    MutexLock lock(r.mutex);
    // Ids start at 1, so 0 can stand for a token that holds nothing.
    id_ = r.nextId++;
    auto kind = std::find_if(r.kinds.begin(), r.kinds.end(), [&](const auto& k) { return k.first == what; });
    if (kind == r.kinds.end()) r.kinds.emplace_back(what, 1);
    else ++kind->second;
    r.byId.emplace(id_, std::move(what));
  }
  ++r.generation;
}

WorkToken& WorkToken::operator=(WorkToken&& other) noexcept {
  if (this != &other) {
    // Lets go of this token's own hold before taking over other's id, and leaves other holding
    // nothing.
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void WorkToken::release() {
  // Zero means the token was never taken, was already released or was moved from, which makes
  // repeated calls harmless.
  if (id_ == 0) return;
  auto& r = tokenRegistry();
  {
    MutexLock lock(r.mutex);
    auto it = r.byId.find(id_);
    if (it != r.byId.end()) {
      auto kind = std::find_if(r.kinds.begin(), r.kinds.end(), [&](const auto& k) { return k.first == it->second; });
      if (kind != r.kinds.end() && --kind->second == 0) r.kinds.erase(kind);
      r.byId.erase(it);
    }
  }
  id_ = 0;
  ++r.generation;
  wakeMain();
}

size_t WorkTokens::held() {
  auto& r = tokenRegistry();
  MutexLock lock(r.mutex);
  return r.byId.size();
}

size_t WorkTokens::held(const std::string& what) {
  auto& r = tokenRegistry();
  MutexLock lock(r.mutex);
  auto kind = std::find_if(r.kinds.begin(), r.kinds.end(), [&](const auto& k) { return k.first == what; });
  return kind == r.kinds.end() ? 0 : kind->second;
}

std::string WorkTokens::describe() {
  auto& r = tokenRegistry();
  MutexLock lock(r.mutex);
  std::string out;
  for (const auto& [what, n] : r.kinds) out += (out.empty() ? "" : ", ") + spelled(what, n);
  return out;
}

uint64_t WorkTokens::generation() { return tokenRegistry().generation.load(); }

StillWaiter::StillWaiter() { ++tokenRegistry().waiters; }
StillWaiter::~StillWaiter() { --tokenRegistry().waiters; }
void StillWaiter::wake() { wakeMain(); }

}  // namespace platform
