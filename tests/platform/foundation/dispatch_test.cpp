#include "platform/foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/foundation/lock.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/work_tokens.h"
#include "support/manual_clock.h"

using platform::Clock;
using platform::DispatchQueue;
using platform::DispatchTimerSource;
using kuvaro::testing::Flag;
using platform::Event;
using platform::ManualClock;
using platform::RunLoop;
using namespace std::chrono_literals;

namespace {

class DispatchTest : public kuvaro::testing::FreshProcessTest {};

}  // namespace

TEST_F(DispatchTest, SerialQueueRunsBlocksOneAtATimeInOrder) {
  auto queue = DispatchQueue::serial("kuvaro.test.serial");
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 50; ++i) {
    queue->async([&, i] {
      if (++inside > 1) overlapped = true;
      order.push_back(i);
      EXPECT_TRUE(queue->isCurrent());
      EXPECT_EQ(DispatchQueue::currentLabel(), "kuvaro.test.serial");
      --inside;
    });
  }
  queue->sync([] {});  // a barrier: every block queued before has run
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(queue->isCurrent());
}

// A serial queue tells how many of its blocks are queued or running: the
// one blocked counts until it ends, the one behind it until it has run. The
// work tokens, asked by the queue's work name, count the same blocks (and no
// other queue's).
TEST_F(DispatchTest, SerialQueueCountsTheBlocksNotYetDone) {
  auto queue = DispatchQueue::serial("kuvaro.test.count");
  EXPECT_EQ(queue->pendingBlocks(), 0u);
  Flag started, release;
  queue->async([&] {
    started.set();
    release.waitFor("the test to let the block end");
  });
  queue->async([] {});
  ASSERT_TRUE(started.waitFor("the first block to start"));
  EXPECT_EQ(queue->pendingBlocks(), 2u);
  EXPECT_EQ(platform::WorkTokens::held(queue->workName()), 2u);
  EXPECT_EQ(platform::WorkTokens::held(DispatchQueue::serial("kuvaro.test.other")->workName()), 0u);
  release.set();
  queue->sync([] {});  // a barrier: both have run
  EXPECT_EQ(queue->pendingBlocks(), 0u);
  EXPECT_EQ(DispatchQueue::main()->pendingBlocks(), 0u) << "only serial queues count";
}

TEST_F(DispatchTest, SyncFromAnotherQueueKnowsBothQueuesAreCurrent) {
  auto outer = DispatchQueue::serial("outer");
  auto inner = DispatchQueue::serial("inner");
  bool outerCurrentInside = false, innerCurrentInside = false;
  outer->sync([&] {
    inner->sync([&] {
      innerCurrentInside = inner->isCurrent();
      outerCurrentInside = outer->isCurrent();  // a sync back onto outer would deadlock
    });
  });
  EXPECT_TRUE(innerCurrentInside);
  EXPECT_TRUE(outerCurrentInside);
}

TEST_F(DispatchTest, GlobalQueueRunsBlocksConcurrently) {
  // Each block waits for the other: only a concurrent queue finishes both.
  auto a = std::make_shared<Flag>(), b = std::make_shared<Flag>(), bothDone = std::make_shared<Flag>();
  auto done = std::make_shared<std::atomic<int>>(0);
  auto global = DispatchQueue::global();
  global->async([=] {
    a->set();
    b->waitFor("the second block to start beside the first");
    if (++*done == 2) bothDone->set();
  });
  global->async([=] {
    b->set();
    a->waitFor("the first block to start beside the second");
    if (++*done == 2) bothDone->set();
  });
  ASSERT_TRUE(bothDone->waitFor("both blocks to end"));
  EXPECT_EQ(done->load(), 2);
}

TEST_F(DispatchTest, AfterFiresWhenTheClockPassesTheDelay) {
  Event fired;
  DispatchQueue::global()->after(30s, [&] { fired.set(); });
  bool onMain = false;
  DispatchQueue::main()->after(10s, [&] { onMain = RunLoop::isMainThread(); });
  clock->advance(29);
  EXPECT_FALSE(fired.isSet());
  clock->advance(1);
  EXPECT_TRUE(fired.isSet());  // the advance waited for the block to run
  pump();
  EXPECT_TRUE(onMain);
}

TEST_F(DispatchTest, MainQueueRunsOnTheMainLoopAndSyncWaitsForIt) {
  std::vector<std::string> log;
  DispatchQueue::main()->async([&] { log.push_back("async"); });
  kuvaro::testing::Async<bool> worker([&] {
    DispatchQueue::main()->sync([&] { log.push_back("sync"); });
    return true;
  });
  ASSERT_TRUE(waitForMainTasks("the worker's sync block on main", 2));
  EXPECT_FALSE(worker.isDone());
  pump();
  EXPECT_TRUE(worker.get("sync to return once main ran its block"));
  EXPECT_EQ(log, (std::vector<std::string>{"async", "sync"}));
  EXPECT_TRUE(DispatchQueue::main()->isCurrent());  // the test's thread is main
}

// On main the block runs inside the call; from elsewhere it waits on the main
// loop, behind what was queued there before, and the caller does not wait.
TEST_F(DispatchTest, RunOnMainRunsAtOnceOnMainAndQueuesFromElsewhere) {
  std::vector<std::string> log;
  platform::runOnMain([&] { log.push_back("from main"); });
  EXPECT_EQ(log, (std::vector<std::string>{"from main"}));

  DispatchQueue::main()->async([&] { log.push_back("queued before"); });
  kuvaro::testing::Async<bool> worker([&] {
    platform::runOnMain([&] { log.push_back(RunLoop::isMainThread() ? "from the worker, on main" : "off main"); });
    return true;
  });
  EXPECT_TRUE(worker.get("the worker to return without main having run"));
  ASSERT_TRUE(waitForMainTasks("the worker's block on main", 2));
  EXPECT_EQ(log.size(), 1u);
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"from main", "queued before", "from the worker, on main"}));
}

TEST_F(DispatchTest, QuittingJoinsTheWorkersAndDropsWhatComesAfter) {
  auto queue = DispatchQueue::serial("kuvaro.test.quit");
  auto started = std::make_shared<Flag>(), release = std::make_shared<Flag>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  queue->async([=] {
    started->set();
    release->waitFor("the test to let the block end");
    *finished = true;
  });
  ASSERT_TRUE(started->waitFor("the block to start"));
  kuvaro::testing::Async<bool> stopping([] {
    DispatchQueue::stopForExit();
    return true;
  });
  release->set();
  ASSERT_TRUE(stopping.get("the stop, once the running block has returned"));
  EXPECT_TRUE(*finished) << "the worker was joined after its block";

  std::atomic<int> ran{0};
  queue->async([&] { ++ran; });
  DispatchQueue::global()->async([&] { ++ran; });
  DispatchQueue::global()->after(1s, [&] { ++ran; });
  queue->sync([&] { ++ran; });  // returns, without running the block
  clock->advance(2s);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(DispatchTest, ASyncOntoMainReturnsOnceMainIsClosedForExit) {
  bool ran = false;
  kuvaro::testing::Async<bool> worker([&] {
    DispatchQueue::main()->sync([&] { ran = true; });
    return true;
  });
  ASSERT_TRUE(waitForMainTasks("the worker's sync block on main"));
  RunLoop::closeMainForExit();
  EXPECT_TRUE(worker.get("the sync to return without main running it"));
  pump();
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, TimerSourceFiresPerIntervalMergesWhileSuspendedAndCancels) {
  auto queue = DispatchQueue::serial("kuvaro.test.timer");
  auto source = DispatchTimerSource::create(queue);
  int events = 0, cancels = 0;
  source->setTimer(10s, 10s);
  source->setEventHandler([&] { ++events; });
  source->setCancelHandler([&] { ++cancels; });
  clock->advance(30);
  EXPECT_EQ(events, 0);  // made suspended
  source->resume();
  clock->advance(35);
  EXPECT_EQ(events, 3);
  source->suspend();
  clock->advance(30);
  EXPECT_EQ(events, 3);
  source->resume();  // the firings missed while suspended come as one event
  queue->sync([] {});
  EXPECT_EQ(events, 4);
  source->cancel();
  source->cancel();
  clock->advance(60);
  queue->sync([] {});
  EXPECT_EQ(events, 4);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(source->isCancelled());
}

TEST_F(DispatchTest, OneShotTimerSourceFiresOnceAndDroppingItStopsIt) {
  auto queue = DispatchQueue::serial("kuvaro.test.once");
  int events = 0;
  auto once = DispatchTimerSource::create(queue);
  once->setTimer(2800ms, std::nullopt);
  once->setEventHandler([&] { ++events; });
  once->resume();
  auto dropped = DispatchTimerSource::create(queue);
  dropped->setTimer(1s, 1s);
  dropped->setEventHandler([&] { events += 100; });
  dropped->resume();
  dropped.reset();
  clock->advance(2.7);
  EXPECT_EQ(events, 0);
  clock->advance(10);
  queue->sync([] {});
  EXPECT_EQ(events, 1);
}

TEST_F(DispatchTest, OnceRunsOnceAcrossThreads) {
  std::once_flag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { platform::dispatchOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchTest, SettingTheDateMovesNoDelayNorTimerSource) {
  Event fired;
  DispatchQueue::global()->after(30s, [&] { fired.set(); });
  auto queue = DispatchQueue::serial("kuvaro.test.date");
  int events = 0;
  auto source = DispatchTimerSource::create(queue);
  source->setTimer(10s, 10s);
  source->setEventHandler([&] { ++events; });
  source->resume();

  clock->stepWallClock(3600);
  clock->advance(29.9);
  queue->sync([] {});
  EXPECT_FALSE(fired.isSet());
  EXPECT_EQ(events, 2);
  clock->stepWallClock(-2 * 3600);
  clock->advance(0.1);
  queue->sync([] {});
  EXPECT_TRUE(fired.isSet());
  EXPECT_EQ(events, 3);
  source->cancel();
}
