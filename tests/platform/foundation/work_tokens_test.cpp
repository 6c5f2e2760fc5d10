// Work tokens: each source holds one from the moment its work is handed over
// until it has run, whatever it hands on takes its own first, and the things
// that are no work under way (a poll's beat, a call set for later) hold none.

#include "platform/foundation/work_tokens.h"

#include <gtest/gtest.h>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "support/manual_clock.h"

using platform::DispatchQueue;
using platform::RunLoop;
using platform::WorkTokens;

namespace {

class WorkTokensTest : public kuvaro::testing::FreshProcessTest {};

// A block on a serial queue that hands its result to main: the count never
// drops to zero between the two, and only the task on main ends the work.
TEST_F(WorkTokensTest, WorkHandedOnHoldsATokenUntilItsLastStepHasRunOnMain) {
  ASSERT_EQ(WorkTokens::held(), 0u) << WorkTokens::describe();
  auto queue = DispatchQueue::serial("kuvaro.test.worker");
  auto go = std::make_shared<platform::Event>();
  std::vector<size_t> seenOnMain;
  queue->async([go, &seenOnMain] {
    go->wait();
    DispatchQueue::main()->async([&seenOnMain] { seenOnMain.push_back(WorkTokens::held()); });
  });
  EXPECT_EQ(WorkTokens::describe(), "1 block on queue kuvaro.test.worker");
  go->set();
  queue->sync([] {});
  // The block has ended: the task it queued on main holds the work now.
  EXPECT_EQ(WorkTokens::describe(), "1 task queued on main");
  pump();
  ASSERT_EQ(seenOnMain.size(), 1u);
  EXPECT_EQ(seenOnMain[0], 1u) << "the task's own token, until it has run";
  EXPECT_EQ(WorkTokens::held(), 0u) << WorkTokens::describe();
}

// A delayed call on main counts when it falls due within the settle horizon
// (until it has run, or is cancelled); one set for later, a repeating timer
// and a call that sets itself again from its own firing do not.
TEST_F(WorkTokensTest, OnlyDelayedCallsOnMainDueWithinTheHorizonAreWorkUnderWay) {
  int toasts = 0;
  DispatchQueue::main()->after(platform::fromSeconds(0.5), [&toasts] { ++toasts; });
  EXPECT_EQ(WorkTokens::held(), 1u) << WorkTokens::describe();
  RunLoop::main()->performAfter(this, "hide", [] {}, platform::fromSeconds(2));
  auto banner = platform::Timer::create(platform::fromSeconds(0.3), true, [](platform::Timer&) {});
  RunLoop::main()->addTimer(banner);
  EXPECT_EQ(WorkTokens::held(), 1u) << "the hide in 2 s and the banner's turn are no work: " << WorkTokens::describe();
  advanceFor(platform::fromSeconds(0.5));
  EXPECT_EQ(toasts, 1);
  EXPECT_EQ(WorkTokens::held(), 0u) << WorkTokens::describe();

  RunLoop::main()->performAfter(this, "soon", [] {}, platform::fromSeconds(0.2));
  EXPECT_EQ(WorkTokens::held(), 1u);
  RunLoop::main()->cancelPerforms(this, "soon");
  EXPECT_EQ(WorkTokens::held(), 0u) << "cancelled: no work left";

  // A poll: it sets itself again each time it fires.
  int looks = 0;
  std::function<void()> poll = [&] {
    ++looks;
    RunLoop::main()->performAfter(this, "poll", poll, platform::fromSeconds(0.1));
  };
  RunLoop::main()->performAfter(this, "poll", poll, platform::fromSeconds(0.1));
  advanceFor(platform::fromSeconds(0.35));
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(WorkTokens::held(), 0u) << "a poll's beat: " << WorkTokens::describe();
  RunLoop::main()->cancelPerforms(this);
  banner->invalidate();
}

// An operation is under way from the moment it is added until it finished;
// a run loop that closes drops its tasks and their tokens with them.
TEST_F(WorkTokensTest, OperationsAndDroppedTasks) {
  auto queue = platform::OperationQueue::create("kuvaro.test.ops");
  auto go = std::make_shared<platform::Event>();
  queue->addOperation([go] { go->wait(); });
  EXPECT_GE(WorkTokens::held("operation{s} on queue kuvaro.test.ops"), 1u);
  // A token dropped on another thread wakes whoever waits on main.
  platform::StillWaiter waiter;
  go->set();
  ASSERT_TRUE(pumpUntil("the operation's end", [] { return WorkTokens::held() == 0; },
                        std::chrono::milliseconds(2000)))
      << WorkTokens::describe();

  RunLoop::main()->perform([] {});
  EXPECT_EQ(WorkTokens::held(), 1u);
  RunLoop::resetMainForTesting();  // the old main loop closes: its task goes unrun
  EXPECT_EQ(WorkTokens::held(), 0u) << WorkTokens::describe();
}

}  // namespace
