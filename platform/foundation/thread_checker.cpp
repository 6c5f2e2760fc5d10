/*
 * Implements the checks declared in thread_checker.h. The detail predicates forward to RunLoop,
 * Thread and DispatchQueue. threadCheckFailed builds one message naming where the code actually
 * ran, then hands it to a test's failure function or prints it and aborts. ThreadChecker records
 * its owner only when checks are compiled in.
 */
#include "platform/foundation/thread_checker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

namespace platform {

namespace {
std::atomic<ThreadCheckFailure> gThreadCheckFailure{nullptr};
}  // namespace

namespace detail {

bool onMainThread() { return RunLoop::isMainThread(); }
bool onThread(const Thread& thread) { return thread.isCurrent(); }
bool onQueue(const DispatchQueue& queue) { return queue.isCurrent(); }

void threadCheckFailed(const char* expected, const char* function, const char* file, int line) {
  // Names the place by priority: main thread, then the current queue's label, then the thread's
  // name. Thread::current() may adopt the calling thread as a side effect.
  std::string where = "another thread";
  if (RunLoop::isMainThread())
    where = "the main thread";
  else if (const std::string label = DispatchQueue::currentLabel(); !label.empty())
    where = "queue \"" + label + "\"";
  else if (const std::string name = Thread::current()->name(); !name.empty())
    where = "thread \"" + name + "\"";
  const std::string what = std::string("platform thread check: ") + function + " (" + file + ":" +
                           std::to_string(line) + ") belongs to " + expected + " but ran on " + where;
  // With a failure installed, the check returns and the checked code goes on running.
  if (auto failure = gThreadCheckFailure.load()) {
    failure(what.c_str());
    return;
  }
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace detail

ThreadChecker::ThreadChecker() {
#if KUVARO_THREAD_CHECKS
  owner_ = std::this_thread::get_id();
#endif
}

ThreadChecker ThreadChecker::main() {
  ThreadChecker checker;
#if KUVARO_THREAD_CHECKS
  checker.main_ = true;
#endif
  return checker;
}

bool ThreadChecker::isCurrent() const {
#if KUVARO_THREAD_CHECKS
  // main_ is tested at call time, so a checker made by main() follows a later change of main
  // thread.
  return main_ ? RunLoop::isMainThread() : owner_ == std::this_thread::get_id();
#else
  return true;
#endif
}

ThreadCheckFailure setThreadCheckFailureForTesting(ThreadCheckFailure failure) {
  return gThreadCheckFailure.exchange(failure);
}

}  // namespace platform
