#include "MTypeSDK/RIRUD/NLWaiters.h"

bool NLRunLoopWaitBase::waitInRunLoop(platform::TimeTicks deadline) {
  auto loop = platform::RunLoop::current();
  {
    platform::MutexLock lock(mutex_);
    // One waiting thread at a time: a second one waits its turn here, on the
    // condition, not behind a lock held across the first one's run loop.
    if (busy_) {
      mutex_.await([this] {
        mutex_.assertHeld();  // the clock asks with the lock held
        return !busy_;
      });
    }
    isWaiting_.store(true);
    if (released_) {  // released before the wait began
      released_ = false;
      isWaiting_.store(false);
      return true;
    }
    busy_ = true;
    loop_ = loop;
  }
  // The port keeps each pass waiting for work (through the clock) instead of
  // returning at once; release() queues a task in this mode to end the pass.
  loop->addPort(mode_);
  bool released = false;
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      if (released_) {
        released = true;
        break;
      }
    }
    if (platform::Clock::current().ticks() >= deadline) break;
    loop->runOnce(mode_, deadline);
  }
  loop->removePort(mode_);
  platform::MutexLock lock(mutex_);
  released_ = false;
  loop_.reset();
  isWaiting_.store(false);
  busy_ = false;
  return released;
}

void NLRunLoopWaitBase::release() {
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(mutex_);
    released_ = true;
    isWaiting_.store(false);
    loop = loop_;
  }
  if (loop) loop->perform([] {}, {mode_});
}

void NLWaiterObject::wait() { base_.waitInRunLoop(platform::kNoDeadline); }
void NLWaiterObject::invoke() { base_.release(); }

void NLRunLoopWaiter::wait() { base_.waitInRunLoop(platform::kNoDeadline); }
void NLRunLoopWaiter::wait(double seconds) {
  base_.waitInRunLoop(platform::Clock::current().deadlineAfter(platform::fromSeconds(seconds)));
}
void NLRunLoopWaiter::invoke() { base_.release(); }

void NLOperationWaiter::wait() {
  // A cancelled waiter arms no time-out; its wait ends with a release (which
  // may already have come).
  double seconds = timeoutSeconds();
  const platform::TimeTicks deadline =
      (isCancelled() || seconds <= 0) ? platform::kNoDeadline
                                      : platform::Clock::current().deadlineAfter(platform::fromSeconds(seconds));
  base_.waitInRunLoop(deadline);
}

void NLOperationWaiter::wait(double seconds) {
  setTimeoutSeconds(seconds);
  wait();
}

void NLOperationWaiter::invoke() {
  base_.release();
  cancel();
}
