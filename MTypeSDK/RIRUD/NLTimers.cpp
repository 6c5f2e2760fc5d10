#include "MTypeSDK/RIRUD/NLTimers.h"

#include <algorithm>

#include "platform/foundation/mutex.h"

namespace {

// The timers and timer threads of the process, until quitting.
struct TimerThreads {
  platform::Mutex mutex;
  bool stopped GUARDED_BY(mutex) = false;
  std::vector<std::weak_ptr<NLTimer>> timers GUARDED_BY(mutex);
  // Weak: a timer's thread is joined when its timer lets it go; the registry
  // only reaches the ones still held (a running thread holds itself).
  std::vector<std::weak_ptr<platform::Thread>> threads GUARDED_BY(mutex);
};

TimerThreads& timerThreads() {
  static TimerThreads* threads = new TimerThreads;  // never destroyed: a timer may fire while the process ends
  return *threads;
}

// Ends every timer and joins every thread; the registry then takes no more.
void stopAll() {
  std::vector<std::weak_ptr<NLTimer>> timers;
  std::vector<std::weak_ptr<platform::Thread>> threads;
  {
    auto& all = timerThreads();
    platform::MutexLock lock(all.mutex);
    all.stopped = true;
    timers.swap(all.timers);
    threads.swap(all.threads);
  }
  for (const auto& weak : timers)
    if (auto timer = weak.lock()) timer->invalidate();
  for (const auto& weak : threads)
    if (auto thread = weak.lock(); thread && !thread->isCurrent()) thread->join();
}

}  // namespace

void NLTimer::stopForExit() { stopAll(); }

void NLTimer::resetForTesting() {
  stopAll();
  auto& all = timerThreads();
  platform::MutexLock lock(all.mutex);
  all.stopped = false;
}

std::shared_ptr<NLTimer> NLTimer::scheduledTimerWithTimeInterval(double interval, Action action,
                                                                 platform::Value userInfo, bool repeats) {
  auto timer = std::make_shared<NLTimer>(interval, std::move(action), std::move(userInfo), repeats);
  timer->fire();
  return timer;
}

NLTimer::NLTimer(double interval, Action action, platform::Value userInfo, bool repeats)
    : timeInterval_(interval), isRepeat_(repeats), userInfo_(std::move(userInfo)), action_(std::move(action)) {}

NLTimer::~NLTimer() {
  cond_.lock();
  isValid_ = false;
  ++generation_;
  cond_.broadcast();
  cond_.unlock();
}

void NLTimer::fire() {
  std::weak_ptr<NLTimer> weak = weak_from_this();
  uint64_t generation;
  {
    // The old thread sees a new generation and ends at its next look.
    std::lock_guard<platform::Condition> lock(cond_);
    generation = ++generation_;
    isValid_ = true;
    cond_.broadcast();
  }
  auto thread = platform::Thread::create("NLTimer", [weak, generation] {
    if (auto timer = weak.lock()) timer->run(generation);
  });
  {
    auto& all = timerThreads();
    platform::MutexLock lock(all.mutex);
    if (all.stopped) {
      // Quitting: nothing starts any more.
      std::lock_guard<platform::Condition> held(cond_);
      if (generation_ == generation) isValid_ = false;
      return;
    }
    // Threads whose timers let them go are forgotten (they were joined then).
    std::erase_if(all.threads, [](const auto& t) { return t.expired(); });
    std::erase_if(all.timers, [this](const auto& t) {
      auto timer = t.lock();
      return !timer || timer.get() == this;
    });
    all.timers.push_back(weak);
    all.threads.push_back(thread);
    {
      std::lock_guard<platform::Condition> held(cond_);
      thread_ = thread;
    }
    // Started under the registry's lock: a quit that takes the list next
    // joins a thread that runs, never one that starts after it.
    thread->start();
  }
}

std::shared_ptr<platform::Thread> NLTimer::thread() const {
  std::lock_guard<platform::Condition> lock(cond_);
  return thread_;
}

void NLTimer::invalidate() {
  std::lock_guard<platform::Condition> lock(cond_);
  isValid_ = false;
  ++generation_;
  cond_.broadcast();
  // An action in progress on another thread completes first (one on this
  // thread, which is invalidating its own timer, cannot be waited for).
  auto elsewhere = [this] {
    return std::any_of(actionThreads_.begin(), actionThreads_.end(),
                       [](std::thread::id id) { return id != std::this_thread::get_id(); });
  };
  while (elsewhere()) cond_.wait();
  action_ = nullptr;
  userInfo_ = platform::Value();
}

bool NLTimer::isValid() const {
  std::lock_guard<platform::Condition> lock(cond_);
  return isValid_;
}

// False when the timer stopped while sleeping.
bool NLTimer::sleepInterval(uint64_t generation) {
  const platform::TimeTicks deadline = platform::Clock::current().deadlineAfter(platform::fromSeconds(timeInterval_));
  std::lock_guard<platform::Condition> lock(cond_);
  while (isValid_ && generation_ == generation) {
    if (!cond_.waitUntil(deadline)) break;
  }
  return isValid_ && generation_ == generation;
}

void NLTimer::run(uint64_t generation) {
  auto perform = [&] {
    Action action;
    platform::Value userInfo;
    {
      std::lock_guard<platform::Condition> lock(cond_);
      if (!isValid_ || generation_ != generation || !action_) return false;
      action = action_;
      userInfo = userInfo_;
      actionThreads_.push_back(std::this_thread::get_id());
    }
    // Run on copies without the lock: the action may invalidate its own timer.
    action(userInfo);
    std::lock_guard<platform::Condition> lock(cond_);
    actionThreads_.erase(std::find(actionThreads_.begin(), actionThreads_.end(), std::this_thread::get_id()));
    cond_.broadcast();
    return true;
  };
  if (isRepeat_) {
    while (perform() && sleepInterval(generation)) {
    }
  } else if (sleepInterval(generation)) {
    perform();
  }
  cond_.lock();
  if (generation_ == generation) isValid_ = false;
  cond_.unlock();
}
