#pragma once
// Operations and operation queues.
//
// An Operation runs once: start() calls main() unless it was cancelled first.
// An asynchronous operation (isAsynchronous()) is only begun by start(): start()
// returns while its work goes on (on other threads, on the main loop) and the
// operation finishes when it says so, with finish(). Either kind reports each
// change of isExecuting and isFinished to its state observers.
// An OperationQueue starts its operations in the order they were added, as soon
// as their dependencies have finished, at most maxConcurrentOperationCount at a
// time (1 makes it serial). Queued operations run on the dispatch worker pool;
// those of OperationQueue::main() run on the main run loop, one at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  enum class State { executing, finished };
  // Told of one change of the state named, after it took place, on the thread
  // that made it.
  using StateObserver = std::function<void(Operation&, State)>;

  Operation() = default;
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The work; subclasses override. Long work should look at isCancelled().
  virtual void main() {}

  // Runs the operation on the calling thread: main() unless cancelled, then
  // finished. An asynchronous operation is begun instead (begin()) and start()
  // returns at once. Later calls, and calls once it has finished, do nothing.
  void start();
  // Whether start() only begins the work; fixed for the life of the operation.
  virtual bool isAsynchronous() const { return false; }
  bool isConcurrent() const { return isAsynchronous(); }
  // Marks the operation cancelled. A running asynchronous operation goes on
  // until it looks at isCancelled() and finishes.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }
  // Every dependency has finished; a cancelled operation is always ready (it
  // only has to finish).
  bool isReady() const;

  void addDependency(const std::shared_ptr<Operation>& op);
  void removeDependency(const std::shared_ptr<Operation>& op);
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  // Runs once after the operation finished, on the thread that finished it.
  void setCompletionBlock(std::function<void()> block);
  void waitUntilFinished();

  // Observers of isExecuting and isFinished (the queues need no observer: they
  // hear of the end on their own). An observer removed while another thread
  // reports a change may still hear of that change once.
  uint64_t addStateObserver(StateObserver observer);
  void removeStateObserver(uint64_t token);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

 protected:
  // Asynchronous operations: how start() begins the work, once, on the
  // starting thread, also for an operation cancelled before it started (which
  // only has to finish). The default finishes a cancelled operation at once
  // and otherwise marks it executing and calls main(), which returns while
  // the work goes on.
  virtual void begin();
  // Marks the operation executing or not; ignored once it has finished.
  void setExecuting(bool executing);
  // Ends the operation, once: executing is cleared and finished set (the
  // observers hear of each change), then the completion block runs, the
  // queue moves on and waiters wake. Any thread; false when it had finished
  // already. An operation finished before it started is never started.
  bool finish();

 private:
  friend class OperationQueue;
  // Called once when the operation finishes (queues use it to start the next).
  void whenFinished(std::function<void()> fn);
  void notify(State state);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Operation>> dependencies_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> finishListeners_ GUARDED_BY(mutex_);
  std::function<void()> completion_ GUARDED_BY(mutex_);
  std::vector<std::pair<uint64_t, StateObserver>> observers_ GUARDED_BY(mutex_);
  uint64_t nextObserverToken_ GUARDED_BY(mutex_) = 1;
  Event finishedEvent_;
  std::string name_;
};

// An operation that runs blocks, in the order they were added.
class BlockOperation : public Operation {
 public:
  static std::shared_ptr<BlockOperation> create(std::function<void()> block);
  void addExecutionBlock(std::function<void()> block);
  void main() override;

 private:
  Mutex blocksMutex_;
  std::vector<std::function<void()>> blocks_ GUARDED_BY(blocksMutex_);
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
  struct Tag {};

 public:
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;  // as many as the pool gives

  OperationQueue(Tag, std::string name, bool onMain);
  ~OperationQueue();

  static std::shared_ptr<OperationQueue> create(std::string name = {});
  // Runs its operations on the main run loop, one at a time.
  static std::shared_ptr<OperationQueue> main();
  // The queue whose operation is running on the calling thread, or nullptr.
  static std::shared_ptr<OperationQueue> current();
  // Tests: a fresh main queue (pending operations of the old one are cancelled).
  static void resetForTesting();

  // An operation that has started (or finished) already is not added.
  void addOperation(const std::shared_ptr<Operation>& op);
  std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);
  void cancelAllOperations();
  // Blocks until every operation added so far has finished. Not from one of
  // this queue's own operations, nor for the main queue from the main thread.
  void waitUntilAllOperationsAreFinished();
  // Operations added and not yet finished.
  size_t operationCount() const;

  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;
  void setSuspended(bool suspended);
  bool isSuspended() const;
  const std::string& name() const { return name_; }

 private:
  void startReady();
  void launch(const std::shared_ptr<Operation>& op);
  void finished(const Operation* op);

  const std::string name_;
  const bool onMain_;
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Operation>> ops_ GUARDED_BY(mutex_);  // added, not finished, in order
  std::vector<const Operation*> launched_ GUARDED_BY(mutex_);
  int maxConcurrent_ GUARDED_BY(mutex_);
  bool suspended_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
