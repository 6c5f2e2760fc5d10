#include "MTypeSDK/RIRUD/NLTimers.h"

#include <algorithm>

#include "platform/foundation/single_instance.h"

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
  // Never destroyed: a timer may fire while the process ends.
  static TimerThreads* const threads =
      platform::keptInstance(new TimerThreads, "NLTimer", &NLTimer::resetForTesting, &NLTimer::stopForExit);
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
  platform::MutexLock lock(mutex_);
  isValid_ = false;
  ++generation_;
}

void NLTimer::fire() {
  std::weak_ptr<NLTimer> weak = weak_from_this();
  uint64_t generation;
  {
    // The old thread sees a new generation and ends at its next look.
    platform::MutexLock lock(mutex_);
    generation = ++generation_;
    isValid_ = true;
  }
  auto thread = platform::Thread::create("NLTimer", [weak, generation] {
    if (auto timer = weak.lock()) timer->run(generation);
  });
  {
    auto& all = timerThreads();
    platform::MutexLock lock(all.mutex);
    if (all.stopped) {
      // Quitting: nothing starts any more.
      platform::MutexLock held(mutex_);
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
      platform::MutexLock held(mutex_);
      thread_ = thread;
    }
    // Started under the registry's lock: a quit that takes the list next
    // joins a thread that runs, never one that starts after it.
    thread->start();
  }
}

std::shared_ptr<platform::Thread> NLTimer::thread() const {
  platform::MutexLock lock(mutex_);
  return thread_;
}

bool NLTimer::actionRunsElsewhereLocked() const {
  return std::any_of(actionThreads_.begin(), actionThreads_.end(),
                     [](std::thread::id id) { return id != std::this_thread::get_id(); });
}

void NLTimer::invalidate() {
  platform::MutexLock lock(mutex_);
  isValid_ = false;
  ++generation_;
  // An action in progress on another thread completes first (one on this
  // thread, which is invalidating its own timer, cannot be waited for).
  if (actionRunsElsewhereLocked()) {
    mutex_.await([this] {
      mutex_.assertHeld();  // the clock asks with the lock held
      return !actionRunsElsewhereLocked();
    });
  }
  action_ = nullptr;
  userInfo_ = platform::Value();
}

bool NLTimer::isValid() const {
  platform::MutexLock lock(mutex_);
  return isValid_;
}

// False when the timer stopped while sleeping.
bool NLTimer::sleepInterval(uint64_t generation) {
  const platform::TimeTicks deadline = platform::Clock::current().deadlineAfter(platform::fromSeconds(timeInterval_));
  platform::MutexLock lock(mutex_);
  if (isValid_ && generation_ == generation) {
    mutex_.awaitUntil([&] {
      mutex_.assertHeld();  // the clock asks with the lock held
      return !isValid_ || generation_ != generation;
    }, deadline);
  }
  return isValid_ && generation_ == generation;
}

void NLTimer::run(uint64_t generation) {
  auto perform = [&] {
    Action action;
    platform::Value userInfo;
    {
      platform::MutexLock lock(mutex_);
      if (!isValid_ || generation_ != generation || !action_) return false;
      action = action_;
      userInfo = userInfo_;
      actionThreads_.push_back(std::this_thread::get_id());
    }
    // Run on copies without the lock: the action may invalidate its own timer.
    action(userInfo);
    platform::MutexLock lock(mutex_);
    actionThreads_.erase(std::find(actionThreads_.begin(), actionThreads_.end(), std::this_thread::get_id()));
    return true;
  };
  if (isRepeat_) {
    while (perform() && sleepInterval(generation)) {
    }
  } else if (sleepInterval(generation)) {
    perform();
  }
  platform::MutexLock lock(mutex_);
  if (generation_ == generation) isValid_ = false;
}
