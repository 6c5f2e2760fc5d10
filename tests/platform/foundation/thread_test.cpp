/*
 * Tests Thread's state flags, identity, cross-thread performOn, clock-driven sleep and
 * cancellation. The ManualClockTest fixture supplies a manual clock, pump(), and waits for main
 * tasks or clock waiters, so each test steps time and the main run loop by hand. Flag and Async
 * let the test block until a worker has reached a point or a call has returned.
 */
#include "platform/foundation/thread.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

#include <chrono>

#include "platform/foundation/lock.h"

using platform::Clock;
using platform::ManualClock;
using platform::RunLoop;
using platform::Thread;

using kuvaro::testing::Async;
using kuvaro::testing::Flag;

namespace {


using ThreadTest = kuvaro::testing::ManualClockTest;

}  // namespace

// The body blocks on go, so the thread is still executing while the test checks its state and
// cancels it.
TEST_F(ThreadTest, BodyThreadReportsItsStateAndIdentity) {
  Flag inside, go;
  std::shared_ptr<Thread> seenInside;
  bool insideIsMain = true;
  auto t = Thread::create("reader", [&] {
    seenInside = Thread::current();
    insideIsMain = Thread::isMainThread();
    inside.set();
    go.waitFor("the test to let the body end");
  });
  // Before start the thread reports not executing.
  EXPECT_FALSE(t->isExecuting());
  t->start();
  ASSERT_TRUE(inside.waitFor("the body to run"));
  EXPECT_TRUE(t->isExecuting());
  t->cancel();
  EXPECT_TRUE(t->isCancelled());
  go.set();
  t->join();
  EXPECT_TRUE(t->isFinished());
  EXPECT_FALSE(t->isExecuting());
  // Thread::current() inside the body answers the same shared object that create returned.
  EXPECT_EQ(seenInside, t);
  EXPECT_FALSE(insideIsMain);
  EXPECT_EQ(t->name(), "reader");
  EXPECT_TRUE(Thread::isMainThread());  // the test's thread, after resetMainForTesting
  EXPECT_TRUE(Thread::current()->isMain());
  EXPECT_EQ(Thread::mainThread()->runLoop(), RunLoop::main());
}

TEST_F(ThreadTest, PerformOnWaitsUntilTheWorkRanOnTheTargetThread) {
  auto w = Thread::startWithRunLoop("worker");
  std::thread::id ranOn;
  bool done = false;
  EXPECT_TRUE(platform::performOn(w, [&] {
    ranOn = std::this_thread::get_id();
    done = true;
  }, true));
  EXPECT_TRUE(done);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // On the target thread itself, waiting means running at once; not waiting queues.
  std::vector<int> order;
  // On the worker itself a non-waiting call only queues its task, while a waiting one runs at
  // once, so 1 is pushed before 2.
  platform::performOn(w, [&] {
    platform::performOn(Thread::current(), [&] { order.push_back(2); }, false);
    platform::performOn(Thread::current(), [&] { order.push_back(1); }, true);
  }, true);
  // This empty waiting call runs after the queued task, so once it returns order is complete.
  platform::performOn(w, [] {}, true);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  w->stopRunLoop();
  w->join();
  EXPECT_TRUE(w->isFinished());
  // A finished thread never runs queued work: the waiting caller is released.
  bool ran = false;
  // The worker has finished, so performOn answers false instead of blocking, and the task never
  // runs.
  EXPECT_FALSE(platform::performOn(w, [&] { ran = true; }, true));
  EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, PerformOnMainRunsWhenTheMainLoopIsPumped) {
  bool ranOnMain = false;
  // The caller thread blocks inside performOn until main runs the task, which happens only when
  // the test pumps the main loop.
  Async<bool> caller([&] {
    return platform::performOn(Thread::mainThread(), [&] { ranOnMain = Thread::isMainThread(); }, true);
  });
  ASSERT_TRUE(waitForMainTasks("the caller's task on main"));
  // Exactly one task waits on main, and the caller is still blocked.
  EXPECT_EQ(RunLoop::main()->pendingTaskCount(), 1u);
  EXPECT_FALSE(caller.isDone());
  pump();
  EXPECT_TRUE(caller.get("performOn to return once main ran the task"));
  EXPECT_TRUE(ranOnMain);
}

TEST_F(ThreadTest, SleepGoesThroughTheClock) {
  double wokeAt = 0;
  auto t = Thread::create("sleeper", [&] {
    Thread::sleepFor(std::chrono::seconds(60));
    wokeAt = Clock::current().now().secondsSince1970;
  });
  t->start();
  // Returns once the sleeper waits on the manual clock; 59 seconds later it is still 1 second
  // short of its 60.
  ASSERT_TRUE(waitForClockWaiters("the thread to sleep"));
  clock->advance(59);
  EXPECT_FALSE(t->isFinished());
  // One advance well past the due time still wakes the sleeper with the clock at its due time: the
  // expected reading is start plus 60, not plus 179.
  clock->advance(120);
  t->join();
  EXPECT_DOUBLE_EQ(wokeAt, ManualClock::kDefaultStart.secondsSince1970 + 60);
}

TEST_F(ThreadTest, CancelEndsARunLoopWorker) {
  // The waiting performOn makes sure the loop is running; cancel alone then ends the worker, with
  // no stopRunLoop call.
  auto w = Thread::startWithRunLoop("worker");
  platform::performOn(w, [] {}, true);
  w->cancel();
  w->join();
  EXPECT_TRUE(w->isFinished());
}
