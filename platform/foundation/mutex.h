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
// Waiting for the guarded state: await() blocks, with the lock held on entry
// and on return, until a condition on that state holds, or until a deadline of
// the platform clock (a test's ManualClock reaching it ends the wait). The
// condition is asked again whenever another thread releases the mutex (or
// enters an await, which releases it too), so the code that changes the state
// needs no condition variable and no notify:
//
//   platform::MutexLock lock(mutex_);
//   if (!mutex_.awaitUntil([&]() REQUIRES(mutex_) { return !items_.empty(); }, deadline))
//     return std::nullopt;  // timed out
//
// assertHeld() checks that the calling thread holds the mutex in debug builds
// and in every sanitizer build (KUVARO_MUTEX_CHECKS); a release build compiles
// the check away and keeps only what it tells the analysis. Every wait keeps
// the holder record, so the check holds inside an await's condition and after
// it returns as anywhere else.
//
// The platform's own loops that wake one chosen waiter (a run loop, the worker
// pool) keep a condition variable of their own and wait on it through the
// clock with this mutex (Clock::waitUntil); that wait goes through a WaitLock,
// which keeps the holder record too. Nothing outside platform/foundation needs
// either: it awaits.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/thread_annotations.h"

// The owner record behind assertHeld(): on unless NDEBUG, and always in a
// sanitizer build (a sanitizer build of a release type still checks).
#if !defined(KUVARO_MUTEX_CHECKS)
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KUVARO_MUTEX_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KUVARO_MUTEX_CHECKS 1
#endif
#endif
#endif
#if !defined(KUVARO_MUTEX_CHECKS)
#define KUVARO_MUTEX_CHECKS 0
#endif

namespace platform {

class MutexLock;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    noteAcquired();
  }
  void unlock() RELEASE() {
    if (awaiters_ > 0) wakeAwaiters();  // under the lock: the mutex may be gone once released
    noteReleased();
    mutex_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    noteAcquired();
    return true;
  }

  // Checks (KUVARO_MUTEX_CHECKS) that the calling thread holds the mutex and
  // stops the process if it does not; tells the analysis it does either way, for
  // code it cannot follow (a callback run under the lock by code it does not read).
  void assertHeld() const ASSERT_CAPABILITY(this) {
#if KUVARO_MUTEX_CHECKS
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) failNotHeld();
#endif
  }

  // Blocks until condition() holds; the caller holds the mutex, which the wait
  // releases and takes again. condition() runs with the mutex held.
  void await(const std::function<bool()>& condition) REQUIRES(this) { awaitUntil(condition, kNoDeadline); }
  // The same, ending at `deadline` of Clock::current(): answers condition() as
  // last asked, so false means the deadline came first.
  bool awaitUntil(const std::function<bool()>& condition, TimeTicks deadline) REQUIRES(this);
  bool awaitFor(const std::function<bool()>& condition, Duration timeout) REQUIRES(this) {
    return awaitUntil(condition, Clock::current().deadlineAfter(timeout));
  }

  // What a failed check does instead of stopping the process (for the test of
  // the check itself); nullptr restores the stop. Answers the one it replaces.
  using CheckFailure = void (*)(const char* what);
  static CheckFailure setCheckFailureForTesting(CheckFailure failure);

  // The mutex as a condition variable releases and retakes it in a wait (see
  // the note at the top): the holder record follows, and the release wakes no
  // awaiter (the waiter changed nothing). The caller holds the mutex around
  // the wait, as with any lock given to a condition variable.
  class WaitLock {
   public:
    explicit WaitLock(Mutex& mutex) : mutex_(mutex) {}
    void lock() NO_THREAD_SAFETY_ANALYSIS {
      mutex_.mutex_.lock();
      mutex_.noteAcquired();
    }
    void unlock() NO_THREAD_SAFETY_ANALYSIS {
      mutex_.noteReleased();
      mutex_.mutex_.unlock();
    }

   private:
    Mutex& mutex_;
  };

 private:

  void noteAcquired() {
#if KUVARO_MUTEX_CHECKS
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void noteReleased() {
#if KUVARO_MUTEX_CHECKS
    owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }
  void wakeAwaiters();
  void failNotHeld() const;

  std::mutex mutex_;
  // Threads in await(); changed and read under mutex_.
  int awaiters_ = 0;
  // Created by the first await(), under mutex_, and kept until the end.
  std::condition_variable_any* changed_ = nullptr;
#if KUVARO_MUTEX_CHECKS
  std::atomic<std::thread::id> owner_{};
#endif
};

// Holds a Mutex for its scope; unlock() and lock() let a scope drop the lock
// around a call-out and take it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    if (held_) mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace platform
