/*
 * Tests Condition and RecursiveLock against the manual clock, and nested use of
 * platform::synchronized. Timed waits run on a TestThread. The main thread moves time only after
 * waitForClockWaiters reports that the waiter is blocked, so each deadline is reached by an
 * explicit advance and never by real time passing.
 */
#include "platform/foundation/lock.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

#include <chrono>
#include <thread>
#include <vector>

using platform::Clock;
using platform::Condition;
using platform::ManualClock;
using platform::RecursiveLock;

using kuvaro::testing::TestThread;
using namespace std::chrono_literals;

namespace {


using LockTest = kuvaro::testing::ManualClockTest;

}  // namespace

TEST_F(LockTest, ConditionWaitUntilWakesAtTheManualDeadline) {
  Condition cond;
  // Starts true, so a false result can only come from waitUntil timing out.
  bool signalled = true;
  double wokeAt = -1;
  TestThread waiter([&] {
    cond.lock();
    signalled = cond.waitUntil(clock->deadlineAfter(30s));
    wokeAt = elapsed();
    cond.unlock();
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  // 29 s is still short of the 30 s deadline, so the waiter must still be counted as waiting.
  clock->advance(29);
  EXPECT_EQ(clock->waitingCount(), 1u);
  // This advance passes the deadline. The waiter must then read elapsed() as exactly 30, the
  // deadline itself.
  clock->advance(31);
  ASSERT_TRUE(waiter.join("the waiter to reach its deadline"));
  EXPECT_FALSE(signalled);
  EXPECT_DOUBLE_EQ(wokeAt, 30);
}

TEST_F(LockTest, ConditionSignalWakesTheWaiterBeforeItsDeadline) {
  Condition cond;
  bool ready = false;
  bool timedOut = false;
  TestThread waiter([&] {
    cond.lock();
    while (!ready && !timedOut) timedOut = !cond.waitUntil(clock->deadlineAfter(30s));
    cond.unlock();
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  // Setting ready under the lock before signalling means the waiter either sees the flag before it
  // waits or is woken by the signal.
  cond.lock();
  ready = true;
  cond.signal();
  cond.unlock();
  ASSERT_TRUE(waiter.join("the signalled waiter to end"));
  EXPECT_FALSE(timedOut);
  // The clock never moved, so the wake came from the signal and not from the deadline.
  EXPECT_DOUBLE_EQ(elapsed(), 0);
}

TEST_F(LockTest, RecursiveLockNestsForItsHolderAndExcludesOthers) {
  RecursiveLock lock("queue");
  std::lock_guard outer(lock);
  {
    std::lock_guard inner(lock);
    bool otherGotIt = true;
    // Main holds the lock twice here, so tryLock from another thread must fail.
    std::thread other([&] { otherGotIt = lock.tryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
  }
  // Main still holds the outer level, so this tryLock nests a third time, and the unlock below
  // balances it.
  EXPECT_TRUE(lock.tryLock());  // still the holder after the inner release
  lock.unlock();
  EXPECT_EQ(lock.name(), "queue");
}

TEST_F(LockTest, SynchronizedExcludesPerObjectAndNests) {
  int object = 0;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        platform::synchronized(&object, [&] {
          // Re-entering on the same object must not deadlock. 4 threads × 1000 increments reach
          // 4000 only if the outer calls exclude each other.
          platform::synchronized(&object, [&] { ++counter; });
        });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}
