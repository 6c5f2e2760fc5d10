#include "platform/foundation/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/foundation/mutex.h"

namespace platform {

Duration fromSeconds(double seconds) {
  if (std::isnan(seconds)) return Duration::zero();
  const double ns = std::round(seconds * 1e9);
  // The bounds as doubles round up to 2^63, one past the largest count.
  if (ns >= static_cast<double>(Duration::max().count())) return Duration::max();
  if (ns <= static_cast<double>(Duration::min().count())) return Duration::min();
  return Duration(static_cast<Duration::rep>(ns));
}

namespace {

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  // Clocks that were current once. A thread may still be waiting on one after
  // a test swapped it out, so they stay alive until the process ends.
  std::vector<std::shared_ptr<Clock>> retired;
};

ClockSlot& slot() {
  static ClockSlot* s = new ClockSlot;  // never destroyed: threads may outlive static destruction
  return *s;
}

}  // namespace

Clock& Clock::current() { return *currentShared(); }

std::shared_ptr<Clock> Clock::currentShared() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.retired.push_back(s.clock);
  s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

void Clock::sleepUntil(TimeTicks deadline) {
  Mutex m;
  std::condition_variable_any cv;
  MutexLock lock(m);
  waitUntil(m, cv, deadline, [] { return false; });
}

// ---------------------------------------------------------------- SystemClock

TimeTicks SystemClock::ticks() const {
  using namespace std::chrono;
  return TimeTicks(duration_cast<Duration>(steady_clock::now().time_since_epoch()));
}

Date SystemClock::now() const {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  return Date{duration_cast<duration<double>>(since).count()};
}

bool SystemClock::waitUntil(Mutex& mutex, std::condition_variable_any& cv,
                            TimeTicks deadline, const std::function<bool()>& pred) {
  Mutex::WaitLock lock(mutex);
  if (deadline == kNoDeadline) {
    cv.wait(lock, pred);
    return true;
  }
  // Ticks are the steady clock's own time points, so a date set on the system
  // cannot stretch or cut the wait.
  using namespace std::chrono;
  steady_clock::time_point until(duration_cast<steady_clock::duration>(deadline.time_since_epoch()));
  return cv.wait_until(lock, until, pred);
}

// ---------------------------------------------------------------- ManualClock

// One per thread that ever waited on a ManualClock. Once the clock (a deadline)
// or a notifyAll has set the thread running it is "busy" on that clock, until it
// blocks in a wait again or ends; advances wait for busy threads to settle.
struct ManualClock::Participant {
  std::weak_ptr<ManualClock> busyOn;
  ~Participant() {
    if (auto clock = busyOn.lock()) clock->participantEnded(this);
  }
};

namespace {
ManualClock::Participant& participant() {
  thread_local ManualClock::Participant p;
  return p;
}

// Locks the caller's mutex and the clock's together, so that a waiter checks its
// deadline and blocks as one step against an advance that moves now() and
// notifies while holding the clock's mutex.
struct BothLocks {
  Mutex::WaitLock callers;
  std::mutex& clocks;
  void lock() {
    callers.lock();
    clocks.lock();
  }
  void unlock() {
    clocks.unlock();
    callers.unlock();
  }
};
}  // namespace

ManualClock::ManualClock(Date start, TimeTicks startTicks)
    : ticks_(startTicks.time_since_epoch().count()), wallBase_(start), wallBaseTicks_(startTicks) {}

ManualClock::~ManualClock() = default;

Date ManualClock::now() const {
  std::lock_guard lk(wallMutex_);
  return Date{wallBase_.secondsSince1970 + toSeconds(ticks() - wallBaseTicks_)};
}

bool ManualClock::waitUntil(Mutex& mutex, std::condition_variable_any& cv,
                            TimeTicks deadline, const std::function<bool()>& pred) {
  Participant* me = &participant();
  WaitRecord record{deadline, &cv, me, false};
  if (auto other = me->busyOn.lock(); other && other.get() != this) other->participantEnded(me);
  {
    // Not idle yet: a wait that returns at once leaves the thread running.
    std::lock_guard lk(mutex_);
    waits_.push_back(&record);
    waitsAdded_.notify_all();
  }
  bool result;
  for (;;) {
    if (pred()) {
      result = true;
      break;
    }
    BothLocks both{Mutex::WaitLock(mutex), mutex_};
    mutex_.lock();
    if (ticks() >= deadline) {
      mutex_.unlock();
      result = false;
      break;
    }
    markIdleLocked(me);  // blocked again, whatever woke it last
    cv.wait(both);
    mutex_.unlock();
  }
  std::lock_guard lk(mutex_);
  waits_.erase(std::find(waits_.begin(), waits_.end(), &record));
  return result;
}

void ManualClock::notifyAll(std::condition_variable_any& cv) {
  std::lock_guard lk(mutex_);
  // The woken threads are running now; an advance waits for them to settle
  // before it moves time, so work handed from thread to thread is done in step.
  for (auto* w : waits_)
    if (w->cv == &cv) markBusyLocked(w->who);
  cv.notify_all();
}

void ManualClock::threadStarting() {
  std::lock_guard lk(mutex_);
  ++starting_;
}

void ManualClock::threadStarted() {
  std::lock_guard lk(mutex_);
  if (starting_ > 0) --starting_;
  markBusyLocked(&participant());
  settled_.notify_all();
}

void ManualClock::threadWaitsOutside() {
  std::lock_guard lk(mutex_);
  markIdleLocked(&participant());
}

void ManualClock::markBusyLocked(Participant* p) {
  // p is a thread blocked in a wait of this clock, so it is alive.
  if (busy_.insert(p).second) p->busyOn = weak_from_this();
}

void ManualClock::markIdleLocked(Participant* p) {
  // p is the calling thread or one that is ending; a stale busyOn is harmless.
  if (busy_.erase(p) != 0) settled_.notify_all();
}

void ManualClock::participantEnded(Participant* p) {
  std::lock_guard lk(mutex_);
  markIdleLocked(p);
}

void ManualClock::wakeDueLocked() {
  const TimeTicks now = ticks();
  for (auto* w : waits_) {
    if (!w->woken && w->deadline <= now) {
      w->woken = true;
      markBusyLocked(w->who);
      w->cv->notify_all();
    }
  }
}

void ManualClock::settleLocked(std::unique_lock<std::mutex>& lk) {
  using namespace std::chrono;
  auto bound = duration<double>(kSettleBoundSeconds);
  if (!settled_.wait_for(lk, bound, [this] { return busy_.empty() && starting_ == 0; })) {
    std::fprintf(stderr,
                 "ManualClock: %zu woken thread(s) did not settle within %.0f s of real time; "
                 "moving on\n",
                 busy_.size() + static_cast<size_t>(starting_), kSettleBoundSeconds);
    busy_.clear();
    starting_ = 0;
  }
}

void ManualClock::advance(Duration d) { advanceTo(platform::deadlineAfter(ticks(), std::max(d, Duration::zero()))); }

void ManualClock::advanceTo(TimeTicks to) {
  std::lock_guard serial(advanceMutex_);
  std::unique_lock lk(mutex_);
  // The advancing thread itself is not waited for.
  markIdleLocked(&participant());
  settleLocked(lk);
  for (;;) {
    TimeTicks next = to;
    bool any = false;
    for (auto* w : waits_) {
      if (!w->woken && w->deadline > ticks() && w->deadline <= next) {
        next = w->deadline;
        any = true;
      }
    }
    if (next > ticks()) ticks_.store(next.time_since_epoch().count());
    wakeDueLocked();
    settleLocked(lk);
    if (!any) break;
  }
}

void ManualClock::stepWallClock(double seconds) { setWallClock(Date{now().secondsSince1970 + seconds}); }

void ManualClock::setWallClock(Date date) {
  std::lock_guard lk(wallMutex_);
  wallBase_ = date;
  wallBaseTicks_ = ticks();
}

size_t ManualClock::waitingCount() const {
  std::lock_guard lk(mutex_);
  return waits_.size();
}

bool ManualClock::waitForWaiting(size_t count, std::chrono::steady_clock::duration bound) const {
  std::unique_lock lk(mutex_);
  return waitsAdded_.wait_for(lk, bound, [&] { return waits_.size() >= count; });
}

TimeTicks ManualClock::nextDeadline() const {
  std::lock_guard lk(mutex_);
  TimeTicks best = kNoDeadline;
  for (auto* w : waits_)
    if (!w->woken && w->deadline < best) best = w->deadline;
  return best;
}

}  // namespace platform
