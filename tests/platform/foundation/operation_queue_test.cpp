/*
 * Checks an operation queue through its public calls: a queue limited to one operation at a time
 * runs blocks in the order added without overlap, a dependency holds an operation back until its
 * predecessor finishes, and cancelled operations finish without running. It also checks that the
 * main queue runs work only when the main loop is pumped, and that an Operation subclass runs main
 * at most once.
 */
#include "platform/foundation/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "support/manual_clock.h"

using platform::BlockOperation;
using platform::Clock;
using platform::DispatchQueue;
using platform::ManualClock;
using platform::Operation;
using platform::OperationQueue;
using platform::RunLoop;

namespace {

// Adds nothing to its base, so every test's state comes from the base fixture and its own locals.
class OperationQueueTest : public kuvaro::testing::FreshProcessTest {};

}  // namespace

TEST_F(OperationQueueTest, SerialQueueRunsInOrderWithoutOverlap) {
  auto queue = OperationQueue::create("kuvaro.test.log");
  // A limit of one makes the queue serial, and the loop below checks both the order and the
  // absence of overlap.
  queue->setMaxConcurrentOperationCount(1);
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 30; ++i) {
    // i is captured by value so each block records its own index, while order is a plain vector
    // written without a lock.
    queue->addOperation([&, i] {
      // The counter goes above one only while another block is still inside, so any overlap sets
      // the flag.
      if (++inside > 1) overlapped = true;
      order.push_back(i);
      EXPECT_EQ(OperationQueue::current(), queue);
      --inside;
    });
  }
  queue->waitUntilAllOperationsAreFinished();
  // Finished operations leave the queue, so the count is back to zero after the wait.
  EXPECT_EQ(queue->operationCount(), 0u);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(OperationQueueTest, DependencyHoldsAnOperationBackUntilItsPredecessorFinished) {
  auto queue = OperationQueue::create();
  std::vector<std::string> log;
  std::mutex m;
  auto record = [&](std::string s) {
    std::lock_guard lock(m);
    log.push_back(std::move(s));
  };
  auto release = std::make_shared<kuvaro::testing::Flag>();
  auto first = BlockOperation::create([&, release] {
    release->waitFor("the test to let the first operation go");
    record("first");
  });
  auto second = BlockOperation::create([&] { record("second"); });
  // The dependency is on an operation that has not finished, so second is not ready even before it
  // is queued.
  second->addDependency(first);
  EXPECT_FALSE(second->isReady());
  // second is added first, so only the dependency, not insertion order, can put "first" first in
  // the log.
  queue->addOperation(second);
  queue->addOperation(first);
  // Both still count here, because first blocks on the flag and second waits on first.
  EXPECT_EQ(queue->operationCount(), 2u);
  release->set();
  second->waitUntilFinished();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(first->isFinished());
  EXPECT_FALSE(first->isExecuting());
}

TEST_F(OperationQueueTest, CancelledOperationsFinishWithoutRunning) {
  auto queue = OperationQueue::create();
  queue->setSuspended(true);
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<BlockOperation>> ops;
  for (int i = 0; i < 3; ++i) ops.push_back(queue->addOperation([&] { ++ran; }));
  EXPECT_EQ(queue->operationCount(), 3u);
  // Cancelling while suspended means none of the three has started, so resuming must finish all of
  // them with ran still zero.
  queue->cancelAllOperations();
  queue->setSuspended(false);
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 0);
  for (auto& op : ops) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
  }
}

TEST_F(OperationQueueTest, MainQueueRunsOnTheMainLoopAndCompletionFollows) {
  std::vector<std::string> log;
  auto op = BlockOperation::create([&] {
    log.push_back(RunLoop::isMainThread() ? "main" : "elsewhere");
  });
  op->setCompletionBlock([&] { log.push_back("completion"); });
  OperationQueue::main()->addOperation(op);
  // Adding to the main queue runs nothing at once; the block waits for the main loop.
  EXPECT_TRUE(log.empty());
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"main", "completion"}));
  EXPECT_EQ(OperationQueue::main()->operationCount(), 0u);
}

TEST_F(OperationQueueTest, SubclassMainRunsUnlessCancelledBeforeStart) {
  struct Counting : Operation {
    int runs = 0;
    void main() override { ++runs; }
  };
  Counting ran, skipped;
  ran.start();
  // A second start does not run main again, so runs stays at one.
  ran.start();
  // Cancelling before start makes start finish the operation without ever calling main.
  skipped.cancel();
  skipped.start();
  EXPECT_EQ(ran.runs, 1);
  EXPECT_EQ(skipped.runs, 0);
  EXPECT_TRUE(skipped.isFinished());
}
