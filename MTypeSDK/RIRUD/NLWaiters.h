#pragma once
// Waiters: block the calling thread in its run loop until another party (or a
// time-out) releases it. While a thread waits, its run loop keeps serving the
// waiter's mode, so work delivered to that thread still runs.
//
// A release is never lost: one that comes before the wait ends that wait at
// once. A wait consumes the release that ended it, so a waiter may serve one
// wait after another. Waits go through the platform clock (a ManualClock
// decides when a time-out is reached) and block, never spin.

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"

class NLWaiter {
 public:
  virtual ~NLWaiter() = default;
  virtual void wait() = 0;
  virtual void invoke() = 0;
  virtual bool isWaiting() const = 0;
  virtual void setIsWaiting(bool waiting) = 0;
};

class NLTimeoutWaiter : public NLWaiter {
 public:
  // Seconds; the waiter releases itself when they have passed.
  virtual void wait(double seconds) = 0;
  using NLWaiter::wait;
};

// The shared machinery: waits by running the calling thread's run loop in one
// mode until released or until a deadline.
class NLRunLoopWaitBase {
 public:
  explicit NLRunLoopWaitBase(std::string mode) : mode_(std::move(mode)) {}
  // True when released, false when the deadline passed first.
  bool waitInRunLoop(platform::TimeTicks deadline) EXCLUDES(mutex_);
  void release() EXCLUDES(mutex_);
  bool waiting() const { return isWaiting_.load(); }
  void setWaiting(bool w) { isWaiting_.store(w); }
  const std::string& mode() const { return mode_; }

 private:
  const std::string mode_;
  // Never held while the run loop runs.
  platform::Mutex mutex_;
  bool busy_ GUARDED_BY(mutex_) = false;  // a thread is waiting (one at a time)
  bool released_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::RunLoop> loop_ GUARDED_BY(mutex_);
  std::atomic<bool> isWaiting_{false};
};

// Waits without a time-out.
class NLWaiterObject : public NLWaiter {
 public:
  void wait() override;
  void invoke() override;
  bool isWaiting() const override { return base_.waiting(); }
  void setIsWaiting(bool waiting) override { base_.setWaiting(waiting); }

 private:
  NLRunLoopWaitBase base_{platform::kDefaultMode};
};

// Waits in the default mode, optionally with a time-out.
class NLRunLoopWaiter : public NLTimeoutWaiter {
 public:
  void wait() override;
  void wait(double seconds) override;
  void invoke() override;
  bool isWaiting() const override { return base_.waiting(); }
  void setIsWaiting(bool waiting) override { base_.setWaiting(waiting); }

 private:
  NLRunLoopWaitBase base_{platform::kDefaultMode};
};

// Waits in its own mode "NLOperationWaiterRunLoopMode": only that mode's work
// runs on the thread meanwhile. The time-out is timeoutSeconds (0 or less:
// none). A release also cancels the waiter, as an operation is cancelled.
class NLOperationWaiter : public NLTimeoutWaiter {
 public:
  static constexpr const char* kRunLoopMode = "NLOperationWaiterRunLoopMode";
  void wait() override;
  void wait(double seconds) override;
  void invoke() override;
  bool isWaiting() const override { return base_.waiting(); }
  void setIsWaiting(bool waiting) override { base_.setWaiting(waiting); }
  double timeoutSeconds() const { return timeoutSeconds_.load(); }
  void setTimeoutSeconds(double s) { timeoutSeconds_.store(s); }
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  NLRunLoopWaitBase base_{kRunLoopMode};
  std::atomic<double> timeoutSeconds_{0};
  std::atomic<bool> cancelled_{false};
};
