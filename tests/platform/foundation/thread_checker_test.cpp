/*
 * Tests that thread-binding checks report a failure, instead of passing silently, when code bound
 * to one thread is reached from another. A KeepFailures guard swaps the process's check-failure
 * handler for one that appends each message to a shared vector under a mutex. It restores the
 * earlier handler when it goes out of scope, so each test, or each table row, collects only its
 * own failures. Checks run directly, on a run-loop worker through a waiting performOn, or inside a
 * serial queue through sync, and each test compares how many failures were kept. Every test skips
 * itself when KUVARO_THREAD_CHECKS is false.
 */
#include "platform/foundation/thread_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "support/manual_clock.h"

using kuvaro::testing::TestThread;
using platform::ThreadChecker;

namespace {

class ThreadCheckerTest : public kuvaro::testing::FreshProcessTest {};

// Failed checks gathered instead of stopping the process. Any thread.
std::mutex failuresMutex;
// Any thread that fails a check may append here, so every read and write holds failuresMutex.
std::vector<std::string> failures;
// Copies the message into a std::string at once, so the caller's buffer need not outlive the call.
void keepFailure(const char* what) {
  std::lock_guard<std::mutex> lock(failuresMutex);
  failures.emplace_back(what);
}

struct KeepFailures {
  // Installs keepFailure and clears what an earlier guard left; the handler that was in place is
  // kept so the destructor can put it back, which lets guards nest.
  KeepFailures() : previous(platform::setThreadCheckFailureForTesting(keepFailure)) {
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.clear();
  }
  ~KeepFailures() { platform::setThreadCheckFailureForTesting(previous); }
  // Returns a copy taken under the lock, so the caller can look at it while other threads may
  // still append.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(failuresMutex);
    return failures;
  }
  platform::ThreadCheckFailure previous;
};

// An operation of the main thread, as the product declares one.
int mainOnlyCalls = 0;
void mainOnlyEntry() {
  platform::assertOnMain();
  ++mainOnlyCalls;
}

}  // namespace

// The first call is on the test's main thread and must record nothing; the next two run on a
// TestThread and inside a serial queue, so exactly two messages are expected, in that order.
TEST_F(ThreadCheckerTest, AMainOnlyEntryCalledOffMainFailsNamingItselfAndTheThread) {
  if (!KUVARO_THREAD_CHECKS) GTEST_SKIP() << "the checks are compiled out of this build";
  KeepFailures keeping;
  mainOnlyEntry();
  EXPECT_TRUE(keeping.taken().empty());

  TestThread other(mainOnlyEntry);
  ASSERT_TRUE(other.join("the call off main"));
  auto queue = platform::DispatchQueue::serial("kuvaro.test.checker");
  queue->sync(mainOnlyEntry);

  const auto seen = keeping.taken();
  ASSERT_EQ(seen.size(), 2u);
  // Each message must name the function, this source file and the rule that was broken.
  for (const auto& what : seen) {
    EXPECT_NE(what.find("mainOnlyEntry"), std::string::npos) << what;
    EXPECT_NE(what.find("thread_checker_test.cpp"), std::string::npos) << what;
    EXPECT_NE(what.find("belongs to the main thread"), std::string::npos) << what;
  }
  // Only the second failure happened inside the queue, so only it must also carry the queue's
  // label.
  EXPECT_NE(seen[1].find("queue \"kuvaro.test.checker\""), std::string::npos) << seen[1];
}

// Covers a checker bound to the thread that constructed it, one bound to main, and assertOn for a
// given Thread or DispatchQueue, each run where it holds and where it does not.
TEST_F(ThreadCheckerTest, EachBindingHoldsOnItsOwnThreadOnly) {
  if (!KUVARO_THREAD_CHECKS) GTEST_SKIP() << "the checks are compiled out of this build";
  auto worker = platform::Thread::startWithRunLoop("kuvaro.test.worker");
  auto queue = platform::DispatchQueue::serial("kuvaro.test.bound");
  std::optional<ThreadChecker> madeOnWorker;
  // Passing true makes performOn wait, so madeOnWorker is bound to the worker before any case
  // runs.
  platform::performOn(worker, [&] { madeOnWorker.emplace(); }, true);
  const ThreadChecker madeHere;
  const ThreadChecker onMain = ThreadChecker::main();

  // runOn decides where check executes; fails says whether exactly one failure or none must be
  // kept.
  struct Case {
    const char* name;
    std::function<void()> check;
    std::function<void(const std::function<void()>&)> runOn;
    bool fails;
  };
  const auto here = [](const std::function<void()>& fn) { fn(); };
  // Waits for the worker to run fn, so a failure there is kept before taken() reads it.
  const auto onWorker = [&](const std::function<void()>& fn) { platform::performOn(worker, fn, true); };
  const auto inQueue = [&](const std::function<void()>& fn) { queue->sync(fn); };
  const Case cases[] = {
      {"maker's checker, on the maker", [&] { madeHere.assertCurrent(); }, here, false},
      {"maker's checker, elsewhere", [&] { madeHere.assertCurrent(); }, onWorker, true},
      {"checker made on the worker, there", [&] { madeOnWorker->assertCurrent(); }, onWorker, false},
      {"checker made on the worker, on main", [&] { madeOnWorker->assertCurrent(); }, here, true},
      {"main's checker, on main", [&] { onMain.assertCurrent(); }, here, false},
      {"main's checker, in a queue", [&] { onMain.assertCurrent(); }, inQueue, true},
      {"the worker thread, there", [&] { platform::assertOn(*worker); }, onWorker, false},
      {"the worker thread, on main", [&] { platform::assertOn(*worker); }, here, true},
      {"the queue, in it", [&] { platform::assertOn(*queue); }, inQueue, false},
      {"the queue, on the worker", [&] { platform::assertOn(*queue); }, onWorker, true},
      {"the main queue, on main", [&] { platform::assertOn(*platform::DispatchQueue::main()); }, here, false},
  };
  // A fresh KeepFailures per row keeps one row's failures from counting toward another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepFailures keeping;
    c.runOn(c.check);
    EXPECT_EQ(keeping.taken().size(), c.fails ? 1u : 0u);
  }
  // The worker's loop keeps running until stopped, so it is stopped before join waits for the
  // thread.
  worker->stopRunLoop();
  worker->join();
}

// Main is whichever thread the test designated: a checker bound to main moves
// with it, one bound to its maker stays.
TEST_F(ThreadCheckerTest, MainsCheckerFollowsTheDesignatedMainThread) {
  if (!KUVARO_THREAD_CHECKS) GTEST_SKIP() << "the checks are compiled out of this build";
  KeepFailures keeping;
  const ThreadChecker onMain = ThreadChecker::main();
  const ThreadChecker madeHere;
  TestThread other([&] {
    // Makes this thread the designated main: onMain and assertOnMain now pass here, while madeHere
    // stays bound to the test's thread and fails.
    platform::RunLoop::resetMainForTesting();
    onMain.assertCurrent();  // passes: this thread is main now
    madeHere.assertCurrent();  // fails
    platform::assertOnMain();  // passes
  });
  ASSERT_TRUE(other.join("the other thread's checks"));
  // Designates the test's own thread as main again for the rest of the test.
  platform::RunLoop::resetMainForTesting();
  // Of the three checks, only madeHere's fails.
  EXPECT_EQ(keeping.taken().size(), 1u);
}
