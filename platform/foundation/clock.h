#pragma once
// The one clock. Every timer, delayed call, time-out and timed wait in the system
// asks Clock::current() for the time and waits through it, so tests can swap in a
// ManualClock and advance time by hand.
//
// The clock answers two different questions. ticks() is monotonic time: it only
// ever moves forward, at the pace of real time, whatever happens to the date on
// the system. Every deadline, time-out, timer and measured interval uses it, so
// a date set back an hour (by NTP, or by a person) moves no timer. now() is the
// wall-clock date, for calendar uses only: dates shown, stored or sent.
//
// Blocking waits go through Clock::waitUntil() on a std::condition_variable_any
// with the platform::Mutex that guards what the waiter waits for: the waits keep
// the mutex's holder record, so assertHeld() checks inside the predicate and
// after the wait. Code outside the foundation awaits on the mutex instead
// (Mutex::await and its kin, which wait through here). Wakers use
// Clock::notifyAll() (or notifyOne()) rather than notifying the variable directly: a ManualClock
// then knows which threads it has set running and waits for them to settle
// before it moves time on.
//
// The clock's own bookkeeping locks with plain standard mutexes and condition
// variables, and may: platform::Mutex's waits run through the clock (mutex.h
// includes this header), so the clock cannot lock through it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class Mutex;

// A span of time. std::chrono::seconds, milliseconds and the like convert to it
// as they are; a count of seconds held in a double goes through fromSeconds().
using Duration = std::chrono::nanoseconds;

// The timeline of monotonic time points. Its zero is arbitrary (the system's
// boot, a test's choice): only differences between its points mean anything,
// and no point of it is ever a date.
struct MonotonicTimeline {
  using duration = Duration;
  using rep = Duration::rep;
  using period = Duration::period;
  using time_point = std::chrono::time_point<MonotonicTimeline, Duration>;
  static constexpr bool is_steady = true;
};

// A point in monotonic time.
using TimeTicks = MonotonicTimeline::time_point;

// The deadline that never comes: a wait until it lasts until its predicate holds.
inline constexpr TimeTicks kNoDeadline = TimeTicks::max();

// Seconds as a Duration, rounded to the nearest nanosecond. Saturates at the
// ends of the range (an infinite time-out becomes the longest Duration); NaN
// counts as no time at all.
Duration fromSeconds(double seconds);
// The Duration in seconds.
constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// `from` moved on by `d`, saturating instead of wrapping: a deadline too far
// off to hold is kNoDeadline, and kNoDeadline stays where it is.
constexpr TimeTicks deadlineAfter(TimeTicks from, Duration d) {
  if (from == kNoDeadline) return kNoDeadline;
  const auto at = from.time_since_epoch().count();
  const auto by = d.count();
  constexpr auto hi = TimeTicks::max().time_since_epoch().count();
  constexpr auto lo = TimeTicks::min().time_since_epoch().count();
  if (by > 0 && at > hi - by) return kNoDeadline;
  if (by < 0 && at < lo - by) return TimeTicks::min();
  return TimeTicks(Duration(at + by));
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic now: what every deadline, time-out and timer is measured on.
  virtual TimeTicks ticks() const = 0;
  // Wall-clock now, for calendar uses only (dates shown, stored, sent).
  virtual Date now() const = 0;

  // The process clock: a SystemClock unless a test installed another.
  static Clock& current();
  // The same clock, shared: hold it for the length of a wait so that a test
  // swapping clocks cannot pull it away from under a waiting thread.
  static std::shared_ptr<Clock> currentShared();
  static void setCurrent(std::shared_ptr<Clock> clock);  // nullptr restores the system clock

  // ticks() moved on by d (saturating).
  TimeTicks deadlineAfter(Duration d) const { return platform::deadlineAfter(ticks(), d); }

  // Blocks until pred() holds or this clock's ticks reach the deadline. The
  // caller holds `mutex`, which guards pred's state, on entry and on return;
  // pred() runs with it held. Answers pred() as last evaluated: false means the
  // deadline passed first.
  virtual bool waitUntil(Mutex& mutex, std::condition_variable_any& cv, TimeTicks deadline,
                         const std::function<bool()>& pred) = 0;
  // Without a deadline.
  bool wait(Mutex& mutex, std::condition_variable_any& cv, const std::function<bool()>& pred) {
    return waitUntil(mutex, cv, kNoDeadline, pred);
  }
  // Wakes every thread waiting on cv through this clock.
  virtual void notifyAll(std::condition_variable_any& cv) { cv.notify_all(); }
  // Wakes one of them, for work that any one waiter can take: the others sleep
  // on. A waiter must therefore take what it was woken for, or pass it on.
  virtual void notifyOne(std::condition_variable_any& cv) { cv.notify_one(); }

  // Threads the platform starts report their birth, so that a ManualClock
  // advance also waits for a thread that has been started and has not reached
  // its first wait yet: the starting side calls threadStarting() before it
  // launches the thread, the new thread calls threadStarted() first thing.
  virtual void threadStarting() {}
  virtual void threadStarted() {}
  // The calling thread goes to block on something that is not time (a
  // socket, real-time I/O) and is not woken through this clock: an advance
  // need not wait for it until it next waits on the clock.
  virtual void threadWaitsOutside() {}

  // Puts the calling thread to sleep until this clock's ticks reach the deadline.
  void sleepUntil(TimeTicks deadline);
  void sleepFor(Duration d) { sleepUntil(deadlineAfter(d)); }
};

// Real time: ticks from std::chrono::steady_clock, the date from the system clock.
class SystemClock final : public Clock {
 public:
  TimeTicks ticks() const override;
  Date now() const override;
  bool waitUntil(Mutex& mutex, std::condition_variable_any& cv, TimeTicks deadline,
                 const std::function<bool()>& pred) override;
};

// Time that moves only when a test says so.
//
// advance()/advanceTo() step through every deadline registered with this clock in
// due order: timed waits and sleeps of any thread, which includes every run loop
// that is running and waiting for its next timer or delayed call. At each step the
// clock sets ticks() to that deadline, wakes the threads whose time has come and
// waits until they (and any thread they woke through Clock::notifyAll) are blocked
// again in a wait of this clock or have ended. Threads woken through
// Clock::notifyAll count as running in the same way, so work handed from thread
// to thread (a task performed on another run loop, a queued block, a signalled
// condition) is done before time moves on: work fired at t=5 s that schedules
// something at t=7 s, on its own or on another thread, sees it fire within the
// same advance. An advance also first waits for threads still running from
// earlier wake-ups, so a test that has just handed work to a worker can advance
// at once.
//
// An advance moves the wall-clock date by the same amount. stepWallClock() and
// setWallClock() move the date alone, as a person or NTP setting the system
// date would: no deadline moves and nothing wakes.
//
// A thread that, once woken, blocks on something other than this clock (a plain
// mutex, a future, a socket) never reports that it has settled; the clock then
// moves on after kSettleBound of real time so that a test cannot hang. Such a
// case is a fault of the test or of the code under test, and the clock says so on
// stderr. A thread that blocks on real-time I/O on purpose says so first
// (threadWaitsOutside).
//
// A run loop that nobody is running (the main loop of a test, pumped by hand)
// registers no deadline; it just sees later ticks when it is next run.
//
// Own a ManualClock through std::shared_ptr (setCurrent needs one anyway).
// Advances are serialised; a thread woken by an advance must not advance itself.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  static constexpr Date kDefaultStart{1767225600.0};  // 2026-01-01T00:00:00Z
  // Where ticks start: anything but zero, so that a tick count taken for a
  // date (or the other way round) shows in a test.
  static constexpr TimeTicks kDefaultStartTicks{std::chrono::hours(100)};
  static constexpr double kSettleBoundSeconds = 5.0;

  explicit ManualClock(Date start = kDefaultStart, TimeTicks startTicks = kDefaultStartTicks);
  ~ManualClock() override;

  TimeTicks ticks() const override { return TimeTicks(Duration(ticks_.load())); }
  Date now() const override;
  bool waitUntil(Mutex& mutex, std::condition_variable_any& cv, TimeTicks deadline,
                 const std::function<bool()>& pred) override;
  void notifyAll(std::condition_variable_any& cv) override;
  // Wakes them all: the clock cannot tell which one notify_one would set
  // running, and an advance must wait for each thread it set running. Those
  // that find nothing to do wait again, so nothing a test sees changes.
  void notifyOne(std::condition_variable_any& cv) override { notifyAll(cv); }
  void threadStarting() override;
  void threadStarted() override;
  void threadWaitsOutside() override;

  // Moves ticks and the date on together, firing what falls due on the way.
  void advance(Duration d);
  void advance(double seconds) { advance(fromSeconds(seconds)); }
  void advanceTo(TimeTicks to);  // never backwards

  // Move the wall-clock date alone, either way; no timer moves.
  void stepWallClock(double seconds);
  void setWallClock(Date date);

  // Number of threads blocked in a wait of this clock right now (for tests of
  // the machinery itself: "is the worker waiting yet?").
  size_t waitingCount() const;
  // Blocks the caller in real time until at least `count` threads wait on this
  // clock, or until `bound` has passed (answers false then).
  bool waitForWaiting(size_t count, std::chrono::steady_clock::duration bound) const;
  // The earliest registered deadline, or kNoDeadline when none.
  TimeTicks nextDeadline() const;

  struct Participant;  // per-thread record, see clock.cpp

 private:
  struct WaitRecord {
    TimeTicks deadline;
    std::condition_variable_any* cv;
    Participant* who;
    bool woken;
  };

  void markBusyLocked(Participant* p);
  void markIdleLocked(Participant* p);
  void wakeDueLocked();
  void settleLocked(std::unique_lock<std::mutex>& lk);
  friend struct Participant;
  void participantEnded(Participant* p);

  std::atomic<Duration::rep> ticks_;
  // The date is wallBase_ at wallBaseTicks_ and moves on with the ticks from there.
  mutable std::mutex wallMutex_;
  Date wallBase_;
  TimeTicks wallBaseTicks_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  mutable std::condition_variable waitsAdded_;
  std::vector<WaitRecord*> waits_;
  std::unordered_set<Participant*> busy_;
  int starting_ = 0;  // threads launched that have not run yet
  std::mutex advanceMutex_;
};

}  // namespace platform
