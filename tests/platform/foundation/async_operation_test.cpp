// Asynchronous operations: start() only begins the work, the operation says
// when it has finished, and its observers hear of each change of state.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/operation_queue.h"
#include "support/bounded_wait.h"
#include "support/entry_log.h"
#include "support/manual_clock.h"

using platform::BlockOperation;
using platform::Operation;
using platform::OperationQueue;

namespace {

// Begins by calling main(), which returns while the work goes on; the test
// ends it with end().
class HeldOperation : public Operation {
 public:
  // Because the operation is asynchronous, returning from main() does not finish it; it stays
  // executing until end() calls finish().
  bool isAsynchronous() const override { return true; }
  void main() override { began.set(); }
  // Returns whether this call finished the operation; a second call answers false.
  bool end() { return finish(); }

  // Set inside main(), so a test can see that the work began.
  kuvaro::testing::Flag began;
};

using Log = kuvaro::testing::EntryLog;

// Logs the state each notification reports, read from the operation at that moment. Starting logs
// "executing"; finishing logs "not executing" and then "finished".
void observe(Operation& op, Log& log) {
  op.addStateObserver([&log](Operation& changed, Operation::State state) {
    if (state == Operation::State::executing)
      log.add(changed.isExecuting() ? "executing" : "not executing");
    else
      log.add(changed.isFinished() ? "finished" : "not finished");
  });
}

class AsyncOperationTest : public kuvaro::testing::FreshProcessTest {};

}  // namespace

TEST_F(AsyncOperationTest, StartReturnsWhileTheWorkGoesOnAndItFinishesOnceWhenItSays) {
  auto op = std::make_shared<HeldOperation>();
  Log log;
  observe(*op, log);
  op->setCompletionBlock([&] { log.add("completion"); });
  EXPECT_TRUE(op->isConcurrent());

  // start() calls main() on this thread before it returns, so began is already set here.
  op->start();
  EXPECT_TRUE(op->began.isSet());
  EXPECT_TRUE(op->isExecuting());
  EXPECT_FALSE(op->isFinished());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"executing"}));

  // Ended from another thread; the completion runs there.
  kuvaro::testing::TestThread worker([&] { EXPECT_TRUE(op->end()); });
  ASSERT_TRUE(worker.join("the operation to be ended"));
  op->waitUntilFinished();
  // Once finished, end() answers false and start() does not run the operation again. The log gains
  // no further entries.
  EXPECT_FALSE(op->end());
  op->start();
  EXPECT_FALSE(op->isExecuting());
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"executing", "not executing", "finished", "completion"}));
}

TEST_F(AsyncOperationTest, QueueMovesOnWhenTheOperationFinishesNotWhenStartReturns) {
  auto queue = OperationQueue::create("kuvaro.test.async");
  // With one operation at a time, next can only begin after held finishes. Both still count as
  // queued while held executes.
  queue->setMaxConcurrentOperationCount(1);
  auto held = std::make_shared<HeldOperation>();
  Log log;
  auto next = BlockOperation::create([&] { log.add(held->isFinished() ? "next after the end" : "next too early"); });
  queue->addOperation(held);
  queue->addOperation(next);
  ASSERT_TRUE(held->began.waitFor("the held operation to begin"));
  EXPECT_TRUE(held->isExecuting());
  EXPECT_EQ(queue->operationCount(), 2u);

  EXPECT_TRUE(held->end());
  next->waitUntilFinished();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"next after the end"}));
}

TEST_F(AsyncOperationTest, CancelledBeforeStartItFinishesWithoutBeginning) {
  auto queue = OperationQueue::create();
  // The queue is suspended so the cancel lands before the queue can start held. held then finishes
  // without main() and logs only "finished".
  queue->setSuspended(true);
  auto held = std::make_shared<HeldOperation>();
  Log log;
  observe(*held, log);
  queue->addOperation(held);
  held->cancel();
  queue->setSuspended(false);
  held->waitUntilFinished();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(held->began.isSet());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"finished"}));
}
