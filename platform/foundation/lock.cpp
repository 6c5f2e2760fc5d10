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
  MutexLock lock(mutex_);
  set_ = true;
  Clock::current().notifyAll(cv_);
}

bool Event::isSet() const {
  MutexLock lock(mutex_);
  return set_;
}

void Event::wait() { waitUntil(kNoDeadline); }

bool Event::waitUntil(TimeTicks deadline) {
  MutexLock lock(mutex_);
  return Clock::current().waitUntil(lock.native(), cv_, deadline, [&]() REQUIRES(mutex_) { return set_; });
}

// ---------------------------------------------------------------- synchronized

namespace {
struct ObjectLocks {
  struct Entry {
    // Recursive: the same thread may synchronize on an object it holds.
    std::recursive_mutex mutex;
    int users = 0;  // under ObjectLocks::mutex
  };
  Mutex mutex;
  std::unordered_map<const void*, std::unique_ptr<Entry>> entries GUARDED_BY(mutex);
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
    MutexLock lock(locks.mutex);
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
      MutexLock lock(locks.mutex);
      if (--entry->users == 0) locks.entries.erase(obj);
    }
  };
  entry->mutex.lock();
  Release release{locks, obj, entry};
  fn();
}

}  // namespace platform
