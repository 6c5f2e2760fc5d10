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

namespace platform {

// A lock the holding thread may take again. Works with std::lock_guard and
// std::unique_lock (lock/unlock/try_lock).
class RecursiveLock {
 public:
  RecursiveLock() = default;
  explicit RecursiveLock(std::string name) : name_(std::move(name)) {}
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }
  bool try_lock() { return tryLock(); }
  const std::string& name() const { return name_; }

 private:
  std::recursive_mutex mutex_;
  std::string name_;
};

// A lock with a condition, used as the platform's condition object:
//   cond.lock(); while (!ready) cond.wait(); cond.unlock();
// wait()/waitUntil() must be called with the lock held and may return without a
// signal; callers loop on their own predicate. signal() and broadcast() should be
// called with the lock held.
class Condition {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void wait();
  // False when the clock reached the deadline without a signal.
  bool waitUntil(TimeTicks deadline);
  void signal();
  void broadcast();

 private:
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
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool set_ = false;
};

// Runs fn under the lock that belongs to obj's address, the platform's object
// lock: any thread synchronizing on the same object excludes the others; the
// same thread may nest.
void synchronized(const void* obj, const std::function<void()>& fn);

}  // namespace platform
