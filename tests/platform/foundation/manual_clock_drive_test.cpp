/*
 * Tests advanceUntil, which steps the manual clock until a condition holds or a limit of clock
 * time runs out. Three behaviours are checked. A result posted to the main RunLoop by a worker is
 * seen before the clock moves. A give-up is reported with clock time, elapsed time and context
 * unless mayGiveUp is set. Work flagged by the busy hook holds the clock still. ClockDrive bundles
 * the optional hooks that one call uses.
 */
#include "platform/foundation/manual_clock_drive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using kuvaro::testing::ManualClockTest;

using ManualClockDriveTest = ManualClockTest;

// A worker that needs no clock time hands its result to main: the drive sees
// it at the time the work began, however slow the worker is to start.
TEST_F(ManualClockDriveTest, LooksOnlyOnceTheWorkOfTheLastStepHasEnded) {
  // Repeated because the outcome depends on how quickly the worker thread happens to start.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const double began = elapsed();
    bool delivered = false;
    auto worker = platform::Thread::create("drive.worker", [&delivered] {
      platform::RunLoop::main()->perform([&delivered] { delivered = true; });
    });
    worker->start();
    ASSERT_TRUE(advanceUntil("the worker's result on main", [&] { return delivered; }, 1s));
    // Any step taken before the posted block ran would leave elapsed() past began.
    EXPECT_EQ(elapsed(), began) << "the clock moved while the worker's work was under way";
    worker->join();
  }
}

TEST_F(ManualClockDriveTest, AGiveUpSaysWhatItWaitedForAndWhen) {
  // Starting at 2 s makes the report show absolute clock time 2.05 s, as opposed to only the 0.05
  // s waited.
  advance(2.0);
  std::vector<std::string> said;
  int steps = 0;
  platform::ClockDrive how;
  how.afterStep = [&] { ++steps; };
  how.context = [] { return std::string("the bell rang 0 times"); };
  how.report = [&](const std::string& why) { said.push_back(why); };
  EXPECT_FALSE(advanceUntil("the bell", [] { return false; }, 50ms, how));
  // afterStep runs once per clock step, five times within the 50 ms limit.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(said, std::vector<std::string>{"gave up waiting for the bell at clock time 2.05 s, after 0.05 s of "
                                           "clock time; the bell rang 0 times"});

  // With the give-up marked as expected, report must not be called again.
  how.mayGiveUp = true;
  EXPECT_FALSE(advanceUntil("the bell", [] { return false; }, 50ms, how));
  EXPECT_EQ(said.size(), 1u) << "an expected give-up says nothing";
}

// Work the clock cannot see (a plain thread standing for a loopback peer)
// holds time still until its result reaches main.
TEST_F(ManualClockDriveTest, WorkOutsideTheClockHoldsTimeStill) {
  std::atomic<bool> answered{false};
  std::thread peer([&] {
    std::this_thread::sleep_for(30ms);
    platform::RunLoop::main()->perform([&] { answered = true; });
  });
  platform::ClockDrive how;
  // busy stays true until the peer answers, so its 30 ms of real sleep passes while the clock
  // stays at 0.
  how.busy = [&] { return !answered; };
  how.busyWhat = "the peer's answer";
  EXPECT_TRUE(advanceUntil("the answer", [&] { return answered.load(); }, 5s, how));
  EXPECT_EQ(elapsed(), 0.0);
  peer.join();

  std::string said;
  how.busy = [] { return true; };
  // busy never clears here. The give-up report still shows clock time 0 s and ends with busyWhat
  // as the thing still awaited.
  how.busyBound = 50ms;
  how.report = [&](const std::string& why) { said = why; };
  EXPECT_FALSE(advanceUntil("an answer that never comes", [] { return false; }, 5s, how));
  EXPECT_EQ(said, "gave up waiting for an answer that never comes at clock time 0 s, after 5 s of clock time; "
                  "still waiting for the peer's answer");
}

}  // namespace
