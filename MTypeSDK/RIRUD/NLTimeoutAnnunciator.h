#pragma once
// Timeout annunciators: a ticking scheduler keeping several named time-outs.
// Every base duration each registered time-out counts down by that duration;
// one that has run out calls its block, or tells the listener its name, and is
// then removed (one-shot) or reloaded (repeating). NLTimerAnnunciator ticks
// with a run-loop timer on the thread that starts it (whose run loop must
// run); NLThreadAnnunciator ticks on a thread of its own. Ticks come from the
// platform clock.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

inline constexpr const char* kNLTimeoutTypeBase = "com.ruverer.timeout.type.base";

class NLTimeout {
 public:
  using Callback = std::function<void()>;
  static std::shared_ptr<NLTimeout> init(double duration, Callback callback, bool isRepeat = false);

  const Callback& callback() const { return callback_; }
  void setCallback(Callback callback) { callback_ = std::move(callback); }
  bool isRepeat() const { return isRepeat_; }
  void setIsRepeat(bool repeat) { isRepeat_ = repeat; }
  double counter() const { return counter_; }
  void setCounter(double counter) { counter_ = counter; }
  double duration() const { return duration_; }
  // Also resets the counter.
  void setDuration(double duration) {
    duration_ = duration;
    counter_ = duration;
  }

 private:
  Callback callback_;
  bool isRepeat_ = false;
  double counter_ = 0;
  double duration_ = 0;
};

class NLAbstractTimeoutAnnunciator;

class NLTimeoutListener {
 public:
  virtual ~NLTimeoutListener() = default;
  virtual void onTimeout(NLAbstractTimeoutAnnunciator& annunciator, const std::string& type) {}
};

class NLRunnable {
 public:
  virtual ~NLRunnable() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const { return false; }
};

class NLAbstractTimeoutAnnunciator : public NLRunnable,
                                     public std::enable_shared_from_this<NLAbstractTimeoutAnnunciator> {
 public:
  // Registers the base time-out (repeating unless isOnce) and marks running.
  void start() override;
  // Forgets every time-out and marks stopped.
  void stop() override;
  bool isRunning() const override;
  // One tick. A block or listener that throws ends the tick there.
  void raiseTimeout();

  // Registers or replaces.
  void setType(const std::string& type, std::shared_ptr<NLTimeout> timeout);
  void setTimeoutType(const std::string& type, double duration, bool isRepeat);
  void disposeTimeoutType(const std::string& type);
  // In registration order.
  std::vector<std::pair<std::string, std::shared_ptr<NLTimeout>>> timeoutTypes() const;
  std::shared_ptr<NLTimeout> timeoutForType(const std::string& type) const;

  void setListener(std::weak_ptr<NLTimeoutListener> listener);
  double baseDuration() const;
  void setBaseDuration(double seconds);
  bool isOnce() const;
  void setIsOnce(bool once);

 protected:
  // Made and started: the subclass's start runs on the caller's thread.
  template <typename Sub>
  static std::shared_ptr<Sub> scheduled(double interval, std::weak_ptr<NLTimeoutListener> listener, bool repeats) {
    auto a = std::make_shared<Sub>();
    a->setBaseDuration(interval);
    a->setListener(std::move(listener));
    a->setIsOnce(!repeats);
    a->start();
    return a;
  }
  template <typename Sub>
  static std::shared_ptr<Sub> scheduled(double interval, bool repeats, NLTimeout::Callback callback) {
    auto a = scheduled<Sub>(interval, std::weak_ptr<NLTimeoutListener>(), repeats);
    a->setType(kNLTimeoutTypeBase, NLTimeout::init(interval, std::move(callback), repeats));
    return a;
  }
  // The subclass's timer body: a tick, and a stop when isOnce asked for one.
  std::shared_ptr<platform::Timer> makeTickTimer();

 private:
  void setTypeLocked(const std::string& type, std::shared_ptr<NLTimeout> timeout) REQUIRES(lock_);

  // Guards the fields below and the counters of the registered time-outs;
  // blocks and the listener run without it.
  mutable platform::Mutex lock_;
  bool isRunning_ GUARDED_BY(lock_) = false;
  bool isOnce_ GUARDED_BY(lock_) = false;
  double baseDuration_ GUARDED_BY(lock_) = 0;
  std::weak_ptr<NLTimeoutListener> listener_ GUARDED_BY(lock_);
  std::vector<std::pair<std::string, std::shared_ptr<NLTimeout>>> timeoutTypes_ GUARDED_BY(lock_);
};

class NLTimerAnnunciator : public NLAbstractTimeoutAnnunciator {
 public:
  static std::shared_ptr<NLTimerAnnunciator> scheduledAnnunciatorWithTimeInterval(
      double interval, std::weak_ptr<NLTimeoutListener> listener, bool repeats) {
    return scheduled<NLTimerAnnunciator>(interval, std::move(listener), repeats);
  }
  static std::shared_ptr<NLTimerAnnunciator> scheduledAnnunciatorWithTimeInterval(double interval, bool repeats,
                                                                                  NLTimeout::Callback callback) {
    return scheduled<NLTimerAnnunciator>(interval, repeats, std::move(callback));
  }
  ~NLTimerAnnunciator() override;
  // Schedules the tick on the calling thread's run loop.
  void start() override;
  void stop() override;
  void stopTimer();

 private:
  platform::Mutex timerLock_;
  std::shared_ptr<platform::Timer> scheduller_ GUARDED_BY(timerLock_);
};

class NLThreadAnnunciator : public NLAbstractTimeoutAnnunciator {
 public:
  static std::shared_ptr<NLThreadAnnunciator> scheduledAnnunciatorWithTimeInterval(
      double interval, std::weak_ptr<NLTimeoutListener> listener, bool repeats) {
    return scheduled<NLThreadAnnunciator>(interval, std::move(listener), repeats);
  }
  static std::shared_ptr<NLThreadAnnunciator> scheduledAnnunciatorWithTimeInterval(double interval, bool repeats,
                                                                                   NLTimeout::Callback callback) {
    return scheduled<NLThreadAnnunciator>(interval, repeats, std::move(callback));
  }
  ~NLThreadAnnunciator() override;
  // Starts a tick thread of its own (ending any previous one).
  void start() override;
  void stop() override;
  void stopTimer();
  void closeTimerThread();

 private:
  platform::Mutex timerLock_;  // the thread is joined without it
  std::shared_ptr<platform::Timer> scheduller_ GUARDED_BY(timerLock_);
  std::shared_ptr<platform::Thread> timerThread_ GUARDED_BY(timerLock_);
};
