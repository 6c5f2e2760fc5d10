#pragma once
// The timers of the audio-jack transport, which fire without any run loop.
//
// NLGCDTimer fires on a dispatch timer source (by default on the global
// queue): first after its interval, then every interval when it repeats; a
// one-shot timer is invalid once it has fired. Its action runs on the perform
// thread when one is set, else on the perform queue or the firing queue
// (queued for a repeating timer, in the firing for a one-shot one). A timer
// that fires keeps itself alive until it is invalidated or has fired once.
//
// NLThreadTimer runs on a worker thread of its own (the NLTimer machinery): a
// repeating timer acts at once and then every interval, a one-shot one after
// the interval. Both wait through the platform clock.

#include <atomic>
#include <functional>
#include <memory>

#include "MTypeSDK/RIRUD/NLTimers.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

class NLGCDTimer : public std::enable_shared_from_this<NLGCDTimer> {
 public:
  using Block = std::function<void()>;
  // The target-action form: the caller's callable holds its target weakly.
  using Action = std::function<void(NLGCDTimer& timer)>;

  static std::shared_ptr<NLGCDTimer> scheduledTimerWithTimeInterval(double interval, Action action,
                                                                   platform::Value userInfo, bool repeats);
  static std::shared_ptr<NLGCDTimer> scheduledTimerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                            double interval, Action action,
                                                            std::shared_ptr<platform::Thread> handler,
                                                            platform::Value userInfo, bool repeats);
  static std::shared_ptr<NLGCDTimer> timerWithTimeInterval(double interval, Action action, platform::Value userInfo,
                                                          bool repeats);
  static std::shared_ptr<NLGCDTimer> timerWithQueue(std::shared_ptr<platform::DispatchQueue> queue, double interval,
                                                   Action action, std::shared_ptr<platform::Thread> handler,
                                                   platform::Value userInfo, bool repeats);
  static std::shared_ptr<NLGCDTimer> timerWithQueue(std::shared_ptr<platform::DispatchQueue> queue, double interval,
                                                   bool repeats);
  static std::shared_ptr<NLGCDTimer> scheduledTimerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                            double interval, bool repeats, Block block);
  static std::shared_ptr<NLGCDTimer> scheduledTimerWithInterval(double interval, bool repeats, Block block);

  NLGCDTimer(std::shared_ptr<platform::DispatchQueue> queue, double interval, bool repeats);
  ~NLGCDTimer();

  // Starts the timer in target-action form.
  void fire();
  // Starts it with a block. A second firing of a running timer starts a
  // second source; the first keeps running until invalidate.
  void fireWithBlock(Block block);
  void invalidate();
  bool isValid() const { return isValid_.load(); }

  double timeInterval() const { return timeInterval_; }
  bool isRepeat() const { return isRepeat_; }
  void setAction(Action action);
  void setPerformQueue(std::shared_ptr<platform::DispatchQueue> queue);
  void setPerformThread(std::shared_ptr<platform::Thread> thread);
  platform::Value userInfo() const;
  void setUserInfo(platform::Value info);

 private:
  const double timeInterval_;
  const bool isRepeat_;
  std::atomic<bool> isValid_{false};
  mutable platform::Mutex mutex_;
  std::shared_ptr<platform::DispatchQueue> scheduledTimerQueue_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::DispatchQueue> performQueue_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Thread> performThread_ GUARDED_BY(mutex_);
  Action action_ GUARDED_BY(mutex_);
  platform::Value userInfo_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<platform::DispatchTimerSource>> sources_ GUARDED_BY(mutex_);
};

class NLThreadTimer : public std::enable_shared_from_this<NLThreadTimer> {
 public:
  using Action = std::function<void(NLThreadTimer& timer)>;

  static std::shared_ptr<NLThreadTimer> scheduledTimerWithTimeInterval(double interval, Action action,
                                                                      platform::Value userInfo, bool repeats);
  NLThreadTimer(double interval, Action action, platform::Value userInfo, bool repeats);
  ~NLThreadTimer();

  // Starts the timer; a running one is ended first.
  void fire();
  void invalidate();
  bool isValid() const;
  double timeInterval() const { return timeInterval_; }
  bool isRepeat() const { return isRepeat_; }
  const platform::Value& userInfo() const { return userInfo_; }

 private:
  const double timeInterval_;
  const bool isRepeat_;
  const platform::Value userInfo_;
  Action action_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<NLTimer> timer_ GUARDED_BY(mutex_);
};
