#include "platform/foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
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

// The system's time, telling how many threads wait on it and how many
// threads its notifies set running: each thread waiting on the notified
// variable for notifyAll, one of them for notifyOne.
class WakeCountingClock final : public Clock {
 public:
  platform::TimeTicks ticks() const override { return system_.ticks(); }
  platform::Date now() const override { return system_.now(); }
  bool waitUntil(platform::Mutex& mutex, std::condition_variable_any& cv, platform::TimeTicks deadline,
                 const std::function<bool()>& pred) override {
    changeWaiting(&cv, +1);
    const bool met = system_.waitUntil(mutex, cv, deadline, pred);
    changeWaiting(&cv, -1);
    return met;
  }
  void notifyAll(std::condition_variable_any& cv) override {
    woken += waitingOn(&cv);
    cv.notify_all();
  }
  void notifyOne(std::condition_variable_any& cv) override {
    woken += std::min(waitingOn(&cv), 1);
    cv.notify_one();
  }

  // Blocks in real time until done(the number of threads waiting on this
  // clock) holds, asked whenever that number changes; false once `bound` has
  // passed.
  bool waitForWaiting(const std::function<bool(size_t waiting)>& done,
                      std::chrono::milliseconds bound = kuvaro::testing::kWatchdog) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(waiting_); });
  }

  std::atomic<int> woken{0};

 private:
  void changeWaiting(const void* cv, int by) {
    std::lock_guard lock(mutex_);
    waiting_ += by;
    if ((waitingOn_[cv] += by) == 0) waitingOn_.erase(cv);
    changed_.notify_all();
  }
  int waitingOn(const void* cv) {
    std::lock_guard lock(mutex_);
    auto it = waitingOn_.find(cv);
    return it == waitingOn_.end() ? 0 : it->second;
  }

  platform::SystemClock system_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t waiting_ = 0;
  std::map<const void*, int> waitingOn_;
};

// A fresh process on a WakeCountingClock: the pool's workers wait in real
// time, as in the app.
class WorkerWakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setCurrent(clock);
    RunLoop::resetMainForTesting();
    platform::resetAllForTesting();
  }
  void TearDown() override {
    platform::resetAllForTesting();
    RunLoop::resetMainForTesting();
    Clock::setCurrent(nullptr);
  }

  std::shared_ptr<WakeCountingClock> clock = std::make_shared<WakeCountingClock>();
};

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

// A job wakes one idle worker: the others sleep on, instead of all of them
// running to find the queue empty again.
TEST_F(WorkerWakeTest, AJobWakesOneIdleWorker) {
  constexpr int kWorkers = 8;
  auto global = DispatchQueue::global();
  {
    // Blocks that each wait for all the others make the pool grow to kWorkers.
    // They meet by yielding, outside the clock (bounded by the watchdog), so
    // that the clock's count of waiting threads is then the idle workers alone.
    auto started = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kWorkers; ++i)
      global->async([=] {
        const auto until = std::chrono::steady_clock::now() + kuvaro::testing::kWatchdog;
        ++*started;
        while (*started < kWorkers && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      });
    ASSERT_TRUE(clock->waitForWaiting([&](size_t waiting) { return waiting == kWorkers && *started == kWorkers; }))
        << "the " << kWorkers << " workers idle again";
  }
  clock->woken = 0;
  constexpr int kJobs = 20;
  std::atomic<int> done{0};
  for (int i = 0; i < kJobs; ++i) {
    global->async([&] { ++done; });
    ASSERT_TRUE(clock->waitForWaiting([&](size_t waiting) { return waiting == kWorkers && done == i + 1; }))
        << "job " << i;
  }
  // Waking every idle worker would set kWorkers running for each job.
  EXPECT_EQ(clock->woken.load(), kJobs);
}

// Jobs handed to the pool from several threads at once, and from its own jobs,
// all run: none waits for a worker that nothing woke.
TEST_F(WorkerWakeTest, JobsFromManyThreadsAllRun) {
  constexpr int kThreads = 4, kJobsEach = 300;
  auto global = DispatchQueue::global();
  std::atomic<int> done{0};
  {
    std::vector<std::unique_ptr<kuvaro::testing::TestThread>> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.push_back(std::make_unique<kuvaro::testing::TestThread>([&, global] {
        for (int i = 0; i < kJobsEach; ++i) {
          if (i % 3 == 0)
            global->async([&, global] { global->async([&] { ++done; }); });
          else
            global->async([&] { ++done; });
          if (i % 50 == 0) std::this_thread::yield();  // let the workers go idle now and then
        }
      }));
  }
  EXPECT_TRUE(clock->waitForWaiting([&](size_t) { return done.load() == kThreads * kJobsEach; }))
      << done.load() << " jobs of " << kThreads * kJobsEach << " ran";
}
