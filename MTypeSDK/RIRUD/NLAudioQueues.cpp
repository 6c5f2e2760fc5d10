/*
 * Holds the shared receive queue, made once on first use, and the run-loop waiter, whose timed
 * wait turns its seconds into a deadline on the platform clock.
 */
#include "MTypeSDK/RIRUD/NLAudioQueues.h"

std::shared_ptr<NLMutableDataQueue> NLMutableDataQueue::sharedQueue() {
  static std::shared_ptr<NLMutableDataQueue> instance = std::make_shared<NLMutableDataQueue>();
  return instance;
}

void NLRunLoopTimeWaiter::wait() { base_.waitInRunLoop(platform::kNoDeadline); }

void NLRunLoopTimeWaiter::wait(double seconds) {
  base_.waitInRunLoop(platform::Clock::current().deadlineAfter(platform::fromSeconds(seconds)));
}

void NLRunLoopTimeWaiter::invoke() { base_.release(); }
