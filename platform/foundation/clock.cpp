#include "platform/foundation/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace platform {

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

void Clock::sleepUntil(Date deadline) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  waitUntil(lock, cv, deadline, [] { return false; });
}

// ---------------------------------------------------------------- SystemClock

Date SystemClock::now() const {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  return Date{duration_cast<duration<double>>(since).count()};
}

bool SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            Date deadline, const std::function<bool()>& pred) {
  if (deadline >= distantFuture()) {
    cv.wait(lock, pred);
    return true;
  }
  // Measure the wait on the steady clock so a wall-clock jump cannot stretch it.
  using namespace std::chrono;
  double left = deadline.secondsSince1970 - now().secondsSince1970;
  auto until = steady_clock::now() + duration_cast<steady_clock::duration>(
                                         duration<double>(std::max(0.0, left)));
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
  std::unique_lock<std::mutex>& callers;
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

ManualClock::ManualClock(Date start) : now_(start.secondsSince1970) {}

ManualClock::~ManualClock() = default;

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            Date deadline, const std::function<bool()>& pred) {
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
    BothLocks both{lock, mutex_};
    mutex_.lock();
    if (now_.load() >= deadline.secondsSince1970) {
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
  double now = now_.load();
  for (auto* w : waits_) {
    if (!w->woken && w->deadline.secondsSince1970 <= now) {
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

void ManualClock::advance(double seconds) { advanceTo(Date{now_.load() + seconds}); }

void ManualClock::advanceTo(Date date) {
  std::lock_guard serial(advanceMutex_);
  std::unique_lock lk(mutex_);
  // The advancing thread itself is not waited for.
  markIdleLocked(&participant());
  settleLocked(lk);
  for (;;) {
    double next = date.secondsSince1970;
    bool any = false;
    for (auto* w : waits_) {
      double d = w->deadline.secondsSince1970;
      if (!w->woken && d > now_.load() && d <= next) {
        next = d;
        any = true;
      }
    }
    if (next > now_.load()) now_.store(next);
    wakeDueLocked();
    settleLocked(lk);
    if (!any) break;
  }
}

size_t ManualClock::waitingCount() const {
  std::lock_guard lk(mutex_);
  return waits_.size();
}

bool ManualClock::waitForWaiting(size_t count, std::chrono::steady_clock::duration bound) const {
  std::unique_lock lk(mutex_);
  return waitsAdded_.wait_for(lk, bound, [&] { return waits_.size() >= count; });
}

Date ManualClock::nextDeadline() const {
  std::lock_guard lk(mutex_);
  Date best = distantFuture();
  for (auto* w : waits_)
    if (!w->woken && w->deadline < best) best = w->deadline;
  return best;
}

}  // namespace platform
