#pragma once
// Dispatch queues: the main queue (its blocks run on the main run loop), the
// global concurrent queue (a pool of worker threads) and labelled serial queues
// (run one block at a time, in order, on the pool). Delays and timer sources go
// through the clock: they are timers on one internal run-loop thread, so a
// ManualClock advance fires them.
//
// The pool starts small and grows while every worker is busy, up to
// kMaxWorkerThreads: blocks on the global queue may block for a long time
// (reader connections wait up to a minute), and a pool that cannot grow would
// let a few such blocks starve every serial queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"

namespace platform {

class Timer;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  struct Tag {};

 public:
  enum class Kind { Main, Global, Serial };
  static constexpr size_t kMaxWorkerThreads = 64;

  DispatchQueue(Tag, Kind kind, std::string label);
  ~DispatchQueue();

  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global();
  static std::shared_ptr<DispatchQueue> serial(std::string label);

  // Queues fn and returns at once.
  void async(std::function<void()> fn);
  // Runs fn on the queue and returns when it has run. On the global queue fn
  // runs on the calling thread. A sync onto a serial queue from a block already
  // running on it (directly or through other syncs), or onto the main queue from
  // the main thread, would deadlock: it is a programming error and aborts.
  void sync(const std::function<void()>& fn);
  // Queues fn once `delay` has passed by the clock's ticks.
  void after(Duration delay, std::function<void()> fn);

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  // Is the calling code running on this queue (for main: on the main thread).
  bool isCurrent() const;
  // Label of the queue the calling code runs on; the main queue's on the main
  // thread outside any queue; "" elsewhere.
  static std::string currentLabel();
  // Blocks of a serial queue queued or running now (0 for the main and global
  // queues): whoever waits for the queue's work to end (a front that runs the
  // app until it is still) asks this. Any thread.
  size_t pendingBlocks() const;
  // What the work tokens of the blocks given to this queue with async() are
  // for: WorkTokens::held(queue->workName()) counts them.
  std::string workName() const;

  // Tests: ends the worker pool and the timer thread, dropping blocks and
  // delays not yet run; both are made again on next use.
  static void resetForTesting();
  // Quitting: ends the timer thread and the worker pool, dropping blocks and
  // delays not yet run, and joins the workers once the blocks they run have
  // returned. From then on what is handed to the global and serial queues is
  // dropped, and their delays never fire. (The main queue is the main run
  // loop's.)
  static void stopForExit();

 private:
  friend class DispatchTimerSource;
  struct SerialState;
  void enqueueSerial(std::function<void()> fn);
  void drain();
  // A drain the pool dropped unrun (it was stopped): the blocks waiting for
  // it are dropped too, so that a sync waiting on one goes on.
  void dropPending();

  const Kind kind_;
  const std::string label_;
  std::unique_ptr<SerialState> serial_;
};

// Runs fn once per flag, however many threads call.
void dispatchOnce(std::once_flag& flag, const std::function<void()>& fn);

// A timer that delivers its event handler on a queue. Made suspended: set the
// timer and the handlers, then resume(). Firings that come while the previous
// event is still queued, or while suspended, are merged into one event.
// cancel() stops the timer; the cancel handler then runs once on the queue, and
// the event handler never runs again. Dropping the source stops the timer.
class DispatchTimerSource : public std::enable_shared_from_this<DispatchTimerSource> {
  struct Tag {};

 public:
  DispatchTimerSource(Tag, std::shared_ptr<DispatchQueue> queue);
  ~DispatchTimerSource();
  static std::shared_ptr<DispatchTimerSource> create(std::shared_ptr<DispatchQueue> queue);

  // First event once `startAfter` has passed, then every `interval`; without
  // an interval (or with one of no length) it fires once.
  void setTimer(Duration startAfter, std::optional<Duration> interval);
  void setEventHandler(std::function<void()> handler);
  void setCancelHandler(std::function<void()> handler);
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

 private:
  void armLocked() REQUIRES(mutex_);
  void fired() EXCLUDES(mutex_);
  void queueEventLocked() REQUIRES(mutex_);
  void deliver() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  const std::shared_ptr<DispatchQueue> queue_;
  Duration startAfter_ GUARDED_BY(mutex_){};
  std::optional<Duration> interval_ GUARDED_BY(mutex_);
  bool timerSet_ GUARDED_BY(mutex_) = false;
  int suspendCount_ GUARDED_BY(mutex_) = 1;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool missedWhileSuspended_ GUARDED_BY(mutex_) = false;
  bool eventQueued_ GUARDED_BY(mutex_) = false;
  std::function<void()> eventHandler_ GUARDED_BY(mutex_);
  std::function<void()> cancelHandler_ GUARDED_BY(mutex_);
  std::shared_ptr<Timer> timer_ GUARDED_BY(mutex_);
};

}  // namespace platform
