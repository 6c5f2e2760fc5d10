/*
 * Checks the link's smaller tools. These are serial numbers and the length field, the byte queue
 * and object queue, waiters and timers driven by the manual clock, the time-out annunciator, and
 * inner messages with the transfer kernel. Clocked tests advance a ManualClock and wait for
 * threads to block on it before checking, so their results do not depend on real time. One test
 * quits all timers and checks that no timer thread outlives the call.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLLinkFrame.h"
#include "MTypeSDK/RIRUD/NLQueues.h"
#include "MTypeSDK/RIRUD/NLTimeoutAnnunciator.h"
#include "MTypeSDK/RIRUD/NLTimers.h"
#include "MTypeSDK/RIRUD/NLTransferKernel.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

// Serials step by 2 from 1 to 253, which gives 127 values per round. After the warm-up loop ends
// on 253, seen[126] is 253 and seen[127] wraps back to 1.
TEST(LinkFrameTest, SerialNumbersAreOddAndWrapAfter253) {
  NLSimIdGenerator generator(254);
  const std::string key = "link-tools-test.serial";
  // The table is process-wide: move to the end of a round first.
  while (generator.serialId(key, 2) != 253) {
  }
  std::vector<int64_t> seen;
  for (int i = 0; i < 128; ++i) seen.push_back(generator.serialId(key, 2));
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen[126], 253);
  EXPECT_EQ(seen[127], 1);
  int64_t a = NLDefaultDeviceExecutor::generateId();
  EXPECT_GT(NLDefaultDeviceExecutor::generateId(), a);
}

// Each nibble is one decimal digit, and reading stops at the first nibble above 9: 0x01 0xA0 gives
// 1, and 0xF0 0x00 gives 0. encodeLength adds 4 to the body size, so 10 becomes 14, and 9996 would
// need five digits.
TEST(LinkFrameTest, LengthFieldReadsDecimalDigitsUpToTheFirstNonDigit) {
  struct Case {
    uint8_t hi, lo;
    int32_t value;
  } cases[] = {{0x00, 0x14, 14}, {0x15, 0x36, 1536}, {0x15, 0x37, 1537}, {0x01, 0xA0, 1}, {0xF0, 0x00, 0}};
  for (const auto& c : cases) EXPECT_EQ(NLLinkFrame::decodeLength(c.hi, c.lo), c.value);
  EXPECT_EQ(hexText(*NLLinkFrame::encodeLength(10)), "00 14");
  EXPECT_FALSE(NLLinkFrame::encodeLength(9996));
}

// NLDataQueue hands bytes out first in, first out. pull(n) returns at most what is queued, and
// pull() on an empty queue gives nothing. NLLinkedBlockingQueue returns the last object pushed
// first, and nullptr when empty.
TEST(QueuesTest, ByteQueueAndLastInFirstOutObjectQueue) {
  NLDataQueue bytes;
  bytes.push(H("01 02 03 04 05 06 07 08 09 0A"));
  EXPECT_EQ(hexText(bytes.pull(4)), "01 02 03 04");
  EXPECT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes.pull(20).size(), 6u);
  EXPECT_TRUE(bytes.pull().empty());

  NLLinkedBlockingQueue<std::string> objects;
  objects.push(std::make_shared<std::string>("A"));
  objects.push(std::make_shared<std::string>("B"));
  EXPECT_EQ(*objects.pull(), "B");
  EXPECT_EQ(*objects.pull(), "A");
  EXPECT_EQ(objects.pull(), nullptr);
}

class ClockedToolsTest : public ManualClockTest {};

// Each waiter is released before its wait starts, so every wait returns at once. The clock still
// reads its default start, which shows that no time had to pass.
TEST_F(ClockedToolsTest, AReleaseBeforeTheWaitEndsItAtOnce) {
  NLWaiterObject object;
  NLRunLoopWaiter runLoop;
  NLOperationWaiter operation;
  object.invoke();
  runLoop.invoke();
  operation.invoke();
  Async<bool> waits([&] {
    object.wait();
    runLoop.wait(30);
    operation.wait(30);
    return true;
  });
  EXPECT_TRUE(waits.get("the waits released before they began to end"));
  EXPECT_EQ(clock->now().secondsSince1970, platform::ManualClock::kDefaultStart.secondsSince1970);
}

TEST_F(ClockedToolsTest, WaitersTimeOutOnTheClockOrEndWhenReleased) {
  auto runLoop = std::make_shared<NLRunLoopWaiter>();
  Async<bool> timed([&] {
    runLoop->wait(0.8);
    return true;
  });
  ASSERT_TRUE(waitForClockWaiters("the run-loop waiter to wait"));
  EXPECT_TRUE(runLoop->isWaiting());
  clock->advance(0.7);
  EXPECT_FALSE(timed.isDone());
  clock->advance(0.2);
  EXPECT_TRUE(timed.get("the run-loop waiter to time out"));

  // Without a time-out the operation waiter blocks (no spinning) until released.
  auto operation = std::make_shared<NLOperationWaiter>();
  Async<bool> untimed([&] {
    operation->wait();
    return true;
  });
  ASSERT_TRUE(waitForClockWaiters("the operation waiter to wait"));
  EXPECT_TRUE(operation->isWaiting());
  // Even 500 seconds of clock time do not end an untimed wait.
  clock->advance(500);
  EXPECT_FALSE(untimed.isDone());
  operation->invoke();
  EXPECT_TRUE(untimed.get("the released operation waiter to return"));
  // A release while waiting is recorded as a cancellation.
  EXPECT_TRUE(operation->isCancelled());
}

// A repeating timer fires once as its thread starts, then once per elapsed interval. After
// invalidate() no further ticks arrive.
TEST_F(ClockedToolsTest, ThreadTimerFiresAtOnceThenEveryIntervalUntilInvalidated) {
  std::atomic<int> ticks{0};
  auto timer = NLTimer::scheduledTimerWithTimeInterval(1.0, [&](const platform::Value&) { ++ticks; }, {}, true);
  clock->advance(0);  // lets the new thread reach its first wait
  EXPECT_EQ(ticks.load(), 1);
  clock->advance(1.0);
  EXPECT_EQ(ticks.load(), 2);
  timer->invalidate();
  clock->advance(5.0);
  EXPECT_EQ(ticks.load(), 2);
  EXPECT_FALSE(timer->isValid());

  std::atomic<int> once{0};
  auto oneShot = NLTimer::scheduledTimerWithTimeInterval(2.0, [&](const platform::Value&) { ++once; }, {}, false);
  clock->advance(1.0);
  // The one-shot timer is invalidated halfway through its 2 seconds, so its action never runs.
  oneShot->invalidate();
  clock->advance(5.0);
  EXPECT_EQ(once.load(), 0);
}

class TimerQuitTest : public kuvaro::testing::FreshProcessTest {};

// Quitting ends every timer thread before the process destroys what the
// actions use (a paced send's timer writes into the link every millisecond):
// a repeating timer and a one-shot one still waiting are ended and joined,
// and a timer fired afterwards starts no thread.
TEST_F(TimerQuitTest, QuittingJoinsEveryTimerThreadAndStartsNoMore) {
  std::atomic<int> ticks{0};
  auto repeating = NLTimer::scheduledTimerWithTimeInterval(0.001, [&](const platform::Value&) { ++ticks; }, {}, true);
  auto oneShot = NLTimer::scheduledTimerWithTimeInterval(30.0, [&](const platform::Value&) { ++ticks; }, {}, false);
  clock->advance(0);  // lets the new threads reach their first wait
  ASSERT_EQ(ticks.load(), 1);
  // The thread handles are taken before stopForExit, so their state can be checked after the
  // timers have been ended.
  const std::shared_ptr<platform::Thread> threads[] = {repeating->thread(), oneShot->thread()};
  NLTimer::stopForExit();
  for (const auto& thread : threads) {
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->isFinished());
  }
  EXPECT_FALSE(repeating->isValid());
  clock->advance(60.0);
  EXPECT_EQ(ticks.load(), 1);

  // After quitting, a new timer gets no thread and is invalid from the start.
  auto late = NLTimer::scheduledTimerWithTimeInterval(0.001, [&](const platform::Value&) { ++ticks; }, {}, true);
  EXPECT_FALSE(late->thread());
  EXPECT_FALSE(late->isValid());
}

class TickListener : public NLTimeoutListener {
 public:
  // onTimeout runs on the annunciator's thread, so the names are recorded under the listener's
  // lock.
  void onTimeout(NLAbstractTimeoutAnnunciator&, const std::string& type) override {
    std::lock_guard<std::mutex> lock(mutex);
    fired.push_back(type);
  }
  std::mutex mutex;
  std::vector<std::string> fired;
};

// The annunciator ticks every second. The base type is disposed, so only the two named types
// report. Both first fire at tick 3, and the repeating one fires again at tick 6.
TEST_F(ClockedToolsTest, AnnunciatorCountsDownNamedTimeOuts) {
  auto listener = std::make_shared<TickListener>();
  auto annunciator = NLThreadAnnunciator::scheduledAnnunciatorWithTimeInterval(1.0, listener, true);
  annunciator->disposeTimeoutType(kNLTimeoutTypeBase);
  annunciator->setTimeoutType("once3", 3.0, false);
  annunciator->setTimeoutType("every2.5", 2.5, true);
  std::vector<std::string> expected;
  for (int tick = 1; tick <= 6; ++tick) {
    clock->advance(1.0);
    if (tick == 3) expected = {"once3", "every2.5"};
    if (tick == 6) expected.push_back("every2.5");
    std::lock_guard<std::mutex> lock(listener->mutex);
    EXPECT_EQ(listener->fired, expected) << "tick " << tick;
  }
  // A type that does not repeat is removed once it has fired.
  EXPECT_FALSE(annunciator->timeoutForType("once3"));
  annunciator->stop();

  std::atomic<int> blocks{0};
  // The block form that does not repeat runs once and then stops running.
  auto once = NLThreadAnnunciator::scheduledAnnunciatorWithTimeInterval(1.0, false, [&] { ++blocks; });
  clock->advance(3.0);
  EXPECT_EQ(blocks.load(), 1);
  EXPECT_FALSE(once->isRunning());
}

TEST_F(ClockedToolsTest, LegacyKernelMessagesAndCancel) {
  auto message = std::make_shared<NLInnerMessage>(std::make_shared<NLCmdCancelAndReset>(), nullptr, 60);
  // A message created with a time-out of 60 reports 58.
  EXPECT_EQ(message->timeout(), 58);

  std::shared_ptr<NLDeviceResponse> answered;
  auto fresh = std::make_shared<NLInnerMessage>(std::make_shared<NLCmdCancelAndReset>(),
                                                [&](NLInnerMessage& m) { answered = m.deviceResponse(); });
  // Cancelling a message that was never sent answers its callback with a user-canceled response.
  // It then refuses startSendWait without running the block.
  fresh->cancel();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->isUserCanceled());
  bool started = false;
  EXPECT_FALSE(fresh->startSendWait([&] { started = true; }, 1.0));
  EXPECT_FALSE(started);

  // The kernel has no executor here. Cancelling it ends its thread, and join() returns with a
  // close reason carrying code 0.
  auto kernel = std::make_shared<NLTransferKernel>(nullptr, std::weak_ptr<NLDefaultDeviceExecutor>());
  kernel->setMsgQueue(std::make_shared<NLLinkedBlockingQueue<NLInnerMessage>>());
  kernel->start();
  kernel->cancel();
  kernel->join();
  ASSERT_TRUE(kernel->closeReason());
  EXPECT_EQ(kernel->closeReason()->domain, "中断退出");
  EXPECT_EQ(kernel->closeReason()->code, 0);
}

}  // namespace
