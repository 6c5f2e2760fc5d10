/*
 * Tests the platform clock layer: a manual clock whose ticks and date move only when the test
 * advances them, conversions between seconds and durations, deadline arithmetic, and the default
 * system clock. The ManualClockTest fixture installs its manual clock as Clock::current(), so a
 * sleep inside a TestThread blocks on it until an advance passes the deadline. Each test first
 * waits with waitForClockWaiters until the thread is counted as waiting; otherwise the advance
 * could finish before the thread starts to wait. Wall-clock steps change now() alone, while ticks
 * and deadlines keep their values.
 */
#include "platform/foundation/clock.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"

using platform::Clock;
using platform::Date;
using platform::Duration;
using platform::ManualClock;
using platform::SystemClock;
using platform::TimeTicks;
using namespace std::chrono_literals;

using kuvaro::testing::TestThread;

namespace {


using kuvaro::testing::ManualClockTest;

}  // namespace

TEST_F(ManualClockTest, TimeMovesOnlyWhenAdvanced) {
  EXPECT_EQ(clock->now(), (Date{1767225600.0}));  // 2026-01-01T00:00:00Z
  // The fixture's clock is the process-wide current clock, which is why Clock::current().sleepFor
  // in the worker threads waits on it.
  EXPECT_EQ(&Clock::current(), clock.get());
  const TimeTicks start = clock->ticks();
  clock->advance(1.5);
  // An advance of 1.5 as a double becomes 1500 ms of ticks, and now() moves by the same 1.5 s from
  // the fixture's starting date.
  EXPECT_EQ(clock->ticks() - start, 1500ms);
  EXPECT_EQ(clock->now(), (Date{1767225601.5}));
  clock->advanceTo(start);  // never backwards
  EXPECT_DOUBLE_EQ(elapsed(), 1.5);
  // advance takes either seconds as a double or a chrono duration; 250 ms adds 0.25 to the 1.5
  // already elapsed.
  clock->advance(250ms);
  EXPECT_DOUBLE_EQ(elapsed(), 1.75);
}

TEST_F(ManualClockTest, SettingTheDateMovesTheDateAloneAndWakesNobody) {
  const TimeTicks start = clock->ticks();
  bool woke = false;
  TestThread sleeper([&] {
    Clock::current().sleepFor(30s);
    woke = true;
  });
  // A step made before the sleeper is registered would prove nothing about waiters, so the test
  // first waits until the clock counts one.
  ASSERT_TRUE(waitForClockWaiters("the sleeper to sleep"));
  // Both the relative step and the absolute set move only the date: ticks, the sleeper's deadline
  // of start + 30 s and the waiter count stay as they were.
  clock->stepWallClock(-3600);
  EXPECT_EQ(clock->now(), (Date{1767225600.0 - 3600}));
  clock->setWallClock(Date{2e9});
  EXPECT_EQ(clock->now(), (Date{2e9}));
  EXPECT_EQ(clock->ticks(), start);
  EXPECT_EQ(clock->nextDeadline(), start + 30s);
  EXPECT_EQ(clock->waitingCount(), 1u);
  clock->advance(30);  // the date goes on from where it was set
  ASSERT_TRUE(sleeper.join("the sleeper to wake"));
  EXPECT_TRUE(woke);
  // The date after the advance is the set date plus the ticks advanced, not the first date plus
  // them.
  EXPECT_EQ(clock->now(), (Date{2e9 + 30}));
}

TEST(ClockTypes, SecondsConvertAndDeadlinesSaturate) {
  struct Case {
    double seconds;
    Duration expected;
  };
  const Case cases[] = {
      {1.5, 1500ms},
      {29.9, 29900ms},  // rounded to the nearest nanosecond, not cut
      {1e-9, 1ns},
      {-2, -2s},
      {NAN, Duration::zero()},
      {INFINITY, Duration::max()},
      {-INFINITY, Duration::min()},
      {1e300, Duration::max()},
  };
  // Non-finite and out-of-range seconds saturate to zero, max or min instead of overflowing the
  // nanosecond count.
  for (const auto& c : cases) EXPECT_EQ(platform::fromSeconds(c.seconds), c.expected) << c.seconds;
  EXPECT_DOUBLE_EQ(platform::toSeconds(2500ms), 2.5);

  // deadlineAfter adds a duration to a tick point; adding max, or adding anything to kNoDeadline,
  // gives kNoDeadline, and min plus min stays at min instead of wrapping.
  const TimeTicks t{100s};
  EXPECT_EQ(platform::deadlineAfter(t, 5s), TimeTicks{105s});
  EXPECT_EQ(platform::deadlineAfter(t, -5s), TimeTicks{95s});
  EXPECT_EQ(platform::deadlineAfter(t, Duration::max()), platform::kNoDeadline);
  EXPECT_EQ(platform::deadlineAfter(platform::kNoDeadline, 1s), platform::kNoDeadline);
  EXPECT_EQ(platform::deadlineAfter(TimeTicks::min(), Duration::min()), TimeTicks::min());
}

TEST_F(ManualClockTest, SleeperWakesAtItsDeadlineNotBefore) {
  double wokeAt = -1;
  TestThread sleeper([&] {
    Clock::current().sleepFor(30s);
    wokeAt = elapsed();
  });
  ASSERT_TRUE(waitForClockWaiters("the sleeper to sleep"));
  // 29.9 s leaves 0.1 s before the 30 s deadline, so the sleeper still counts as waiting.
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
    Clock::current().sleepFor(5s);
    aWoke = elapsed();
    handOver.set();
  });
  TestThread b([&] {
    handOver.wait();
    Clock::current().sleepFor(2s);
    bWoke = elapsed();
  });
  // Expecting two waiters means B's wait on the Event is counted as a clock wait as well as A's
  // sleep.
  ASSERT_TRUE(waitForClockWaiters("both threads to wait", 2));
  clock->advance(10);
  ASSERT_TRUE(a.join("thread A to wake and end"));
  ASSERT_TRUE(b.join("thread B to wake and end"));
  EXPECT_DOUBLE_EQ(aWoke, 5);
  EXPECT_DOUBLE_EQ(bWoke, 7);
  EXPECT_DOUBLE_EQ(elapsed(), 10);
}

TEST_F(ManualClockTest, WaitUntilAnswersWhetherThePredicateOrTheDeadlineEndedIt) {
  platform::Mutex m;
  std::condition_variable_any cv;
  bool ready = false;
  bool result = true;
  TestThread waiter([&] {
    platform::MutexLock lock(m);
    // waitUntil runs with m held and returns the predicate's value when it ends; here ready stays
    // false, so reaching the 60 s deadline gives false.
    result = clock->waitUntil(m, cv, clock->deadlineAfter(60s), [&] { return ready; });
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  EXPECT_EQ(clock->nextDeadline(), clock->deadlineAfter(60s));
  clock->advance(60);
  ASSERT_TRUE(waiter.join("the waiter to reach its deadline"));
  EXPECT_FALSE(result);

  // This waiter's deadline is 60 s after the first one ended; the predicate ends its wait, so
  // elapsed() stays at 60.
  TestThread signalled([&] {
    platform::MutexLock lock(m);
    result = clock->waitUntil(m, cv, clock->deadlineAfter(60s), [&] { return ready; });
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  {
    platform::MutexLock lock(m);
    ready = true;
    // ready is set while m is held, before the notify, so the waiter cannot test the predicate
    // between the change and the wake-up.
    clock->notifyAll(cv);
  }
  ASSERT_TRUE(signalled.join("the signalled waiter to end"));
  EXPECT_TRUE(result);
  EXPECT_DOUBLE_EQ(elapsed(), 60);
}

TEST(SystemClock, IsTheDefaultAndWaitsInRealTime) {
  // Passing nullptr restores the system clock as current; both checks allow 5 s of slack against
  // the standard clocks.
  Clock::setCurrent(nullptr);
  auto wall = std::chrono::duration<double>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  EXPECT_NEAR(Clock::current().now().secondsSince1970, wall, 5);
  // Ticks are the steady clock's.
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_LE(std::chrono::abs(Clock::current().ticks().time_since_epoch() - steady), 5s);

  SystemClock clock;
  platform::Mutex m;
  std::condition_variable_any cv;
  // The lock is held as waitUntil requires; none of these calls waits long, since a passed
  // deadline answers at once and a true predicate returns even with no deadline.
  platform::MutexLock lock(m);
  // A deadline already passed answers at once; a true predicate wins over it.
  EXPECT_FALSE(clock.waitUntil(m, cv, clock.deadlineAfter(-1s), [] { return false; }));
  EXPECT_TRUE(clock.waitUntil(m, cv, clock.deadlineAfter(-1s), [] { return true; }));
  EXPECT_TRUE(clock.waitUntil(m, cv, clock.deadlineAfter(1ms), [] { return true; }));
  EXPECT_TRUE(clock.waitUntil(m, cv, platform::kNoDeadline, [] { return true; }));
}
