#pragma once
// Shared test support: a ManualClock installed for the length of a test with a
// main run loop pumped by hand, and bounded waits for what other threads do.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/foundation/clock.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/manual_clock_drive.h"
#include "platform/foundation/run_loop.h"
#include "support/bounded_wait.h"

namespace kuvaro::testing {

// Installs a fresh ManualClock (and a fresh main run loop) for each test. The
// test's thread is the main thread; pump() runs what is due on it.
class ManualClockTest : public ::testing::Test {
 protected:
  explicit ManualClockTest(platform::Date start = platform::ManualClock::kDefaultStart)
      : clock(std::make_shared<platform::ManualClock>(start)), start_(clock->ticks()) {}

  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
  }
  void TearDown() override {
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // Seconds of clock time since the start (the wall-clock date may have been
  // stepped meanwhile; this is not).
  double elapsed() const { return platform::toSeconds(clock->ticks() - start_); }

  // Runs what is due on the main loop now, without waiting.
  void pump() { platform::RunLoop::main()->runUntil(clock->ticks()); }
  // Moves the clock on, then runs what became due.
  void advance(platform::Duration d) {
    clock->advance(d);
    pump();
  }
  void advance(double seconds) { advance(platform::fromSeconds(seconds)); }
  // Moves the clock on in steps until done() holds, looking only once the
  // work of each step has ended (platform::advanceUntil). Giving up after
  // `limit` of clock time fails the test, naming `what` and the clock time,
  // unless the drive says it may give up.
  bool advanceUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit,
                    platform::ClockDrive how = {}) {
    if (!how.report) how.report = [](const std::string& why) { ADD_FAILURE() << why; };
    how.origin = start_;
    return platform::advanceUntil(*clock, what, done, limit, how);
  }
  // Clock time on in steps, each step's work ended before the next.
  void advanceFor(platform::Duration d, platform::ClockDrive how = {}) {
    how.origin = start_;
    platform::advanceFor(*clock, d, how);
  }
  // Pumps the main loop until done() holds, waiting in real time for the work
  // other threads hand to it (loopback replies, say); no clock time passes.
  // Fails naming `what` once the watchdog runs out.
  bool pumpUntil(std::string_view what, const std::function<bool()>& done,
                 std::chrono::milliseconds watchdog = kWatchdog) {
    const auto limit = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
      pump();
      if (done()) return true;
      const auto left = limit - std::chrono::steady_clock::now();
      if (left <= left.zero() || !platform::RunLoop::main()->waitForWork(left)) {
        pump();
        if (done()) return true;
        reportTimeout(what, watchdog);
        return false;
      }
    }
  }
  // Waits until `count` tasks are queued on the main loop (work another thread
  // hands it), without running them.
  bool waitForMainTasks(std::string_view what, size_t count = 1) {
    return waitWithin(what, [&](std::chrono::milliseconds bound) {
      return platform::RunLoop::main()->waitForWork(bound, count);
    });
  }
  // Waits until `count` threads are blocked in waits of the test's clock: a
  // worker has reached the wait that the test is about to end or time out.
  bool waitForClockWaiters(std::string_view what, size_t count = 1) {
    return waitWithin(what, [&](std::chrono::milliseconds bound) { return clock->waitForWaiting(count, bound); });
  }

  std::shared_ptr<platform::ManualClock> clock;

 private:
  platform::TimeTicks start_;
};

// A ManualClockTest that also puts the whole process back to a fresh state
// (the lifecycle registry's reset) before and after each test, once the
// test's clock is in: the dispatch machinery and the stacks made afresh then
// wait on that clock.
//
// A fixture adds its own set-up and tear-down through the three hooks rather
// than by writing SetUp()/TearDown() again, so the order stays this one:
// clock in, reset, afterReset(); then beforeTearDown(), reset, clock out,
// afterTearDown().
class FreshProcessTest : public ManualClockTest {
 protected:
  using ManualClockTest::ManualClockTest;

  void SetUp() override {
    ManualClockTest::SetUp();
    platform::resetAllForTesting();
    afterReset();
  }
  void TearDown() override {
    beforeTearDown();
    platform::resetAllForTesting();
    ManualClockTest::TearDown();
    afterTearDown();
  }

  // The fixture's own set-up, in a fresh process on the test's clock.
  virtual void afterReset() {}
  // What the fixture lets go of before the process is reset (the objects it
  // holds, so that the reset ends them).
  virtual void beforeTearDown() {}
  // What outlives the process's instances: the test's own files, say.
  virtual void afterTearDown() {}
};

}  // namespace kuvaro::testing
