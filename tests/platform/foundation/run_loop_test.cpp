/*
 * Tests run loops against a manual clock: posted tasks run in order before any timer, and timers
 * run by due time and then by insertion. It also covers repeating timers, delayed calls cancelled
 * per loop, nested runs with deadlines, a stop from another thread, modes, returning at once when
 * there is no work, and wall-clock jumps that must not move timers. Worker threads each run their
 * own loop, and the fixture stops and joins them on teardown. Time moves only through
 * clock->advance or advance, so each "@n" tag in a log is the whole seconds elapsed on the clock.
 */
#include "platform/foundation/run_loop.h"

#include <gtest/gtest.h>

#include "support/entry_log.h"
#include "support/manual_clock.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/lock.h"
#include "platform/foundation/thread.h"

using platform::Clock;
using platform::Duration;
using platform::kCommonModes;
using platform::kDefaultMode;
using platform::ManualClock;
using platform::RunLoop;
using platform::Thread;
using platform::Timer;
using RunResult = RunLoop::RunResult;
using namespace std::chrono_literals;

namespace {

// A custom mode: timers added only in this mode fire only while the loop runs in it.
const char* const kWaiterMode = "NLOperationWaiterRunLoopMode";


using Log = kuvaro::testing::EntryLog;

class RunLoopTest : public kuvaro::testing::ManualClockTest {
 protected:
  // Stops each worker's loop and then joins its thread, all before the base fixture tears down.
  void TearDown() override {
    for (auto& t : workers) {
      t->stopRunLoop();
      t->join();
    }
    ManualClockTest::TearDown();
  }
  std::shared_ptr<Thread> worker(std::string name) {
    // The thread is kept in workers so that TearDown can stop and join it.
    workers.push_back(Thread::startWithRunLoop(std::move(name)));
    return workers.back();
  }
  // Seconds since the clock's start, as text for logs.
  std::string at() const {
    // The cast truncates, so 9.9 elapsed seconds are shown as "9".
    return std::to_string(static_cast<int>(elapsed()));
  }

  std::vector<std::shared_ptr<Thread>> workers;
};

}  // namespace

TEST_F(RunLoopTest, TasksRunInOrderAndTimersByDueTimeThenInsertion) {
  auto main = RunLoop::main();
  Log log;
  auto add = [&](Duration after, std::string name) {
    // All four timers are one-shot. They are added as t3, t1a, t2, t1b and must fire as t1a, t1b,
    // t2, t3: first by due time, then by insertion when due times are equal.
    main->addTimer(Timer::create(after, false, [&log, name](Timer&) { log.add(name); }));
  };
  add(3s, "t3");
  add(1s, "t1a");
  add(2s, "t2");
  add(1s, "t1b");
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) main->perform([&log, i] { log.add("task" + std::to_string(i)); });
  });
  // The poster is joined before the pump, so all three tasks are already queued when the loop
  // runs.
  poster.join();
  // At time zero no timer is due, so this first pump runs only the tasks.
  pump();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"task0", "task1", "task2"}));
  clock->advance(5);
  pump();
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"task0", "task1", "task2", "t1a", "t1b", "t2", "t3"}));
  EXPECT_EQ(main->timerCount(), 0u);
}

TEST_F(RunLoopTest, TimersOfTwoLoopsOnTwoThreadsFireInDueOrder) {
  auto a = worker("a");
  auto b = worker("b");
  std::vector<std::pair<std::string, double>> fired;
  std::mutex m;
  auto schedule = [&](const std::shared_ptr<Thread>& t, std::string name, double every) {
    platform::performOn(t, [&, name, every] {
      // Timer::scheduled puts the timer on the calling thread's loop, so it is called from inside
      // the block run on the worker.
      Timer::scheduled(platform::fromSeconds(every), true, [&, name](Timer&) {
        std::lock_guard lock(m);
        fired.emplace_back(name, elapsed());
      });
    }, true);
  };
  schedule(a, "a", 20);
  schedule(b, "b", 15);
  auto realStart = std::chrono::steady_clock::now();
  clock->advance(120);
  // 120 seconds of clock time must pass in under two real seconds, so no firing may sleep in real
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
  std::lock_guard lock(m);
  // a fires at 20, 40, …, 120, which is 6 times, and b fires at 15, 30, …, 120, which is 8 times.
  ASSERT_EQ(fired.size(), 6u + 8u);
  for (size_t i = 1; i < fired.size(); ++i)
    EXPECT_LE(fired[i - 1].second, fired[i].second) << "firing " << i << " out of order";
  for (auto& [name, when] : fired) {
    double every = name == "a" ? 20 : 15;
    // Each firing lands on an exact multiple of its interval, so repeats do not drift.
    EXPECT_DOUBLE_EQ(when / every, std::floor(when / every)) << name << " fired at " << when;
  }
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerIntervalAndNotAfterInvalidate) {
  auto w = worker("w");
  int count = 0;
  std::shared_ptr<Timer> timer;
  platform::performOn(w, [&] { timer = Timer::scheduled(10s, true, [&](Timer&) { ++count; }); },
                      true);
  timer->setUserInfo(platform::Value("kept"));
  // With a 10 s interval, 35 s of clock time give firings at 10, 20 and 30, which is three.
  clock->advance(35);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(timer->userInfo().asString(), "kept");
  // Invalidating stops the timer and clears its user info.
  timer->invalidate();  // from another thread than the timer's
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(timer->userInfo().isNull());
  // With the timer invalid, no further firing may come however far the clock moves.
  clock->advance(100);
  EXPECT_EQ(count, 3);
}

TEST_F(RunLoopTest, RepeatingTimerOnALoopNobodyRanSkipsMissedFirings) {
  int count = 0;
  const auto start = clock->ticks();
  auto timer = Timer::create(10s, true, [&](Timer&) { ++count; });
  RunLoop::main()->addTimer(timer);
  clock->advance(35);
  // The main loop is pumped only at 35 s, so the due times 10, 20 and 30 were all missed. The
  // timer fires once, and its next fire time is 40 s, the next multiple of the interval, not 35 +
  // 10.
  pump();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(timer->fireTime() - start, 40s);
}

TEST_F(RunLoopTest, WorkScheduledByAFiringIsDoneWithinTheSameAdvance) {
  // A timer at 5 s on loop A hands work to loop B, which delays it 2 s more.
  auto a = worker("a");
  auto b = worker("b");
  Log log;
  platform::performOn(a, [&] {
    Timer::scheduled(5s, false, [&](Timer&) {
      log.add("a@" + at());
      b->runLoop()->perform([&] {
        // Runs on b's loop when a's timer fires at 5 s, so the call is due at 5 + 2 = 7.
        RunLoop::current()->performAfter(&log, "later", [&] { log.add("b@" + at()); }, 2s);
      });
    });
  }, true);
  clock->advance(10);
  // "b@7" shows that work created during the advance still runs within that same advance to 10.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"a@5", "b@7"}));
}

TEST_F(RunLoopTest, DelayedCallsAreCancelledOnTheirOwnLoopOnly) {
  auto w = worker("w");
  Log log;
  int target = 0;
  platform::performOn(w, [&] {
    auto loop = RunLoop::current();
    // All three calls share a target and are told apart by name, and each is due at 30 s.
    loop->performAfter(&target, "check", [&] { log.add("check"); }, 30s);
    loop->performAfter(&target, "resend", [&] { log.add("resend"); }, 30s);
    loop->performAfter(&target, "other", [&] { log.add("other"); }, 30s);
  }, true);
  // Cancelling from the test's own loop leaves the worker's calls alone.
  RunLoop::current()->cancelPerforms(&target, "check");
  // Without a name, every call for the target would be cancelled, but only those on the calling
  // loop.
  RunLoop::current()->cancelPerforms(&target);
  // On the worker's loop: only the named operation goes.
  platform::performOn(w, [&] { RunLoop::current()->cancelPerforms(&target, "resend"); }, true);
  clock->advance(60);
  // Only "resend" was cancelled on the worker's own loop, so the other two fire.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"check", "other"}));
}

TEST_F(RunLoopTest, NestedRunUntilReturnsAtItsDeadlineAndServesTheLoop) {
  auto w = worker("w");
  Log log;
  platform::performOn(w, [&] {
    Timer::scheduled(4s, false, [&](Timer&) { log.add("timer@" + at()); });
    RunLoop::current()->perform([&] {
      // A nested run started inside a task, with a deadline 10 s from time zero. While it waits,
      // the 4 s timer fires, so the nested run serves the loop's timers.
      auto r = RunLoop::current()->runUntil(Clock::current().deadlineAfter(10s));
      log.add(std::string(r == RunResult::TimedOut ? "timed out@" : "other@") + at());
    });
  }, false);
  clock->advance(30);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"timer@4", "timed out@10"}));
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
  std::shared_ptr<RunLoop> loop;
  kuvaro::testing::Flag haveLoop;
  RunResult result = RunResult::Finished;
  kuvaro::testing::TestThread runner([&] {
    loop = RunLoop::current();
    // Without a port, a loop with no work would return Finished at once instead of waiting.
    loop->addPort();
    haveLoop.set();
    result = loop->runUntil(platform::kNoDeadline);
  });
  ASSERT_TRUE(haveLoop.waitFor("the runner's loop"));
  // Waits until the runner is blocked on the clock, so stop reaches a loop already waiting for
  // work.
  ASSERT_TRUE(waitForClockWaiters("the runner's loop to wait for work"));
  EXPECT_TRUE(loop->isRunning());
  loop->stop();
  ASSERT_TRUE(runner.join("the stopped run to return"));
  EXPECT_EQ(result, RunResult::Stopped);
}

TEST_F(RunLoopTest, CustomModeRunsOnlyItsOwnItems) {
  auto w = worker("w");
  Log log;
  platform::performOn(w, [&] {
    auto loop = RunLoop::current();
    // In default mode the timer is due at 1 s, in common modes at 2 s, and in the custom mode at 5
    // s; a task is also posted.
    Timer::scheduled(1s, false, [&](Timer&) { log.add("default timer@" + at()); });
    loop->addTimer(Timer::create(2s, false, [&](Timer&) { log.add("common timer@" + at()); }),
                   kCommonModes);
    loop->addTimer(Timer::create(5s, false, [&](Timer&) {
      log.add("waiter timer@" + at());
      RunLoop::current()->stop();
    }), kWaiterMode);
    loop->perform([&] { log.add("task@" + at()); });
    // Running only in the custom mode leaves the earlier default and common timers and the task
    // waiting. The custom timer fires at 5 s, and its stop ends the run.
    auto r = loop->runOnce(kWaiterMode, platform::kNoDeadline);
    log.add(std::string(r == RunResult::Stopped ? "stopped@" : "other@") + at());
    // Nothing at all in a mode: the run finishes at once.
    EXPECT_EQ(loop->runOnce("empty mode", platform::kNoDeadline), RunResult::Finished);
  }, false);
  clock->advance(10);
  // Once the block returns, the loop serves its default items; the two timers overdue since 1 s
  // and 2 s and the task all run at 5 s.
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"waiter timer@5", "stopped@5", "default timer@5",
                                      "common timer@5", "task@5"}));
}

TEST_F(RunLoopTest, RunWithNothingToDoReturnsAtOnce) {
  auto loop = RunLoop::main();
  // With no timers, tasks or ports, each form of run returns Finished at once.
  EXPECT_EQ(loop->runUntil(platform::kNoDeadline), RunResult::Finished);
  EXPECT_EQ(loop->runOnce(), RunResult::Finished);
  loop->run();  // returns
  loop->perform([] {});
  // A single queued task makes runOnce report HandledSource.
  EXPECT_EQ(loop->runOnce(), RunResult::HandledSource);
  // A port keeps a loop with no work from finishing: it waits until the deadline.
  loop->addPort();
  // A deadline equal to now makes the run return TimedOut without waiting.
  EXPECT_EQ(loop->runUntil(clock->ticks()), RunResult::TimedOut);
  // Removes the port so the main loop has no work left.
  loop->removePort();
}

TEST_F(RunLoopTest, SettingTheDateEitherWayMovesNoTimer) {
  // A worker's loop waits through the clock for its timers; the main loop is
  // pumped by hand. Neither may fire early when the date jumps forward, nor
  // late when it jumps back.
  auto w = worker("w");
  Log log;
  platform::performOn(w, [&] {
    Timer::scheduled(10s, false, [&](Timer&) { log.add("worker timer@" + at()); });
    RunLoop::current()->performAfter(&log, "call", [&] { log.add("worker call@" + at()); }, 20s);
  }, true);
  RunLoop::main()->addTimer(Timer::create(10s, false, [&](Timer&) { log.add("main timer@" + at()); }));

  // The wall clock moves back an hour, then forward two, while only 9.9 s of clock time pass, so
  // no 10 s item may fire.
  clock->stepWallClock(-3600);
  advance(9.5);
  clock->stepWallClock(2 * 3600);
  advance(0.4);
  EXPECT_TRUE(log.entries().empty());
  // After a further 0.1 s, elapsed time reaches exactly 10, and both 10 s timers fire whatever the
  // wall clock shows.
  clock->setWallClock(platform::Date{0});
  advance(0.1);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"worker timer@10", "main timer@10"}));
  // Stepping back a day delays nothing: the 20 s call fires at 20 s.
  clock->stepWallClock(-86400);
  advance(10);
  EXPECT_EQ(log.entries().back(), "worker call@20");
}
