#include "platform/foundation/clock.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

#include <chrono>
#include <thread>

#include "platform/foundation/lock.h"

using platform::Clock;
using platform::Date;
using platform::ManualClock;
using platform::SystemClock;

using kuvaro::testing::TestThread;

namespace {


using kuvaro::testing::ManualClockTest;

}  // namespace

TEST_F(ManualClockTest, TimeMovesOnlyWhenAdvanced) {
  EXPECT_EQ(clock->now(), (Date{1767225600.0}));  // 2026-01-01T00:00:00Z
  EXPECT_EQ(&Clock::current(), clock.get());
  clock->advance(1.5);
  EXPECT_DOUBLE_EQ(elapsed(), 1.5);
  clock->advanceTo(ManualClock::kDefaultStart);  // never backwards
  EXPECT_DOUBLE_EQ(elapsed(), 1.5);
}

TEST_F(ManualClockTest, SleeperWakesAtItsDeadlineNotBefore) {
  double wokeAt = -1;
  TestThread sleeper([&] {
    Clock::current().sleepFor(30);
    wokeAt = elapsed();
  });
  ASSERT_TRUE(waitForClockWaiters("the sleeper to sleep"));
  clock->advance(29.9);
  EXPECT_EQ(clock->waitingCount(), 1u);
  clock->advance(100);  // the advance settles the sleeper at exactly its deadline
  ASSERT_TRUE(sleeper.join("the sleeper to wake and end"));
  EXPECT_DOUBLE_EQ(wokeAt, 30);
}

TEST_F(ManualClockTest, OneAdvanceStepsThroughDeadlinesMadeOnTheWay) {
  // Thread A wakes at 5 s and hands over to thread B, which then sleeps 2 s:
  // one advance of 10 s must see B wake at 7 s, not at 10 s.
  platform::Event handOver;
  double aWoke = -1, bWoke = -1;
  TestThread a([&] {
    Clock::current().sleepFor(5);
    aWoke = elapsed();
    handOver.set();
  });
  TestThread b([&] {
    handOver.wait();
    Clock::current().sleepFor(2);
    bWoke = elapsed();
  });
  ASSERT_TRUE(waitForClockWaiters("both threads to wait", 2));
  clock->advance(10);
  ASSERT_TRUE(a.join("thread A to wake and end"));
  ASSERT_TRUE(b.join("thread B to wake and end"));
  EXPECT_DOUBLE_EQ(aWoke, 5);
  EXPECT_DOUBLE_EQ(bWoke, 7);
  EXPECT_DOUBLE_EQ(elapsed(), 10);
}

TEST_F(ManualClockTest, WaitUntilAnswersWhetherThePredicateOrTheDeadlineEndedIt) {
  std::mutex m;
  std::condition_variable_any cv;
  bool ready = false;
  bool result = true;
  TestThread waiter([&] {
    std::unique_lock lock(m);
    result = clock->waitUntil(lock, cv, clock->dateAfter(60), [&] { return ready; });
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  EXPECT_EQ(clock->nextDeadline(), clock->dateAfter(60));
  clock->advance(60);
  ASSERT_TRUE(waiter.join("the waiter to reach its deadline"));
  EXPECT_FALSE(result);

  TestThread signalled([&] {
    std::unique_lock lock(m);
    result = clock->waitUntil(lock, cv, clock->dateAfter(60), [&] { return ready; });
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  {
    std::lock_guard lock(m);
    ready = true;
    clock->notifyAll(cv);
  }
  ASSERT_TRUE(signalled.join("the signalled waiter to end"));
  EXPECT_TRUE(result);
  EXPECT_DOUBLE_EQ(elapsed(), 60);
}

TEST(SystemClock, IsTheDefaultAndWaitsInRealTime) {
  Clock::setCurrent(nullptr);
  auto wall = std::chrono::duration<double>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  EXPECT_NEAR(Clock::current().now().secondsSince1970, wall, 5);

  SystemClock clock;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // A deadline already passed answers at once; a true predicate wins over it.
  EXPECT_FALSE(clock.waitUntil(lock, cv, clock.dateAfter(-1), [] { return false; }));
  EXPECT_TRUE(clock.waitUntil(lock, cv, clock.dateAfter(-1), [] { return true; }));
  EXPECT_TRUE(clock.waitUntil(lock, cv, clock.dateAfter(0.001), [] { return true; }));
}
