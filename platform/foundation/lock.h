#pragma once
// Locks and conditions. Timed waits go through Clock::current() and end at a
// monotonic deadline, so a test's ManualClock decides when they run out and a
// date set on the system does not.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

// A lock the holding thread may take again. Works with std::lock_guard and
// std::unique_lock (lock/unlock/try_lock). It serves a container whose locked
// operations call one another: a byte queue's pull reads the queue's own size
// under the lock it already holds. Code that needs no such re-entry uses
// platform::Mutex. Known to the analysis as a capability, so state it guards can
// be marked GUARDED_BY; clang cannot express re-entry, so a nested take must
// happen in a callee, not in the same function body.
class CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock() = default;
  explicit RecursiveLock(std::string name) : name_(std::move(name)) {}
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  const std::string& name() const { return name_; }

 private:
  std::recursive_mutex mutex_;
  std::string name_;
};

// A lock with a condition, used as the platform's condition object:
//   cond.lock(); while (!ready) cond.wait(); cond.unlock();
// wait()/waitUntil() must be called with the lock held and may return without a
// signal; callers loop on their own predicate. signal() and broadcast() should be
// called with the lock held. The condition is a capability itself: state it
// guards is marked GUARDED_BY(cond).
class CAPABILITY("mutex") Condition {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void wait();
  // False when the clock reached the deadline without a signal.
  bool waitUntil(TimeTicks deadline);
  void signal();
  void broadcast();

 private:
  // The capability is the Condition; this is what it locks underneath.
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::atomic<uint64_t> generation_{0};  // atomic: some callers signal without the lock
};

// A one-way flag threads can wait for: set() once, every wait returns from then on.
class Event {
 public:
  void set();
  bool isSet() const;
  void wait();
  // False when the clock reached the deadline first.
  bool waitUntil(TimeTicks deadline);

 private:
  mutable Mutex mutex_;
  std::condition_variable_any cv_;
  bool set_ GUARDED_BY(mutex_) = false;
};

// Runs fn under the lock that belongs to obj's address, the platform's object
// lock: any thread synchronizing on the same object excludes the others; the
// same thread may nest, which is what it is for: a synchronized block that
// calls an operation synchronizing on the same object. Code that guards its
// own state uses a platform::Mutex member instead.
void synchronized(const void* obj, const std::function<void()>& fn);

}  // namespace platform
