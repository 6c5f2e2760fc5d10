/*
 * Checks the audio transport's timers, queues and time waiter on the test's ManualClock. The
 * timers fire only as the clock advances and stop once invalidated. The data and object queues
 * hand out items from their head. A time waiter returns early when released, or after its timeout
 * otherwise.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "MTypeSDK/RIRUD/NLAudioQueues.h"
#include "MTypeSDK/RIRUD/NLAudioTimers.h"
#include "MTypeSDK/link_test_support.h"
#include "platform/foundation/lifecycle.h"

using namespace linktest;

namespace {

// The dispatch machinery starts afresh on the test's clock, so an advance
// fires the timer sources.
using AudioToolsTest = kuvaro::testing::FreshProcessTest;

TEST_F(AudioToolsTest, OneShotDispatchTimerFiresOnceUnlessInvalidatedFirst) {
  std::atomic<int> fired{0};
  auto timer = NLGCDTimer::scheduledTimerWithInterval(2.8, false, [&] { ++fired; });
  EXPECT_TRUE(timer->isValid());
  clock->advance(2.7);
  EXPECT_EQ(fired.load(), 0);
  clock->advance(0.1);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(timer->isValid());
  clock->advance(10.0);
  EXPECT_EQ(fired.load(), 1);

  std::atomic<int> never{0};
  auto cancelled = NLGCDTimer::scheduledTimerWithInterval(2.8, false, [&] { ++never; });
  clock->advance(1.0);
  cancelled->invalidate();
  clock->advance(10.0);
  EXPECT_EQ(never.load(), 0);
}

TEST_F(AudioToolsTest, RepeatingTimersTickEveryIntervalUntilInvalidated) {
  std::atomic<int> ticks{0};
  auto poll = NLGCDTimer::scheduledTimerWithTimeInterval(0.01, [&](NLGCDTimer&) { ++ticks; }, {}, true);
  clock->advance(0.1);
  // The dispatch timer's first tick comes one interval after scheduling, giving 10 ticks in 0.1 s;
  // the thread timer below ticks at once.
  EXPECT_EQ(ticks.load(), 10);
  poll->invalidate();
  clock->advance(0.1);
  EXPECT_EQ(ticks.load(), 10);

  std::atomic<int> threadTicks{0};
  auto worker = NLThreadTimer::scheduledTimerWithTimeInterval(1.0, [&](NLThreadTimer&) { ++threadTicks; }, {}, true);
  clock->advance(0);
  EXPECT_EQ(threadTicks.load(), 1);  // at once, then every interval
  clock->advance(2.0);
  EXPECT_EQ(threadTicks.load(), 3);
  worker->invalidate();
  clock->advance(2.0);
  EXPECT_EQ(threadTicks.load(), 3);
}

TEST_F(AudioToolsTest, QueuesPullFromTheHeadAndAnEarlyReleaseEndsTheWait) {
  NLMutableDataQueue bytes;
  bytes.push(H("01 02 03 04 05"));
  EXPECT_EQ(hexText(bytes.pull(2)), "01 02");
  EXPECT_EQ(hexText(bytes.pull()), "03 04 05");
  bytes.push(H("01 02 03"));
  // Asking for more than is queued returns what there is and empties the queue.
  EXPECT_EQ(bytes.pull(5).size(), 3u);
  EXPECT_EQ(bytes.size(), 0);

  // Two equal frames (a double acknowledgement) both stay queued.
  NLObjectQueue<Bytes> frames;
  auto ack = std::make_shared<Bytes>(H("A5 20 01 11 93 5A"));
  frames.push(ack);
  frames.push(std::make_shared<Bytes>(*ack));
  frames.push(std::make_shared<Bytes>(H("01")));
  // A null push is not queued, so four pushes leave three items.
  frames.push(nullptr);
  EXPECT_EQ(frames.size(), 3);
  EXPECT_EQ(*frames.pull(), *ack);
  EXPECT_EQ(*frames.pull(), *ack);
  EXPECT_EQ(frames.size(), 1);

  NLRunLoopTimeWaiter waiter;
  // The waiter is released before the wait begins, so the 30 s wait returns with no clock advance.
  waiter.invoke();
  Async<bool> wait([&] {
    waiter.wait(30);
    return true;
  });
  EXPECT_TRUE(wait.get("the released time waiter to return"));

  auto timed = std::make_shared<NLRunLoopTimeWaiter>();
  Async<bool> timesOut([&] {
    timed->wait(0.5);
    return true;
  });
  // The thread must already be waiting on the clock before it moves; otherwise the advances could
  // pass before the waiter starts timing.
  ASSERT_TRUE(waitForClockWaiters("the time waiter to wait"));
  clock->advance(0.4);
  EXPECT_FALSE(timesOut.isDone());
  clock->advance(0.1);
  EXPECT_TRUE(timesOut.get("the time waiter to time out"));
}

}  // namespace
