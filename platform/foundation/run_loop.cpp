/*
 * Runs per-thread loops of queued tasks, timers and keyed delayed calls, each served only in its
 * modes. Producers on any thread change a loop under its mutex and call changedLocked, which bumps
 * a change counter and notifies the condition variable that runs sleep on. Each pass of
 * runInternal fires due timers and then runs queued tasks, copying them out under the lock and
 * running them with it released. It then sleeps through the clock until the next timer, the
 * deadline or a change.
 */
#include "platform/foundation/run_loop.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/lock.h"

namespace platform {

namespace {

// Captured while the process starts, on its first thread.
const std::thread::id gInitialThread = std::this_thread::get_id();

struct MainLoopState {
  Mutex mutex;
  std::thread::id id GUARDED_BY(mutex);
  std::shared_ptr<RunLoop> loop GUARDED_BY(mutex);
};

MainLoopState& mainLoopState() {
  // Never destroyed: other threads may still post to main while the process ends.
  static MainLoopState* s = [] {
    auto* m = new MainLoopState;
    MutexLock lock(m->mutex);
    // When gInitialThread still equals a default-constructed id, the thread creating this state is
    // taken as the main thread instead.
    m->id = gInitialThread == std::thread::id() ? std::this_thread::get_id() : gInitialThread;
    return m;
  }();
  return *s;
}

thread_local std::shared_ptr<RunLoop> tlsLoop;

// Floor on a repeating timer's interval, applied in the constructor, so scheduleNextAfter never
// divides by zero or steps by nothing.
constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);

// The keyed delayed call firing on this thread, if one is: a call that sets
// itself again from its own firing is a beat (a poll), not work under way.
struct FiringKey {
  const RunLoop* loop = nullptr;
  const void* target = nullptr;
  const std::string* operation = nullptr;
};
// Set by fireDueTimers around each keyed firing and restored after it; performAfter compares
// against it to spot a beat.
thread_local FiringKey tlsFiring;

}  // namespace

// ---------------------------------------------------------------- Timer

Timer::Timer(Tag, TimeTicks fireTime, Duration interval, bool repeats, Callback fn)
    : fireTime_(fireTime),
      interval_(repeats ? std::max(interval, kMinimumRepeatInterval) : interval),
      repeats_(repeats),
      fn_(std::make_shared<Callback>(std::move(fn))) {}

// A negative interval puts the first firing at now, while interval_ keeps the value given:
// create(-5ms, false, fn) is due at once.
std::shared_ptr<Timer> Timer::create(Duration interval, bool repeats, Callback fn) {
  return create(Clock::current().deadlineAfter(std::max(interval, Duration::zero())), interval, repeats,
                std::move(fn));
}

std::shared_ptr<Timer> Timer::create(TimeTicks fireTime, Duration interval, bool repeats, Callback fn) {
  return std::make_shared<Timer>(Tag{}, fireTime, interval, repeats, std::move(fn));
}

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, Callback fn) {
  auto timer = create(interval, repeats, std::move(fn));
  RunLoop::current()->addTimer(timer, kDefaultMode);
  return timer;
}

void Timer::invalidate() {
  // exchange lets only the first call do the teardown; every later call returns here.
  if (!valid_.exchange(false)) return;
  // Callback and user info go, so that nothing they hold keeps itself alive
  // through the timer.
  std::shared_ptr<Callback> dropped;
  Value droppedInfo;
  std::shared_ptr<RunLoop> loop;
  WorkToken token;
  {
    MutexLock lock(mutex_);
    dropped = std::move(fn_);
    droppedInfo = std::exchange(userInfo_, Value());
    loop = loop_.lock();
    token = std::move(token_);
  }
  if (loop) loop->removeTimer(this);
  // The work is over once the timer is off its loop and its callback gone.
  dropped.reset();
  token.release();
}

bool Timer::bindTo(const std::shared_ptr<RunLoop>& loop, WorkToken token) {
  MutexLock lock(mutex_);
  auto owner = loop_.lock();
  // Binding again to the same loop succeeds, as when addTimer adds a second mode; a loop that has
  // since been destroyed no longer counts as an owner.
  if (owner && owner != loop) return false;  // a timer belongs to one loop
  loop_ = loop;
  if (token.held() && !token_.held()) token_ = std::move(token);
  return true;
}

TimeTicks Timer::fireTime() const {
  MutexLock lock(mutex_);
  return fireTime_;
}

void Timer::setFireTime(TimeTicks when) {
  std::shared_ptr<RunLoop> loop;
  {
    MutexLock lock(mutex_);
    fireTime_ = when;
    loop = loop_.lock();
  }
  if (loop) loop->wakeUp();
}

std::shared_ptr<Timer::Callback> Timer::callback() const {
  MutexLock lock(mutex_);
  return fn_;
}

void Timer::scheduleNextAfter(TimeTicks now) {
  // E.g. fireTime_ 100, interval 10, now 135: 110 is not after now, missed = 3, next = 140. It
  // runs before the callback, so a fire time the callback sets is kept.
  MutexLock lock(mutex_);
  TimeTicks next = deadlineAfter(fireTime_, interval_);
  if (next <= now) {
    // Missed firings are skipped, not replayed: the next one is the first of
    // the timer's own beat that lies after now.
    const auto missed = (now - fireTime_) / interval_;
    next = deadlineAfter(fireTime_, interval_ * (missed + 1));
    if (next <= now) next = deadlineAfter(next, interval_);
  }
  fireTime_ = next;
}

Value Timer::userInfo() const {
  MutexLock lock(mutex_);
  return userInfo_;
}

void Timer::setUserInfo(Value info) {
  MutexLock lock(mutex_);
  userInfo_ = std::move(info);
}

void Timer::fire() {
  // Holds the timer alive through its callback even if the callback drops the last other reference
  // to it.
  auto keep = shared_from_this();
  auto cb = callback();
  if (!isValid() || !cb) return;
  (*cb)(*this);
  if (!repeats_) invalidate();
}

// ---------------------------------------------------------------- RunLoop: threads

RunLoop::RunLoop(Tag) {}
RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::current() {
  if (isMainThread()) return main();
  if (!tlsLoop) tlsLoop = std::make_shared<RunLoop>(Tag{});
  return tlsLoop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
  auto& s = mainLoopState();
  MutexLock lock(s.mutex);
  if (!s.loop) s.loop = std::make_shared<RunLoop>(Tag{});
  return s.loop;
}

std::thread::id RunLoop::mainThreadId() {
  auto& s = mainLoopState();
  MutexLock lock(s.mutex);
  return s.id;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == mainThreadId(); }

void RunLoop::resetMainForTesting() {
  std::shared_ptr<RunLoop> old;
  {
    auto& s = mainLoopState();
    MutexLock lock(s.mutex);
    // The old loop is closed after the state's lock is released: closing invalidates its timers
    // and destroys its queued tasks.
    old = std::move(s.loop);
    s.loop = std::make_shared<RunLoop>(Tag{});
    s.id = std::this_thread::get_id();
  }
  if (old) old->close();
}

void RunLoop::closeMainForExit() { main()->close(); }

void RunLoop::bindToCurrentThread(std::shared_ptr<RunLoop> loop) { tlsLoop = std::move(loop); }

void RunLoop::close() {
  std::deque<Task> tasks;
  std::vector<TimerEntry> timers;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    // Tasks and timers are swapped out so they are destroyed and invalidated after the lock is
    // released; invalidate calls removeTimer, which takes this lock.
    tasks.swap(tasks_);
    timers.swap(timers_);
    ports_.clear();
    changedLocked();
  }
  for (auto& e : timers) e.timer->invalidate();
  // The dropped tasks are destroyed here, outside the lock: a waiter that handed
  // one over learns that it will never run.
}

// ---------------------------------------------------------------- RunLoop: sources

void RunLoop::changedLocked() {
  // runInternal notes this counter before looking for work and sleeps only while it is unchanged,
  // so a change made between the look and the wait is not missed.
  ++changes_;
  Clock::current().notifyAll(cv_);
}

void RunLoop::perform(std::function<void()> fn) { perform(std::move(fn), {kCommonModes}); }

void RunLoop::perform(std::function<void()> fn, std::vector<std::string> modes) {
  const bool onMain = this == main().get();
  enqueue(Task{std::move(fn), std::move(modes),
               WorkToken(onMain ? "task{s} queued on main" : "task{s} queued on another thread's run loop")});
}

void RunLoop::performQuietly(std::function<void()> fn) { enqueue(Task{std::move(fn), {kCommonModes}, WorkToken()}); }

void RunLoop::enqueue(Task task) {
  MutexLock lock(mutex_);
  if (closed_) {
    // Unlocked first: destroying the task destroys its function, such as performAndWait's guard,
    // and releases its token.
    lock.unlock();
    task = Task{};  // dropped outside the lock: its token goes too
    return;
  }
  tasks_.push_back(std::move(task));
  changedLocked();
}

WorkToken RunLoop::timerToken(TimeTicks fireTime, bool repeats, const std::set<std::string>& modes) const {
  // No token for a repeating timer, a beat (performAfter passes it as repeats) or a loop other
  // than main, nor for one served only in custom modes or due after now plus kSettleHorizon.
  if (repeats || this != main().get()) return {};
  if (!modes.count(kDefaultMode) && !modes.count(kCommonModes)) return {};
  if (fireTime > Clock::current().deadlineAfter(kSettleHorizon)) return {};
  return WorkToken("delayed call{s} due on main");
}

bool RunLoop::performAndWait(std::function<void()> fn) {
  // The event is set when the task is destroyed: after it ran, or when a closing
  // loop drops it unrun.
  struct SetOnDestroy {
    explicit SetOnDestroy(std::shared_ptr<Event> e) : event(std::move(e)) {}
    ~SetOnDestroy() { event->set(); }
    std::shared_ptr<Event> event;
  };
  auto done = std::make_shared<Event>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // After the reset below, only the queued lambda holds the guard, so the event is set once that
  // lambda is destroyed, run or not.
  auto guard = std::make_shared<SetOnDestroy>(done);
  perform([fn = std::move(fn), guard, ran] {
    fn();
    // Tells a run from a drop: a closed loop destroys the task unrun, which sets the event with
    // ran still false.
    ran->store(true);
  });
  guard.reset();
  done->wait();
  return ran->load();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, std::string mode) {
  if (!timer || !timer->isValid()) return;
  auto self = shared_from_this();
  // Bound before taking this loop's mutex, since bindTo takes the timer's; a timer bound to
  // another live loop is ignored.
  if (!timer->bindTo(self, timerToken(timer->fireTime(), timer->repeats(), {mode}))) return;
  MutexLock lock(mutex_);
  if (closed_) return;
  for (auto& e : timers_) {
    if (e.timer == timer) {
      e.modes.insert(std::move(mode));
      changedLocked();
      return;
    }
  }
  // seq breaks ties between equal fire times in fireDueTimers, so timers due together fire in the
  // order they were added.
  timers_.push_back(TimerEntry{timer, {std::move(mode)}, nextSeq_++, false, nullptr, {}});
  changedLocked();
}

void RunLoop::performAfter(const void* target, std::string operation, std::function<void()> fn,
                           Duration delay, std::vector<std::string> modes) {
  auto timer = Timer::create(delay, false, [fn = std::move(fn)](Timer&) { fn(); });
  // A beat: this call comes from inside a keyed firing of the same target and operation on this
  // loop. tlsFiring sets all three fields together.
  const bool beat = tlsFiring.loop == this && tlsFiring.target == target && *tlsFiring.operation == operation;
  timer->bindTo(shared_from_this(), timerToken(timer->fireTime(), beat,
                                               std::set<std::string>(modes.begin(), modes.end())));
  MutexLock lock(mutex_);
  if (closed_) return;
  timers_.push_back(TimerEntry{timer, std::set<std::string>(modes.begin(), modes.end()),
                               nextSeq_++, true, target, std::move(operation)});
  changedLocked();
}

void RunLoop::cancelPerforms(const void* target, std::string_view operation) {
  std::vector<std::shared_ptr<Timer>> cancelled;
  {
    MutexLock lock(mutex_);
    auto matches = [&](const TimerEntry& e) {
      return e.keyed && e.target == target && e.operation == operation;
    };
    // Matches are erased under the lock and invalidated after it, because invalidate calls
    // removeTimer, which takes this lock.
    for (auto& e : timers_)
      if (matches(e)) cancelled.push_back(e.timer);
    std::erase_if(timers_, matches);
    if (!cancelled.empty()) changedLocked();
  }
  for (auto& t : cancelled) t->invalidate();
}

void RunLoop::cancelPerforms(const void* target) {
  std::vector<std::shared_ptr<Timer>> cancelled;
  {
    MutexLock lock(mutex_);
    // Only entries made by performAfter match; timers added with addTimer are never cancelled
    // here.
    auto matches = [&](const TimerEntry& e) { return e.keyed && e.target == target; };
    for (auto& e : timers_)
      if (matches(e)) cancelled.push_back(e.timer);
    std::erase_if(timers_, matches);
    if (!cancelled.empty()) changedLocked();
  }
  for (auto& t : cancelled) t->invalidate();
}

void RunLoop::removeTimer(const Timer* timer) {
  MutexLock lock(mutex_);
  auto n = std::erase_if(timers_, [&](const TimerEntry& e) { return e.timer.get() == timer; });
  if (n) changedLocked();
}

void RunLoop::addPort(std::string mode) {
  MutexLock lock(mutex_);
  // Ports are counted per mode: two adds in a mode need two removes before a run there may finish.
  ++ports_[std::move(mode)];
  changedLocked();
}

void RunLoop::removePort(std::string mode) {
  MutexLock lock(mutex_);
  auto it = ports_.find(mode);
  if (it == ports_.end()) return;
  if (--it->second <= 0) ports_.erase(it);
  changedLocked();
}

void RunLoop::addCommonMode(std::string mode) {
  MutexLock lock(mutex_);
  commonModes_.insert(std::move(mode));
  changedLocked();
}

void RunLoop::stop() {
  MutexLock lock(mutex_);
  if (frames_.empty()) return;
  frames_.back()->stopped = true;
  changedLocked();
}

void RunLoop::wakeUp() {
  MutexLock lock(mutex_);
  changedLocked();
}

std::string RunLoop::currentMode() const {
  MutexLock lock(mutex_);
  return frames_.empty() ? std::string() : frames_.back()->mode;
}

bool RunLoop::isRunning() const {
  MutexLock lock(mutex_);
  return !frames_.empty();
}

size_t RunLoop::timerCount() const {
  MutexLock lock(mutex_);
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(),
                                           [](const TimerEntry& e) { return e.timer->isValid(); }));
}

size_t RunLoop::pendingTaskCount() const {
  MutexLock lock(mutex_);
  return tasks_.size();
}

bool RunLoop::hasWorkDueWithin(Duration within, std::string_view mode) const {
  // The horizon is taken before locking, and ports do not count. E.g. within zero answers true for
  // a queued task or a timer already due.
  const TimeTicks horizon = Clock::current().deadlineAfter(within);
  MutexLock lock(mutex_);
  for (const auto& t : tasks_)
    if (servesLocked(t.modes, mode)) return true;
  return nextTimerLocked(mode) <= horizon;
}

TimeTicks RunLoop::nextFireTime(std::string_view mode) const {
  MutexLock lock(mutex_);
  return nextTimerLocked(mode);
}

bool RunLoop::waitForWork(std::chrono::steady_clock::duration bound, size_t count,
                          std::string_view mode) {
  MutexLock lock(mutex_);
  auto ready = [&] {
    mutex_.assertHeld();
    size_t tasks = 0;
    for (const auto& t : tasks_)
      if (servesLocked(t.modes, mode)) ++tasks;
    // Counts only tasks the mode serves, so a task queued for another mode does not end the wait.
    return tasks >= count || nextTimerLocked(mode) <= Clock::current().ticks();
  };
  // Every change to the loop notifies cv_; a closed loop gets no more work.
  Mutex::WaitLock relock(mutex_);
  // Waits on cv_ in real time, unlike runInternal, which waits through the clock; the predicate
  // also ends the wait on a closed loop.
  cv_.wait_for(relock, bound, [&] {
    mutex_.assertHeld();
    return closed_ || ready();
  });
  return ready();
}

// ---------------------------------------------------------------- RunLoop: running

bool RunLoop::servesLocked(const std::set<std::string>& modes, std::string_view mode) const {
  // E.g. commonModes_ starts as {default}: a task in {kCommonModes} is served in default, and in
  // "sheet" only after addCommonMode("sheet"); a task in {"sheet"} is never served in default.
  for (const auto& m : modes) {
    if (m == mode) return true;
    if (m == kCommonModes && commonModes_.count(std::string(mode))) return true;
  }
  return false;
}

bool RunLoop::servesLocked(const std::vector<std::string>& modes, std::string_view mode) const {
  return servesLocked(std::set<std::string>(modes.begin(), modes.end()), mode);
}

// Decides whether a run continues: any port, valid timer or queued task the mode serves keeps it
// alive, whether or not anything is due.
bool RunLoop::hasWorkLocked(std::string_view mode) const {
  for (const auto& [m, count] : ports_)
    if (count > 0 && servesLocked(std::set<std::string>{m}, mode)) return true;
  for (const auto& e : timers_)
    if (e.timer->isValid() && servesLocked(e.modes, mode)) return true;
  for (const auto& t : tasks_)
    if (servesLocked(t.modes, mode)) return true;
  return false;
}

TimeTicks RunLoop::nextTimerLocked(std::string_view mode) const {
  TimeTicks next = kNoDeadline;
  for (const auto& e : timers_) {
    // A timer whose callback is running is skipped, so a nested run inside that callback does not
    // wake at once for its passed fire time.
    if (!e.timer->isValid() || e.timer->firing_.load() || !servesLocked(e.modes, mode)) continue;
    next = std::min(next, e.timer->fireTime());
  }
  return next;
}

void RunLoop::fireDueTimers(std::string_view mode) {
  const TimeTicks now = Clock::current().ticks();
  struct Due {
    std::shared_ptr<Timer> timer;
    TimeTicks date;
    uint64_t seq;
    bool keyed;
    const void* target;
    std::string operation;
  };
  std::vector<Due> due;
  {
    // Due timers are copied out under the lock and fired with it released, so callbacks may add,
    // cancel or invalidate timers on this loop.
    MutexLock lock(mutex_);
    for (const auto& e : timers_) {
      if (!e.timer->isValid() || e.timer->firing_.load() || !servesLocked(e.modes, mode)) continue;
      TimeTicks d = e.timer->fireTime();
      if (d <= now) due.push_back(Due{e.timer, d, e.seq, e.keyed, e.target, e.operation});
    }
  }
  // E.g. timers due at 5 (seq 2), 3 (seq 7) and 5 (seq 1) fire in the order seq 7, 1, 2.
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.date < b.date || (a.date == b.date && a.seq < b.seq);
  });
  for (auto& d : due) {
    Timer& t = *d.timer;
    auto cb = t.callback();
    // Checked again per timer: an earlier callback may have invalidated it, and firing_ already
    // set means a nested run is firing it.
    if (!t.isValid() || !cb || t.firing_.exchange(true)) continue;
    if (t.repeats()) t.scheduleNextAfter(now);
    const FiringKey outer = tlsFiring;
    if (d.keyed) tlsFiring = FiringKey{this, d.target, &d.operation};
    (*cb)(t);
    tlsFiring = outer;
    t.firing_.store(false);
    if (!t.repeats()) t.invalidate();
  }
}

bool RunLoop::runTasks(std::string_view mode, Frame& frame) {
  std::deque<Task> batch;
  {
    MutexLock lock(mutex_);
    // Takes every task the mode serves in one batch; tasks queued while the batch runs, including
    // by its own tasks, wait for the next pass.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (servesLocked(it->modes, mode)) {
        batch.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool ran = false;
  while (!batch.empty()) {
    {
      MutexLock lock(mutex_);
      if (frame.stopped) {
        // Whatever the stopped run did not reach stays first in line.
        while (!batch.empty()) {
          // Pushed to the front from the back, so the remaining tasks keep their order ahead of
          // newer ones.
          tasks_.push_front(std::move(batch.back()));
          batch.pop_back();
        }
        break;
      }
    }
    auto fn = std::move(batch.front().fn);
    WorkToken token = std::move(batch.front().token);
    batch.pop_front();
    if (fn) fn();
    // What the task held goes before its token: whatever it handed on has
    // taken a token of its own by now.
    fn = nullptr;
    token.release();
    ran = true;
  }
  return ran;
}

RunLoop::RunResult RunLoop::runInternal(std::string_view mode, TimeTicks deadline,
                                        bool returnAfterSource) {
  auto keep = shared_from_this();
  Frame frame{std::string(mode)};
  {
    MutexLock lock(mutex_);
    // The frame's address lets stop() and currentMode() reach the innermost run; nested runs push
    // their own.
    frames_.push_back(&frame);
  }
  RunResult result;
  for (;;) {
    // Noted before looking for work: anything that arrives during this pass
    // makes the wait below return at once.
    uint64_t seen;
    {
      MutexLock lock(mutex_);
      seen = changes_;
      if (frame.stopped) {
        result = RunResult::Stopped;
        break;
      }
      if (!hasWorkLocked(mode)) {
        result = RunResult::Finished;
        break;
      }
    }
    fireDueTimers(mode);
    bool ran = runTasks(mode, frame);
    // Firing timers alone does not count as handling a source; only a task run makes runOnce
    // return HandledSource.
    if (ran && returnAfterSource) {
      MutexLock lock(mutex_);
      result = frame.stopped ? RunResult::Stopped : RunResult::HandledSource;
      break;
    }
    if (ran) continue;
    auto clock = Clock::currentShared();
    if (clock->ticks() >= deadline) {
      result = RunResult::TimedOut;
      break;
    }
    MutexLock lock(mutex_);
    // Sleeps until the deadline or the mode's next timer, whichever is first; kNoDeadline for both
    // means until a change or a stop.
    TimeTicks wakeAt = std::min(deadline, nextTimerLocked(mode));
    clock->waitUntil(mutex_, cv_, wakeAt, [&] {
      mutex_.assertHeld();
      return changes_ != seen || frame.stopped;
    });
  }
  MutexLock lock(mutex_);
  frames_.erase(std::find(frames_.begin(), frames_.end(), &frame));
  return result;
}

void RunLoop::run() { runInternal(kDefaultMode, kNoDeadline, false); }

RunLoop::RunResult RunLoop::runUntil(TimeTicks deadline, std::string_view mode) {
  return runInternal(mode, deadline, false);
}

RunLoop::RunResult RunLoop::runOnce(std::string_view mode, TimeTicks deadline) {
  return runInternal(mode, deadline, true);
}

}  // namespace platform
