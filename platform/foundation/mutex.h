#pragma once
// The platform's plain mutex and its scoped lock, both known to clang's
// thread-safety analysis (thread_annotations.h). Not recursive: code that
// would take a lock it holds is restructured instead (a *Locked helper that
// REQUIRES the lock).
//
//   platform::Mutex mutex_;
//   std::vector<Item> items_ GUARDED_BY(mutex_);
//   ...
//   platform::MutexLock lock(mutex_);
//   items_.push_back(item);
//
// A condition wait takes the lock's native() std::unique_lock; the analysis
// counts the lock as held across the wait, which is what the code after the
// wait may assume.

#include <mutex>

#include "platform/foundation/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the caller holds the lock where it cannot see it (a
  // callback run under the lock by code it does not read).
  void assertHeld() const ASSERT_CAPABILITY(this) {}

  // The std::mutex underneath, for a std::unique_lock a condition variable
  // waits with. Prefer MutexLock::native().
  std::mutex& native() RETURN_CAPABILITY(this) { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() let a scope drop the lock
// around a call-out and take it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  // For std::condition_variable and Clock::waitUntil.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
