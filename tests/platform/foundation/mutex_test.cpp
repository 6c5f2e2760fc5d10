/*
 * Tests Mutex's holder checks and its waits under the manual clock. assertHeld must count a
 * failure whenever the calling thread does not hold the mutex, including across await and clock
 * waits. awaitUntil must end at a manual deadline, or when a release of the mutex finds its
 * condition true with no notify. Event must be tested too. CountFailures routes check failures to
 * a counter for one scope and restores the previous handler afterwards. Each case builds its own
 * counter and Mutex, so counts never carry over between cases.
 */
#include "platform/foundation/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/lock.h"
#include "support/manual_clock.h"

using kuvaro::testing::TestThread;
using platform::Clock;
using platform::Mutex;
using platform::MutexLock;
using namespace std::chrono_literals;

namespace {

using MutexTest = kuvaro::testing::ManualClockTest;

// Failed checks counted instead of stopping the process.
std::atomic<int> checkFailures{0};
// Counted atomically because some failing checks run on other threads.
void countFailure(const char*) { ++checkFailures; }

struct CountFailures {
  // Installs the counting handler and keeps the previous one, then zeroes the shared counter for
  // this case.
  CountFailures() : previous(Mutex::setCheckFailureForTesting(countFailure)) { checkFailures = 0; }
  ~CountFailures() { Mutex::setCheckFailureForTesting(previous); }
  Mutex::CheckFailure previous;
};

}  // namespace

TEST_F(MutexTest, AssertHeldFailsUnlessTheCallingThreadHoldsTheMutex) {
  // With the checks compiled out there is no owner record, so no case could fail.
  if (!KUVARO_MUTEX_CHECKS) GTEST_SKIP() << "the owner record is compiled out of this build";
  struct Case {
    const char* name;
    std::function<void(Mutex&)> check;  // calls assertHeld somewhere
    int failures;
  };
  const Case cases[] = {
      {"nobody holds it", [](Mutex& m) NO_THREAD_SAFETY_ANALYSIS { m.assertHeld(); }, 1},
      {"held through a MutexLock", [](Mutex& m) { MutexLock lock(m); m.assertHeld(); }, 0},
      {"after the scope unlocked it",
       [](Mutex& m) NO_THREAD_SAFETY_ANALYSIS {
         MutexLock lock(m);
         // After the explicit unlock, this thread no longer holds the mutex, so the check must
         // fail once.
         lock.unlock();
         m.assertHeld();
         // Relocked so that MutexLock's destructor releases a mutex it actually holds.
         lock.lock();
       },
       1},
      {"another thread holds it",
       [](Mutex& m) NO_THREAD_SAFETY_ANALYSIS {
         MutexLock lock(m);
         // Main holds the mutex, so the check made on the other thread must fail once.
         TestThread other([&]() NO_THREAD_SAFETY_ANALYSIS { m.assertHeld(); });
         other.join("the other thread's check");
       },
       1},
      {"retaken by a wait on a condition_variable_any",
       [](Mutex& m) {
         std::condition_variable_any cv;
         // Mutex is used here as a standard lockable through std::unique_lock and
         // condition_variable_any.
         std::unique_lock<Mutex> lock(m);
         cv.wait_for(lock, 1ms, [] { return true; });
         m.assertHeld();
       },
       0},
  };
  // Each case gets a fresh counter and a fresh Mutex, so its expected count stands alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountFailures counting;
    Mutex m;
    c.check(m);
    EXPECT_EQ(checkFailures.load(), c.failures);
  }
}

// Every wait keeps the holder record: the waiter's checks hold in its condition
// and after it wakes, and a thread that does not hold the mutex is caught while
// another waits on it, whether the wait is an await or a wait through the clock
// on a condition variable of the waiter's own.
TEST_F(MutexTest, AssertHeldChecksAcrossWaits) {
  if (!KUVARO_MUTEX_CHECKS) GTEST_SKIP() << "the owner record is compiled out of this build";
  struct Shared {
    Mutex m;
    std::condition_variable_any cv;
    bool go GUARDED_BY(m) = false;
  };
  using Wait = std::function<void(Shared&)>;  // waits for go with s.m held, checking on the way
  const std::pair<const char*, Wait> waits[] = {
      {"await",
       [](Shared& s) REQUIRES(s.m) {
         // The predicate runs with the mutex held, so the check inside it must not fail.
         s.m.await([&]() REQUIRES(s.m) {
           s.m.assertHeld();
           return s.go;
         });
       }},
      {"a wait through the clock",
       [](Shared& s) REQUIRES(s.m) {
         // Waiting through Clock::current() makes the waiter visible to waitForClockWaiters.
         Clock::current().wait(s.m, s.cv, [&]() REQUIRES(s.m) {
           s.m.assertHeld();
           return s.go;
         });
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    CountFailures counting;
    Shared s;
    // wait = wait copies the std::function into the thread's closure.
    TestThread waiter([&, wait = wait] {
      MutexLock lock(s.m);
      wait(s);
      s.m.assertHeld();
    });
    ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
    EXPECT_EQ(checkFailures.load(), 0) << "the waiter's own checks";
    // Main does not hold the mutex. The analysis is switched off so the call compiles, and exactly
    // one failure is expected.
    [&]() NO_THREAD_SAFETY_ANALYSIS { s.m.assertHeld(); }();
    EXPECT_EQ(checkFailures.load(), 1) << "a check by a thread that does not hold it";
    {
      MutexLock lock(s.m);
      s.go = true;
      // go is set under the mutex before notifying, so the waiter's recheck sees it.
      Clock::current().notifyAll(s.cv);
    }
    ASSERT_TRUE(waiter.join("the waiter to wake"));
    // The count is still 1, so the waiter's checks after waking all passed.
    EXPECT_EQ(checkFailures.load(), 1) << "the waiter's checks after waking";
  }
}

TEST_F(MutexTest, AwaitUntilEndsAtTheManualDeadline) {
  Mutex m;
  bool met = true;
  double endedAt = -1;
  TestThread waiter([&] {
    MutexLock lock(m);
    // The predicate is never true, so only the deadline ends the wait. met starts true, so a false
    // result proves a timeout.
    met = m.awaitUntil([] { return false; }, clock->deadlineAfter(30s));
    // Even on timeout, awaitUntil returns with the mutex held again.
    m.assertHeld();
    endedAt = elapsed();
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  clock->advance(29);
  EXPECT_EQ(clock->waitingCount(), 1u);
  // Past the 30 s deadline, the waiter must record elapsed() as exactly 30.
  clock->advance(31);
  ASSERT_TRUE(waiter.join("the waiter to reach its deadline"));
  EXPECT_FALSE(met);
  EXPECT_DOUBLE_EQ(endedAt, 30);
}

TEST_F(MutexTest, AwaitWakesWhenAnotherThreadReleasesTheMutexWithTheConditionMet) {
  struct {
    Mutex m;
    int items GUARDED_BY(m) = 0;
  } s;
  bool met = false;
  TestThread waiter([&] {
    MutexLock lock(s.m);
    met = s.m.awaitUntil([&]() REQUIRES(s.m) { return s.items == 2; }, clock->deadlineAfter(30s));
  });
  // Each item is added only once the waiter is back in its wait, so it sees 1 and then 2.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
    MutexLock lock(s.m);
    ++s.items;  // no notify: releasing the mutex asks the waiter's condition again
  }
  ASSERT_TRUE(waiter.join("the waiter to see both items"));
  EXPECT_TRUE(met);
  // No clock time passed, so both wakeups came from releases of the mutex.
  EXPECT_DOUBLE_EQ(elapsed(), 0);
}

// A thread that changes the state and then awaits something else lets go of
// the mutex only in its own wait: that wakes the other waiters too.
TEST_F(MutexTest, AwaitWakesWhenAnotherThreadChangesTheStateAndAwaits) {
  struct {
    Mutex m;
    bool asked GUARDED_BY(m) = false;
    bool answered GUARDED_BY(m) = false;
  } s;
  bool met = false;
  TestThread answerer([&] {
    MutexLock lock(s.m);
    if (s.m.awaitUntil([&]() REQUIRES(s.m) { return s.asked; }, clock->deadlineAfter(30s))) s.answered = true;
  });
  ASSERT_TRUE(waitForClockWaiters("the answerer to wait"));
  TestThread asker([&] {
    MutexLock lock(s.m);
    s.asked = true;
    // The asker releases the mutex only inside this await. That release must recheck the
    // answerer's condition, or neither thread ever wakes.
    met = s.m.awaitUntil([&]() REQUIRES(s.m) { return s.answered; }, clock->deadlineAfter(30s));
  });
  const bool answered = answerer.join("the answerer to hear the question");
  // If the answerer never heard, advancing 30 s ends both waits with met false and time moved, so
  // the test fails instead of hanging.
  if (!answered) clock->advance(30);  // ends both waits
  ASSERT_TRUE(asker.join("the asker to hear the answer"));
  EXPECT_TRUE(met);
  EXPECT_DOUBLE_EQ(elapsed(), 0);
}

TEST_F(MutexTest, EventWaitEndsWhenSetOrAtTheDeadline) {
  platform::Event event;
  bool first = true, second = false;
  TestThread waiter([&] {
    first = event.waitUntil(clock->deadlineAfter(10s));
    second = event.waitUntil(clock->deadlineAfter(10s));
  });
  ASSERT_TRUE(waitForClockWaiters("the waiter to wait"));
  // The first wait reaches its 10 s deadline with the event unset, so first becomes false.
  clock->advance(10);
  // The second wait has begun, so set() lands before its deadline.
  ASSERT_TRUE(waitForClockWaiters("the second wait"));
  event.set();
  ASSERT_TRUE(waiter.join("the waiter to see the event"));
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  // The event stays set after the waits, so waiting does not clear it.
  EXPECT_TRUE(event.isSet());
}
