#include "MTypeSDK/RIRUD/NLTimers.h"

#include <algorithm>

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
  // The old thread sees a new generation and ends at its next look.
  cond_.lock();
  uint64_t generation = ++generation_;
  isValid_ = true;
  cond_.broadcast();
  cond_.unlock();
  std::weak_ptr<NLTimer> weak = weak_from_this();
  auto thread = platform::Thread::create("NLTimer", [weak, generation] {
    if (auto timer = weak.lock()) timer->run(generation);
  });
  thread_ = thread;
  thread->start();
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
