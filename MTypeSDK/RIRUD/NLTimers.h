#pragma once
// A timer that runs on a thread of its own: a repeating timer performs its
// action at once and then every interval (plus the action's own duration); a
// one-shot timer performs it once after the interval. Sleeps go through the
// platform clock, and invalidate() wakes a sleeping timer so its thread ends
// promptly. After invalidate() returns no new action starts, and one that was
// running on another thread has completed.
//
// Every timer thread is known process-wide until it has been joined, so that
// quitting can end them all (stopForExit) before the process destroys what
// their actions use.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

class NLTimer : public std::enable_shared_from_this<NLTimer> {
 public:
  using Action = std::function<void(const platform::Value& userInfo)>;

  // Made and already running.
  static std::shared_ptr<NLTimer> scheduledTimerWithTimeInterval(double interval, Action action,
                                                                 platform::Value userInfo, bool repeats);
  NLTimer(double interval, Action action, platform::Value userInfo, bool repeats);
  ~NLTimer();

  // Quitting: invalidates every timer (an action under way on another thread
  // completes first) and joins every timer thread; a firing afterwards
  // starts nothing.
  static void stopForExit();
  // Tests: as stopForExit, then timers may fire again.
  static void resetForTesting();

  // Starts the timer; a running one is ended first.
  void fire();
  void invalidate();
  bool isValid() const;
  double timeInterval() const { return timeInterval_; }
  bool isRepeat() const { return isRepeat_; }
  // The thread of the last firing; nullptr before the first.
  std::shared_ptr<platform::Thread> thread() const;

 private:
  void run(uint64_t generation) EXCLUDES(mutex_);
  bool sleepInterval(uint64_t generation) EXCLUDES(mutex_);
  // An action of this timer runs on another thread now.
  bool actionRunsElsewhereLocked() const REQUIRES(mutex_);

  const double timeInterval_;
  const bool isRepeat_;
  // The action runs without it, on copies.
  mutable platform::Mutex mutex_;
  platform::Value userInfo_ GUARDED_BY(mutex_);
  Action action_ GUARDED_BY(mutex_);
  bool isValid_ GUARDED_BY(mutex_) = false;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::vector<std::thread::id> actionThreads_ GUARDED_BY(mutex_);  // threads running the action now
  std::shared_ptr<platform::Thread> thread_ GUARDED_BY(mutex_);
};
