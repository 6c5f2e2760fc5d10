/*
 * Runs operations once and reports their state changes, and runs queues that start added
 * operations in order as their dependencies finish. addOperation stores an operation in ops_ and
 * hangs listeners on it and on each of its dependencies. startReady then moves ready operations
 * into launched_, up to the concurrency limit, and hands each to launch. launch runs start() on
 * the dispatch pool or the main run loop, with the thread-local current queue set. When the
 * operation finishes, its listener calls finished(), which drops it from both lists and calls
 * startReady again; ops_, launched_ and the limit are shared under mutex_.
 */
#include "platform/foundation/operation_queue.h"

#include <algorithm>
#include <climits>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/work_tokens.h"

namespace platform {

namespace {

// Weak, so a thread's record of its current queue never keeps that queue alive; it is set only
// while launch's job runs.
thread_local std::weak_ptr<OperationQueue> tlsQueue;

SingleInstance<OperationQueue>& mainQueueSlot() {
  // Outlives static destruction: a reader stack's worker thread may still
  // hand a delivery to main while the process exits.
  static SingleInstance<OperationQueue> slot("OperationQueue", &OperationQueue::resetForTesting);
  return slot;
}

}  // namespace

// ---------------------------------------------------------------- Operation

void Operation::start() {
  // Only the first caller goes on. finish() also sets started_, so an operation finished early is
  // never started.
  if (started_.exchange(true)) return;
  if (isAsynchronous()) {
    begin();
    return;
  }
  // A cancelled synchronous operation skips main() but still finishes, so its queue and its
  // waiters move on.
  if (!cancelled_.load()) {
    setExecuting(true);
    main();
  }
  finish();
}

void Operation::begin() {
  if (cancelled_.load()) {
    finish();
    return;
  }
  setExecuting(true);
  main();
}

void Operation::setExecuting(bool executing) {
  {
    MutexLock lock(mutex_);
    // A repeated value is not reported: setExecuting(true) twice notifies the observers once.
    if (finished_.load() || executing_.load() == executing) return;
    executing_ = executing;
  }
  notify(State::executing);
}

bool Operation::finish() {
  // A queue drops its reference when it hears of the end: stay alive until
  // the waiters have been woken.
  auto self = weak_from_this().lock();
  std::vector<std::function<void()>> listeners;
  std::function<void()> completion;
  bool wasExecuting = false;
  {
    MutexLock lock(mutex_);
    // A second finish() changes nothing and returns false.
    if (finished_.load()) return false;
    started_ = true;
    wasExecuting = executing_.exchange(false);
    finished_ = true;
    // Swapping the listeners and the completion block out under the lock makes each run at most
    // once, and they run after the lock is released.
    listeners.swap(finishListeners_);
    completion.swap(completion_);
  }
  // Observers hear executing cleared before finished; then the completion block runs, then the
  // listeners (the queue's finished()), and waiters wake last.
  if (wasExecuting) notify(State::executing);
  notify(State::finished);
  if (completion) completion();
  for (auto& fn : listeners) fn();
  finishedEvent_.set();
  return true;
}

void Operation::notify(State state) {
  std::vector<StateObserver> observers;
  {
    MutexLock lock(mutex_);
    // Observers are copied and called outside mutex_, so an observer may add or remove observers
    // while it runs.
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (auto& observer : observers) observer(*this, state);
}

uint64_t Operation::addStateObserver(StateObserver observer) {
  MutexLock lock(mutex_);
  // Tokens start at 1 and a token is handed out even for an empty observer, which is not stored;
  // removing that token does nothing.
  const uint64_t token = nextObserverToken_++;
  if (observer) observers_.emplace_back(token, std::move(observer));
  return token;
}

void Operation::removeStateObserver(uint64_t token) {
  MutexLock lock(mutex_);
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void Operation::cancel() { cancelled_ = true; }

bool Operation::isReady() const {
  // A cancelled operation does not wait for its dependencies, so a queue can launch it at once and
  // let it finish.
  if (isCancelled()) return true;
  MutexLock lock(mutex_);
  return std::all_of(dependencies_.begin(), dependencies_.end(),
                     [](const auto& d) { return d->isFinished(); });
}

void Operation::addDependency(const std::shared_ptr<Operation>& op) {
  // Null and self-dependencies are ignored; the same dependency added twice is stored twice.
  if (!op || op.get() == this) return;
  MutexLock lock(mutex_);
  dependencies_.push_back(op);
}

void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
  MutexLock lock(mutex_);
  std::erase(dependencies_, op);
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  MutexLock lock(mutex_);
  return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  MutexLock lock(mutex_);
  completion_ = std::move(block);
}

void Operation::waitUntilFinished() { finishedEvent_.wait(); }

void Operation::whenFinished(std::function<void()> fn) {
  {
    MutexLock lock(mutex_);
    // The check and the push share the lock that finish() holds while it swaps the listeners out,
    // so a listener is either taken by finish() or run here, never both and never lost.
    if (!finished_.load()) {
      finishListeners_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// ---------------------------------------------------------------- BlockOperation

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
  auto op = std::make_shared<BlockOperation>();
  op->addExecutionBlock(std::move(block));
  return op;
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
  // Empty blocks are dropped.
  if (!block) return;
  MutexLock lock(blocksMutex_);
  blocks_.push_back(std::move(block));
}

void BlockOperation::main() {
  std::vector<std::function<void()>> blocks;
  {
    MutexLock lock(blocksMutex_);
    // Swapping empties blocks_, so each block runs at most once; blocks added while main() runs
    // are not run by this call.
    blocks.swap(blocks_);
  }
  for (auto& b : blocks) b();
}

// ---------------------------------------------------------------- OperationQueue

OperationQueue::OperationQueue(Tag, std::string name, bool onMain)
    : name_(std::move(name)), onMain_(onMain), maxConcurrent_(onMain ? 1 : kDefaultMaxConcurrentOperationCount) {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
  return std::make_shared<OperationQueue>(Tag{}, std::move(name), false);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  // Created on first use; onMain fixes its limit at 1.
  return mainQueueSlot().instance([] { return std::make_shared<OperationQueue>(Tag{}, "main", true); });
}

std::shared_ptr<OperationQueue> OperationQueue::current() { return tlsQueue.lock(); }

void OperationQueue::resetForTesting() {
  // The slot is emptied, so the next main() builds a new queue.
  if (auto old = mainQueueSlot().take()) old->cancelAllOperations();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& op) {
  // A started operation is refused here, and one already in ops_ is refused below.
  if (!op || op->started_.load()) return;
  {
    MutexLock lock(mutex_);
    if (std::find(ops_.begin(), ops_.end(), op) != ops_.end()) return;
    ops_.push_back(op);
  }
  std::weak_ptr<OperationQueue> weak = weak_from_this();
  // The queue moves on when the operation finishes, which for an asynchronous
  // one is after its start() returned (or, finished early, before it started).
  const Operation* raw = op.get();
  // Work under way from here until the operation has finished and the queue
  // has moved on (the token goes with the listener, after it ran).
  auto token = WorkToken::shared("operation{s} on queue " + (name_.empty() ? std::string("(unnamed)") : name_));
  // Weak, so a queue that has gone away is not kept alive; raw is used only to find the entry.
  op->whenFinished([weak, raw, token] {
    if (auto queue = weak.lock()) queue->finished(raw);
  });
  // Only the dependencies present now get a listener; each one's end starts a new scan.
  for (auto& dep : op->dependencies()) {
    dep->whenFinished([weak] {
      if (auto queue = weak.lock()) queue->startReady();
    });
  }
  startReady();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block) {
  auto op = BlockOperation::create(std::move(block));
  addOperation(op);
  return op;
}

void OperationQueue::startReady() {
  std::vector<std::shared_ptr<Operation>> toLaunch;
  {
    MutexLock lock(mutex_);
    if (suspended_) return;
    // A negative count means no limit. With a limit of 2 and two operations launched, the scan
    // stops at once.
    size_t limit = maxConcurrent_ < 0 ? SIZE_MAX : static_cast<size_t>(maxConcurrent_);
    for (auto& op : ops_) {
      if (launched_.size() >= limit) break;
      if (std::find(launched_.begin(), launched_.end(), op.get()) != launched_.end()) continue;
      // An operation that is not ready is skipped, so later ready ones may start ahead of it in
      // added order.
      if (!op->isReady()) continue;
      launched_.push_back(op.get());
      toLaunch.push_back(op);
    }
  }
  // Launched outside mutex_, so the jobs and their listeners can call back into the queue.
  for (auto& op : toLaunch) launch(op);
}

void OperationQueue::launch(const std::shared_ptr<Operation>& op) {
  // The job holds the queue until it has run; the saved value is restored, so a nested job leaves
  // the outer queue current.
  auto job = [self = shared_from_this(), op] {
    auto saved = tlsQueue;
    tlsQueue = self;
    op->start();
    tlsQueue = saved;
  };
  if (onMain_)
    RunLoop::main()->perform(std::move(job));
  else
    DispatchQueue::global()->async(std::move(job));
}

void OperationQueue::finished(const Operation* op) {
  {
    MutexLock lock(mutex_);
    // Freeing the launched slot and then rescanning lets the next ready operation take it.
    std::erase(launched_, op);
    std::erase_if(ops_, [op](const auto& o) { return o.get() == op; });
  }
  startReady();
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> ops;
  {
    MutexLock lock(mutex_);
    ops = ops_;
  }
  // cancel() only sets the flag. Running operations go on, but the rescan can launch cancelled
  // operations whose dependencies are unfinished, still within the limit.
  for (auto& op : ops) op->cancel();
  startReady();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  MutexLock lock(mutex_);
  // Waits on mutex_ until ops_ is empty; ops_ shrinks only in finished().
  mutex_.await([this] {
    mutex_.assertHeld();
    return ops_.empty();
  });
}

size_t OperationQueue::operationCount() const {
  MutexLock lock(mutex_);
  return ops_.size();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    MutexLock lock(mutex_);
    // The main queue stays serial whatever count is asked for.
    maxConcurrent_ = onMain_ ? 1 : count;
  }
  startReady();
}

int OperationQueue::maxConcurrentOperationCount() const {
  MutexLock lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    MutexLock lock(mutex_);
    suspended_ = suspended;
  }
  // Suspending only stops new launches; resuming rescans at once.
  if (!suspended) startReady();
}

bool OperationQueue::isSuspended() const {
  MutexLock lock(mutex_);
  return suspended_;
}

}  // namespace platform
