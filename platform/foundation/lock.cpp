#include "platform/foundation/lock.h"

#include <unordered_map>

namespace platform {

// ---------------------------------------------------------------- Condition

void Condition::wait() { waitUntil(kNoDeadline); }

bool Condition::waitUntil(TimeTicks deadline) {
  // The caller holds mutex_; borrow it for the wait and hand it back locked.
  std::unique_lock lock(mutex_, std::adopt_lock);
  uint64_t seen = generation_;
  bool signalled =
      Clock::current().waitUntil(lock, cv_, deadline, [&] { return generation_ != seen; });
  lock.release();
  return signalled;
}

void Condition::signal() { broadcast(); }  // waiters re-check their predicate anyway

void Condition::broadcast() {
  ++generation_;
  Clock::current().notifyAll(cv_);
}

// ---------------------------------------------------------------- Event

void Event::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  Clock::current().notifyAll(cv_);
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void Event::wait() { waitUntil(kNoDeadline); }

bool Event::waitUntil(TimeTicks deadline) {
  std::unique_lock lock(mutex_);
  return Clock::current().waitUntil(lock, cv_, deadline, [&] { return set_; });
}

// ---------------------------------------------------------------- synchronized

namespace {
struct ObjectLocks {
  struct Entry {
    std::recursive_mutex mutex;
    int users = 0;
  };
  std::mutex mutex;
  std::unordered_map<const void*, std::unique_ptr<Entry>> entries;
};

ObjectLocks& objectLocks() {
  static ObjectLocks* locks = new ObjectLocks;  // outlives every thread
  return *locks;
}
}  // namespace

void synchronized(const void* obj, const std::function<void()>& fn) {
  auto& locks = objectLocks();
  ObjectLocks::Entry* entry;
  {
    std::lock_guard lock(locks.mutex);
    auto& slot = locks.entries[obj];
    if (!slot) slot = std::make_unique<ObjectLocks::Entry>();
    entry = slot.get();
    ++entry->users;
  }
  struct Release {
    ObjectLocks& locks;
    const void* obj;
    ObjectLocks::Entry* entry;
    ~Release() {
      entry->mutex.unlock();
      std::lock_guard lock(locks.mutex);
      if (--entry->users == 0) locks.entries.erase(obj);
    }
  };
  entry->mutex.lock();
  Release release{locks, obj, entry};
  fn();
}

}  // namespace platform
