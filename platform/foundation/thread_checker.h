#pragma once
// Thread affinity, checked where it is declared. An operation that must run on
// the main thread says so with its first line:
//
//   void QVToast::show() {
//     platform::assertOnMain();
//
// Work that belongs to one thread or one serial queue of a stack says which:
//
//   platform::assertOn(*timerThread_);
//   platform::assertOn(*replyQueue_);
//
// and an object whose state belongs to whichever thread made it keeps a
// ThreadChecker beside that state:
//
//   platform::ThreadChecker thread_;   // bound to the thread that made the object
//   ...
//   thread_.assertCurrent();
//
// The checks run in debug builds and in every sanitizer build
// (KUVARO_THREAD_CHECKS, switched on exactly as KUVARO_MUTEX_CHECKS is); a
// release build compiles them to nothing, and a ThreadChecker to an empty
// member. A failed check prints the operation, its file and line and the thread
// it ran on, then stops the process (a test of the check installs a failure of
// its own with setThreadCheckFailureForTesting).
//
// "Main" is RunLoop's main thread: the process's first thread, or the thread a
// test designated with RunLoop::resetMainForTesting().

#include <thread>

// On unless NDEBUG, and always in a sanitizer build (a sanitizer build of a
// release type still checks).
#if !defined(KUVARO_THREAD_CHECKS)
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KUVARO_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KUVARO_THREAD_CHECKS 1
#endif
#endif
#endif
#if !defined(KUVARO_THREAD_CHECKS)
#define KUVARO_THREAD_CHECKS 0
#endif

namespace platform {

class DispatchQueue;
class Thread;

namespace detail {
// The failed check: reports and stops (or calls the test's failure).
void threadCheckFailed(const char* expected, const char* function, const char* file, int line);
bool onMainThread();
bool onThread(const Thread& thread);
bool onQueue(const DispatchQueue& queue);
}  // namespace detail

// The operation calling it must run on the main thread.
inline void assertOnMain([[maybe_unused]] const char* function = __builtin_FUNCTION(),
                         [[maybe_unused]] const char* file = __builtin_FILE(),
                         [[maybe_unused]] int line = __builtin_LINE()) {
#if KUVARO_THREAD_CHECKS
  if (!detail::onMainThread()) detail::threadCheckFailed("the main thread", function, file, line);
#endif
}

// The operation calling it must run on `thread`.
inline void assertOn([[maybe_unused]] const Thread& thread,
                     [[maybe_unused]] const char* function = __builtin_FUNCTION(),
                     [[maybe_unused]] const char* file = __builtin_FILE(),
                     [[maybe_unused]] int line = __builtin_LINE()) {
#if KUVARO_THREAD_CHECKS
  if (!detail::onThread(thread)) detail::threadCheckFailed("its stack's thread", function, file, line);
#endif
}

// The operation calling it must run in a block of `queue` (for the main queue:
// on the main thread).
inline void assertOn([[maybe_unused]] const DispatchQueue& queue,
                     [[maybe_unused]] const char* function = __builtin_FUNCTION(),
                     [[maybe_unused]] const char* file = __builtin_FILE(),
                     [[maybe_unused]] int line = __builtin_LINE()) {
#if KUVARO_THREAD_CHECKS
  if (!detail::onQueue(queue)) detail::threadCheckFailed("its stack's queue", function, file, line);
#endif
}

// Bound to one thread: the thread that made it, or main (ThreadChecker::main(),
// which follows a test's choice of main thread). Copies keep the binding.
class ThreadChecker {
 public:
  ThreadChecker();
  static ThreadChecker main();

  // Does the calling thread own it (always true when checks are off).
  bool isCurrent() const;
  void assertCurrent([[maybe_unused]] const char* function = __builtin_FUNCTION(),
                     [[maybe_unused]] const char* file = __builtin_FILE(),
                     [[maybe_unused]] int line = __builtin_LINE()) const {
#if KUVARO_THREAD_CHECKS
    if (!isCurrent()) detail::threadCheckFailed(main_ ? "the main thread" : "its owner's thread", function, file, line);
#endif
  }

 private:
#if KUVARO_THREAD_CHECKS
  std::thread::id owner_;
  bool main_ = false;
#endif
};

// What a failed check does instead of stopping the process (for the tests of
// the checks); the failure gets the whole message. nullptr restores the stop.
// Answers the one it replaces.
using ThreadCheckFailure = void (*)(const char* what);
ThreadCheckFailure setThreadCheckFailureForTesting(ThreadCheckFailure failure);

}  // namespace platform
