/*
 * Provides two timers. NLGCDTimer arms a dispatch timer source on its queue each time it is fired,
 * using the global queue when none is given. The source's handler skips firings once the timer is
 * invalid, and a one-shot timer invalidates itself after its first firing. fire() wraps the action
 * so that each firing reads the action, target thread and queue under the timer's lock, which lets
 * invalidate() stop a firing that races it. NLThreadTimer keeps one NLTimer at a time, replacing
 * and invalidating the previous one on each fire, and that inner timer holds it only weakly.
 */
#include "MTypeSDK/RIRUD/NLAudioTimers.h"

#include "platform/foundation/clock.h"

// --- NLGCDTimer ---------------------------------------------------------------

NLGCDTimer::NLGCDTimer(std::shared_ptr<platform::DispatchQueue> queue, double interval, bool repeats)
    : timeInterval_(interval), isRepeat_(repeats), scheduledTimerQueue_(std::move(queue)) {}

// Sources are swapped out under the lock and canceled after it is released, since their cancel
// handlers take mutex_.
NLGCDTimer::~NLGCDTimer() {
  isValid_.store(false);
  std::vector<std::shared_ptr<platform::DispatchTimerSource>> sources;
  {
    platform::MutexLock lock(mutex_);
    sources.swap(sources_);
  }
  for (auto& source : sources) source->cancel();
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::timerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                       double interval, bool repeats) {
  return std::make_shared<NLGCDTimer>(std::move(queue), interval, repeats);
}

// Builds and configures the timer without arming it; the scheduled variants below also fire it.
std::shared_ptr<NLGCDTimer> NLGCDTimer::timerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                       double interval, Action action,
                                                       std::shared_ptr<platform::Thread> handler,
                                                       platform::Value userInfo, bool repeats) {
  auto timer = timerWithQueue(std::move(queue), interval, repeats);
  timer->setAction(std::move(action));
  timer->setPerformThread(std::move(handler));
  timer->setUserInfo(std::move(userInfo));
  return timer;
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::timerWithTimeInterval(double interval, Action action,
                                                              platform::Value userInfo, bool repeats) {
  // A null queue means the global queue, chosen when the timer is fired.
  return timerWithQueue(nullptr, interval, std::move(action), nullptr, std::move(userInfo), repeats);
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::scheduledTimerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                                double interval, Action action,
                                                                std::shared_ptr<platform::Thread> handler,
                                                                platform::Value userInfo, bool repeats) {
  auto timer = timerWithQueue(std::move(queue), interval, std::move(action), std::move(handler), std::move(userInfo),
                              repeats);
  timer->fire();
  return timer;
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::scheduledTimerWithTimeInterval(double interval, Action action,
                                                                       platform::Value userInfo, bool repeats) {
  return scheduledTimerWithQueue(nullptr, interval, std::move(action), nullptr, std::move(userInfo), repeats);
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::scheduledTimerWithQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                                double interval, bool repeats, Block block) {
  auto timer = timerWithQueue(std::move(queue), interval, repeats);
  timer->fireWithBlock(std::move(block));
  return timer;
}

std::shared_ptr<NLGCDTimer> NLGCDTimer::scheduledTimerWithInterval(double interval, bool repeats, Block block) {
  return scheduledTimerWithQueue(nullptr, interval, repeats, std::move(block));
}

void NLGCDTimer::fire() {
  // Each firing reads the action, thread and queue under mutex_, so setAction, setPerformQueue and
  // setPerformThread take effect at the next firing. Once invalidate() has cleared the action, a
  // later firing does nothing.
  std::weak_ptr<NLGCDTimer> weak = weak_from_this();
  fireWithBlock([weak] {
    auto self = weak.lock();
    if (!self) return;
    Action action;
    std::shared_ptr<platform::Thread> thread;
    std::shared_ptr<platform::DispatchQueue> queue;
    {
      platform::MutexLock lock(self->mutex_);
      action = self->action_;
      thread = self->performThread_;
      // A perform queue, when one is set, takes precedence over the queue the source fires on.
      queue = self->performQueue_ ? self->performQueue_ : self->scheduledTimerQueue_;
    }
    if (!action) return;
    auto run = [self, action] { action(*self); };
    if (thread) {
      platform::performOn(thread, run, false);
    } else if (self->isRepeat_ && queue) {
      queue->async(run);
    } else {
      // A one-shot action runs in the firing itself.
      run();
    }
  });
}

void NLGCDTimer::fireWithBlock(Block block) {
  // Each call arms one more source and appends it, so firing a timer twice leaves two running
  // sources; invalidate() cancels all of them.
  std::shared_ptr<platform::DispatchTimerSource> source;
  {
    platform::MutexLock lock(mutex_);
    // Firing again after invalidate() still arms a source, because the cleared queue falls back to
    // the global queue.
    if (!scheduledTimerQueue_) scheduledTimerQueue_ = platform::DispatchQueue::global();
    source = platform::DispatchTimerSource::create(scheduledTimerQueue_);
    sources_.push_back(source);
  }
  isValid_.store(true);
  const platform::Duration interval = platform::fromSeconds(timeInterval_);
  // The first firing comes one interval after arming, and a repeating timer then fires every
  // interval: 0.01 s gives 10 ms, 20 ms, 30 ms and so on. A one-shot timer has no repeat.
  source->setTimer(interval, isRepeat_ ? std::optional<platform::Duration>(interval) : std::nullopt);
  // The firing keeps the timer alive until it is invalidated (or, one-shot,
  // has fired).
  auto self = shared_from_this();
  // The source is held weakly in its own cancel handler, so the handler stored in the source does
  // not keep the source alive.
  std::weak_ptr<platform::DispatchTimerSource> weakSource = source;
  source->setEventHandler([self, block] {
    // A firing already queued when the timer was invalidated is skipped.
    if (!self->isValid_.load()) return;
    if (block) block();
    if (!self->isRepeat_) self->invalidate();
  });
  source->setCancelHandler([self, weakSource] {
    platform::MutexLock lock(self->mutex_);
    auto gone = weakSource.lock();
    // Drops the canceled source from sources_.
    std::erase_if(self->sources_, [&](const auto& s) { return !gone || s == gone; });
  });
  source->resume();
}

void NLGCDTimer::invalidate() {
  std::vector<std::shared_ptr<platform::DispatchTimerSource>> sources;
  {
    platform::MutexLock lock(mutex_);
    // Sources are copied rather than swapped, because each cancel handler removes its own entry.
    sources = sources_;
    scheduledTimerQueue_.reset();
    performThread_.reset();
    action_ = nullptr;
    userInfo_ = platform::Value();
  }
  isValid_.store(false);
  // Sources are canceled after the lock is released, since their cancel handlers take mutex_.
  for (auto& source : sources) source->cancel();
}

void NLGCDTimer::setAction(Action action) {
  platform::MutexLock lock(mutex_);
  action_ = std::move(action);
}

void NLGCDTimer::setPerformQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  platform::MutexLock lock(mutex_);
  performQueue_ = std::move(queue);
}

void NLGCDTimer::setPerformThread(std::shared_ptr<platform::Thread> thread) {
  platform::MutexLock lock(mutex_);
  performThread_ = std::move(thread);
}

platform::Value NLGCDTimer::userInfo() const {
  platform::MutexLock lock(mutex_);
  return userInfo_;
}

void NLGCDTimer::setUserInfo(platform::Value info) {
  platform::MutexLock lock(mutex_);
  userInfo_ = std::move(info);
}

// --- NLThreadTimer ---------------------------------------------------------------

std::shared_ptr<NLThreadTimer> NLThreadTimer::scheduledTimerWithTimeInterval(double interval, Action action,
                                                                             platform::Value userInfo, bool repeats) {
  auto timer = std::make_shared<NLThreadTimer>(interval, std::move(action), std::move(userInfo), repeats);
  timer->fire();
  return timer;
}

NLThreadTimer::NLThreadTimer(double interval, Action action, platform::Value userInfo, bool repeats)
    : timeInterval_(interval), isRepeat_(repeats), userInfo_(std::move(userInfo)), action_(std::move(action)) {}

NLThreadTimer::~NLThreadTimer() {
  std::shared_ptr<NLTimer> timer;
  {
    platform::MutexLock lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

void NLThreadTimer::fire() {
  std::weak_ptr<NLThreadTimer> weak = weak_from_this();
  // The action is copied at this point. The inner timer holds this timer weakly, so it does not
  // keep it alive and does nothing once it is gone.
  Action action = action_;
  auto timer = std::make_shared<NLTimer>(
      timeInterval_,
      [weak, action](const platform::Value&) {
        if (auto self = weak.lock(); self && action) action(*self);
      },
      platform::Value(), isRepeat_);
  // The new inner timer takes the old one's place before the old is invalidated, so only one keeps
  // firing.
  std::shared_ptr<NLTimer> old;
  {
    platform::MutexLock lock(mutex_);
    old = std::move(timer_);
    timer_ = timer;
  }
  if (old) old->invalidate();
  timer->fire();
}

void NLThreadTimer::invalidate() {
  std::shared_ptr<NLTimer> timer;
  {
    platform::MutexLock lock(mutex_);
    timer = timer_;
  }
  if (timer) timer->invalidate();
}

// False before the first fire and once the inner timer is no longer valid.
bool NLThreadTimer::isValid() const {
  platform::MutexLock lock(mutex_);
  return timer_ && timer_->isValid();
}
