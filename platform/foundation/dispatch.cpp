#include "platform/foundation/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/work_tokens.h"

namespace platform {

namespace {

[[noreturn]] void programmingError(const char* what) {
  std::fprintf(stderr, "dispatch: %s\n", what);
  std::abort();
}

// The queues the running code is inside, innermost last: a block's own queue,
// plus the queues of the callers a sync made it run for.
thread_local std::vector<const DispatchQueue*> tlsQueues;

struct QueueScope {
  std::vector<const DispatchQueue*> saved;
  QueueScope(std::vector<const DispatchQueue*> chain, const DispatchQueue* queue)
      : saved(std::move(tlsQueues)) {
    tlsQueues = std::move(chain);
    tlsQueues.push_back(queue);
  }
  ~QueueScope() { tlsQueues = std::move(saved); }
};

// Runs fn with the queue chain set; the wrapper is what the queue stores.
std::function<void()> inQueue(std::function<void()> fn, const DispatchQueue* queue,
                              std::vector<const DispatchQueue*> chain = {}) {
  return [fn = std::move(fn), queue, chain = std::move(chain)] {
    QueueScope scope(chain, queue);
    fn();
  };
}

// The block holds a work token until it has run, or is dropped unrun: the
// token goes with the last copy of the block, after whatever the block
// handed on has taken its own.
std::function<void()> withToken(std::function<void()> fn, std::string what) {
  return [fn = std::move(fn), token = WorkToken::shared(std::move(what))]() mutable {
    fn();
    fn = nullptr;
    token.reset();
  };
}

// Sets an event when destroyed: after the block that holds it ran, or when a
// queue being torn down drops it. Either way a caller waiting in sync goes on.
struct SetOnDestroy {
  explicit SetOnDestroy(std::shared_ptr<Event> e) : event(std::move(e)) {}
  ~SetOnDestroy() { event->set(); }
  std::shared_ptr<Event> event;
};

// Worker threads keep their pool alive; shutdown() ends them.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  explicit WorkerPool(size_t maxThreads) : maxThreads_(maxThreads) {}

  // Drops the blocks not yet started and joins the workers (a worker that
  // shuts its own pool down is detached instead).
  void shutdown() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      dropped.swap(jobs_);
      threads.swap(threads_);
      Clock::current().notifyAll(cv_);
    }
    dropped.clear();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }

  void submit(std::function<void()> job) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      job = nullptr;  // dropped, outside the lock
      return;
    }
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      auto clock = Clock::currentShared();
      clock->threadStarting();
      threads_.emplace_back([self = shared_from_this(), clock] {
        clock->threadStarted();
        self->workerMain();
      });
    }
    // One idle worker per job: waking them all would set every one running
    // to find the queue empty again. A worker woken takes a job before it
    // waits again, and a job no idle worker is left for gets a new thread.
    if (idle_ > 0) Clock::current().notifyOne(cv_);
  }

 private:
  void workerMain() {
    for (;;) {
      std::function<void()> job;
      {
        MutexLock lock(mutex_);
        ++idle_;
        Clock::current().wait(mutex_, cv_, [this] {
          mutex_.assertHeld();
          return stopping_ || !jobs_.empty();
        });
        --idle_;
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t maxThreads_;
  Mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

struct Globals {
  Mutex mutex;
  std::shared_ptr<WorkerPool> pool GUARDED_BY(mutex);
  std::shared_ptr<Thread> timerThread GUARDED_BY(mutex);
  bool stopped GUARDED_BY(mutex) = false;  // quitting: the pool and the timers stay ended

  std::shared_ptr<WorkerPool> workers() {
    MutexLock lock(mutex);
    if (!pool) {
      pool = std::make_shared<WorkerPool>(DispatchQueue::kMaxWorkerThreads);
      if (stopped) pool->shutdown();  // refuses what it is given
    }
    return pool;
  }

  std::shared_ptr<RunLoop> timerLoop() {
    MutexLock lock(mutex);
    if (!timerThread) {
      timerThread = Thread::startWithRunLoop("kuvaro.dispatch.timers");
      if (stopped) stopThread(*timerThread);  // its closed loop refuses timers
    }
    return timerThread->runLoop();
  }

  static void stopThread(Thread& thread) {
    thread.stopRunLoop();
    thread.join();
  }

  void reset() {
    std::shared_ptr<WorkerPool> oldPool;
    std::shared_ptr<Thread> oldTimers;
    {
      MutexLock lock(mutex);
      oldPool.swap(pool);
      oldTimers.swap(timerThread);
      stopped = false;
    }
    if (oldTimers) stopThread(*oldTimers);
    if (oldPool) oldPool->shutdown();
  }

  // Ends both as reset() does, but keeps the ended ones in place.
  void stop() {
    std::shared_ptr<WorkerPool> oldPool;
    std::shared_ptr<Thread> oldTimers;
    {
      MutexLock lock(mutex);
      stopped = true;
      oldPool = pool;
      oldTimers = timerThread;
    }
    if (oldTimers) stopThread(*oldTimers);
    if (oldPool) oldPool->shutdown();
  }
};

// Never destroyed: threads may still hand work to a queue while the process
// ends. One that ends without quitting through the lifecycle (a demo, a test
// program) still ends the pool and the timer thread as the statics end.
Globals& globals() {
  static Globals* const g = keptInstance(new Globals, "DispatchQueue", &DispatchQueue::resetForTesting,
                                         &DispatchQueue::stopForExit, [] { globals().reset(); });
  return *g;
}

}  // namespace

// ---------------------------------------------------------------- DispatchQueue

struct DispatchQueue::SerialState {
  Mutex mutex;
  std::deque<std::function<void()>> blocks GUARDED_BY(mutex);
  bool draining GUARDED_BY(mutex) = false;
  size_t running GUARDED_BY(mutex) = 0;  // 1 while a block runs
};

DispatchQueue::DispatchQueue(Tag, Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)) {
  if (kind_ == Kind::Serial) serial_ = std::make_unique<SerialState>();
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto queue = std::make_shared<DispatchQueue>(Tag{}, Kind::Main, "kuvaro.main-queue");
  return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static auto queue = std::make_shared<DispatchQueue>(Tag{}, Kind::Global, "kuvaro.global-queue");
  return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  globals();  // registered before whoever makes a queue, so stopped after it
  return std::make_shared<DispatchQueue>(Tag{}, Kind::Serial, std::move(label));
}

void DispatchQueue::async(std::function<void()> fn) {
  if (!fn) return;
  switch (kind_) {
    case Kind::Main:
      RunLoop::main()->perform(inQueue(std::move(fn), this));
      break;
    case Kind::Global:
      globals().workers()->submit(withToken(inQueue(std::move(fn), this), workName()));
      break;
    case Kind::Serial:
      enqueueSerial(withToken(inQueue(std::move(fn), this), workName()));
      break;
  }
}

void DispatchQueue::sync(const std::function<void()>& fn) {
  if (!fn) return;
  if (kind_ == Kind::Global) {
    QueueScope scope(tlsQueues, this);
    fn();
    return;
  }
  if (isCurrent()) programmingError(("sync onto the queue it is called from: " + label_).c_str());
  auto done = std::make_shared<Event>();
  auto guard = std::make_shared<SetOnDestroy>(done);
  auto block = inQueue([fn, guard] { fn(); }, this, tlsQueues);
  guard.reset();
  if (kind_ == Kind::Main)
    RunLoop::main()->perform(std::move(block));
  else
    enqueueSerial(std::move(block));
  done->wait();
}

void DispatchQueue::after(Duration delay, std::function<void()> fn) {
  if (!fn) return;
  auto self = shared_from_this();
  delay = std::max(delay, Duration::zero());
  auto when = Clock::current().deadlineAfter(delay);
  // A call on main due within the settle horizon is work under way until it
  // is queued on main (whose task then holds its own token).
  std::shared_ptr<WorkToken> token;
  if (kind_ == Kind::Main && delay <= kSettleHorizon) token = WorkToken::shared("delayed call{s} due on main");
  auto timer = Timer::create(when, Duration::zero(), false,
                             [self, fn = std::move(fn), token](Timer&) { self->async(fn); });
  globals().timerLoop()->addTimer(timer, kCommonModes);
}

void DispatchQueue::enqueueSerial(std::function<void()> fn) {
  bool start = false;
  {
    MutexLock lock(serial_->mutex);
    serial_->blocks.push_back(std::move(fn));
    start = !serial_->draining;
    serial_->draining = true;
  }
  if (!start) return;
  // Destroyed with the job: after it ran, or unrun by a stopped pool.
  struct Drain {
    explicit Drain(std::shared_ptr<DispatchQueue> q) : queue(std::move(q)) {}
    ~Drain() {
      if (!ran) queue->dropPending();
    }
    std::shared_ptr<DispatchQueue> queue;
    bool ran = false;
  };
  globals().workers()->submit([drain = std::make_shared<Drain>(shared_from_this())] {
    drain->ran = true;
    drain->queue->drain();
  });
}

void DispatchQueue::dropPending() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(serial_->mutex);
    dropped.swap(serial_->blocks);
    serial_->draining = false;
  }
}

void DispatchQueue::drain() {
  for (;;) {
    std::function<void()> block;
    {
      MutexLock lock(serial_->mutex);
      if (serial_->blocks.empty()) {
        serial_->draining = false;
        return;
      }
      block = std::move(serial_->blocks.front());
      serial_->blocks.pop_front();
      serial_->running = 1;
    }
    block();
    {
      MutexLock lock(serial_->mutex);
      serial_->running = 0;
    }
    // Its token and what it holds go outside the lock, and only once the block
    // no longer counts: a sync() returns when its block is destroyed, and by
    // then pendingBlocks() must not count it.
    block = nullptr;
  }
}

std::string DispatchQueue::workName() const {
  switch (kind_) {
    case Kind::Main: return "task{s} queued on main";  // the main run loop's tasks
    case Kind::Global: return "block{s} on the global queue";
    case Kind::Serial: break;
  }
  return "block{s} on queue " + label_;
}

size_t DispatchQueue::pendingBlocks() const {
  if (!serial_) return 0;
  MutexLock lock(serial_->mutex);
  return serial_->blocks.size() + serial_->running;
}

bool DispatchQueue::isCurrent() const {
  if (std::find(tlsQueues.begin(), tlsQueues.end(), this) != tlsQueues.end()) return true;
  return kind_ == Kind::Main && RunLoop::isMainThread();
}

std::string DispatchQueue::currentLabel() {
  if (!tlsQueues.empty()) return tlsQueues.back()->label();
  if (RunLoop::isMainThread()) return main()->label();
  return {};
}

void DispatchQueue::resetForTesting() { globals().reset(); }

void DispatchQueue::stopForExit() { globals().stop(); }

void dispatchOnce(std::once_flag& flag, const std::function<void()>& fn) {
  std::call_once(flag, fn);
}

// ---------------------------------------------------------------- DispatchTimerSource

DispatchTimerSource::DispatchTimerSource(Tag, std::shared_ptr<DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : DispatchQueue::global()) {}

DispatchTimerSource::~DispatchTimerSource() {
  std::shared_ptr<Timer> timer;
  {
    MutexLock lock(mutex_);
    timer.swap(timer_);
  }
  if (timer) timer->invalidate();
}

std::shared_ptr<DispatchTimerSource> DispatchTimerSource::create(
    std::shared_ptr<DispatchQueue> queue) {
  return std::make_shared<DispatchTimerSource>(Tag{}, std::move(queue));
}

void DispatchTimerSource::setTimer(Duration startAfter, std::optional<Duration> interval) {
  MutexLock lock(mutex_);
  if (cancelled_) return;
  startAfter_ = std::max(startAfter, Duration::zero());
  interval_ = interval && *interval > Duration::zero() ? interval : std::nullopt;
  timerSet_ = true;
  if (suspendCount_ == 0) armLocked();
}

void DispatchTimerSource::setEventHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  if (!cancelled_) eventHandler_ = std::move(handler);
}

void DispatchTimerSource::setCancelHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  if (!cancelled_) cancelHandler_ = std::move(handler);
}

void DispatchTimerSource::armLocked() {
  if (timer_) timer_->invalidate();
  std::weak_ptr<DispatchTimerSource> weak = weak_from_this();
  auto when = Clock::current().deadlineAfter(startAfter_);
  timer_ = Timer::create(when, interval_.value_or(Duration::zero()), interval_.has_value(), [weak](Timer&) {
    if (auto self = weak.lock()) self->fired();
  });
  globals().timerLoop()->addTimer(timer_, kCommonModes);
}

void DispatchTimerSource::fired() {
  MutexLock lock(mutex_);
  if (cancelled_) return;
  if (suspendCount_ > 0) {
    missedWhileSuspended_ = true;
    return;
  }
  queueEventLocked();
}

void DispatchTimerSource::queueEventLocked() {
  if (eventQueued_) return;  // merged into the event already waiting
  eventQueued_ = true;
  queue_->async([self = shared_from_this()] { self->deliver(); });
}

void DispatchTimerSource::deliver() {
  std::function<void()> handler;
  {
    MutexLock lock(mutex_);
    eventQueued_ = false;
    if (cancelled_) return;
    handler = eventHandler_;
  }
  if (handler) handler();
}

void DispatchTimerSource::resume() {
  MutexLock lock(mutex_);
  if (cancelled_ || suspendCount_ == 0) return;
  if (--suspendCount_ > 0) return;
  if (timerSet_ && !timer_) armLocked();
  if (missedWhileSuspended_) {
    missedWhileSuspended_ = false;
    queueEventLocked();
  }
}

void DispatchTimerSource::suspend() {
  MutexLock lock(mutex_);
  if (!cancelled_) ++suspendCount_;
}

void DispatchTimerSource::cancel() {
  std::shared_ptr<Timer> timer;
  std::function<void()> onCancel;
  std::function<void()> dropped;
  {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    timer.swap(timer_);
    onCancel.swap(cancelHandler_);
    dropped.swap(eventHandler_);  // breaks cycles through the handler's captures
  }
  if (timer) timer->invalidate();
  if (onCancel) queue_->async(std::move(onCancel));
}

bool DispatchTimerSource::isCancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

}  // namespace platform
