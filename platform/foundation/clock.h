#pragma once
// The one clock. Every timer, delayed call, time-out and timed wait in the system
// asks Clock::current() for the time and waits through it, so tests can swap in a
// ManualClock and advance time by hand.
//
// Blocking waits go through Clock::waitUntil() on a std::condition_variable_any,
// and wakers should use Clock::notifyAll() rather than notifying the variable
// directly: a ManualClock then knows which threads it has set running and waits
// for them to settle before it moves time on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock now.
  virtual Date now() const = 0;

  // The process clock: a SystemClock unless a test installed another.
  static Clock& current();
  // The same clock, shared: hold it for the length of a wait so that a test
  // swapping clocks cannot pull it away from under a waiting thread.
  static std::shared_ptr<Clock> currentShared();
  static void setCurrent(std::shared_ptr<Clock> clock);  // nullptr restores the system clock

  // A date that means "no deadline" (year 4001).
  static constexpr Date distantFuture() { return Date{64092211200.0}; }
  // now() moved on by the given number of seconds.
  Date dateAfter(double seconds) const { return Date{now().secondsSince1970 + seconds}; }

  // Blocks until pred() holds or this clock reaches the deadline. `lock` holds
  // the mutex guarding pred's state on entry and on return. Answers pred() as
  // last evaluated: false means the deadline passed first.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                         Date deadline, const std::function<bool()>& pred) = 0;
  // Without a deadline.
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
            const std::function<bool()>& pred) {
    return waitUntil(lock, cv, distantFuture(), pred);
  }
  // Wakes every thread waiting on cv through this clock.
  virtual void notifyAll(std::condition_variable_any& cv) { cv.notify_all(); }

  // Threads the platform starts report their birth, so that a ManualClock
  // advance also waits for a thread that has been started and has not reached
  // its first wait yet: the starting side calls threadStarting() before it
  // launches the thread, the new thread calls threadStarted() first thing.
  virtual void threadStarting() {}
  virtual void threadStarted() {}

  // Puts the calling thread to sleep until this clock reaches the date.
  void sleepUntil(Date deadline);
  void sleepFor(double seconds) { sleepUntil(dateAfter(seconds)); }
};

// Real time: the date from the system clock, waits measured on the steady clock.
class SystemClock final : public Clock {
 public:
  Date now() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Date deadline,
                 const std::function<bool()>& pred) override;
};

// Time that moves only when a test says so.
//
// advance()/advanceTo() step through every deadline registered with this clock in
// due order: timed waits and sleeps of any thread, which includes every run loop
// that is running and waiting for its next timer or delayed call. At each step the
// clock sets now() to that deadline, wakes the threads whose time has come and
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
// A thread that, once woken, blocks on something other than this clock (a plain
// mutex, a future, a socket) never reports that it has settled; the clock then
// moves on after kSettleBound of real time so that a test cannot hang. Such a
// case is a fault of the test or of the code under test, and the clock says so on
// stderr.
//
// A run loop that nobody is running (the main loop of a test, pumped by hand)
// registers no deadline; it just sees a later now() when it is next run.
//
// Own a ManualClock through std::shared_ptr (setCurrent needs one anyway).
// Advances are serialised; a thread woken by an advance must not advance itself.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  static constexpr Date kDefaultStart{1767225600.0};  // 2026-01-01T00:00:00Z
  static constexpr double kSettleBoundSeconds = 5.0;

  explicit ManualClock(Date start = kDefaultStart);
  ~ManualClock() override;

  Date now() const override { return Date{now_.load()}; }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Date deadline,
                 const std::function<bool()>& pred) override;
  void notifyAll(std::condition_variable_any& cv) override;
  void threadStarting() override;
  void threadStarted() override;

  void advance(double seconds);
  void advanceTo(Date date);

  // Number of threads blocked in a wait of this clock right now (for tests of
  // the machinery itself: "is the worker waiting yet?").
  size_t waitingCount() const;
  // Blocks the caller in real time until at least `count` threads wait on this
  // clock, or until `bound` has passed (answers false then).
  bool waitForWaiting(size_t count, std::chrono::steady_clock::duration bound) const;
  // The earliest registered deadline, or distantFuture() when none.
  Date nextDeadline() const;

  struct Participant;  // per-thread record, see clock.cpp

 private:
  struct WaitRecord {
    Date deadline;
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

  std::atomic<double> now_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  mutable std::condition_variable waitsAdded_;
  std::vector<WaitRecord*> waits_;
  std::unordered_set<Participant*> busy_;
  int starting_ = 0;  // threads launched that have not run yet
  std::mutex advanceMutex_;
};

}  // namespace platform
