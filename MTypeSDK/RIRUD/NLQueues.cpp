/*
 * A byte buffer guarded by one mutex: push appends, pushFront prepends, and each pull takes from
 * the front through pullLocked, which is only called with the lock held. pullUntil sleeps on the
 * same mutex until bytes arrive, interrupt() bumps a counter or the deadline passes. The static in
 * sharedQueue is built once, even under concurrent first calls.
 */
#include "MTypeSDK/RIRUD/NLQueues.h"

#include <algorithm>

std::shared_ptr<NLDataQueue> NLDataQueue::sharedQueue() {
  static std::shared_ptr<NLDataQueue> instance = std::make_shared<NLDataQueue>();
  return instance;
}

void NLDataQueue::push(const platform::Bytes& bytes) {
  platform::MutexLock lock(mutex_);
  queueDatas_.insert(queueDatas_.end(), bytes.begin(), bytes.end());
}

void NLDataQueue::pushFront(const platform::Bytes& bytes) {
  platform::MutexLock lock(mutex_);
  queueDatas_.insert(queueDatas_.begin(), bytes.begin(), bytes.end());
}

platform::Bytes NLDataQueue::pull(uint64_t count) {
  platform::MutexLock lock(mutex_);
  return pullLocked(count);
}

platform::Bytes NLDataQueue::pullLocked(uint64_t count) {
  // With 4 bytes queued, pull(10) swaps out all 4 and leaves the queue empty without copying;
  // pull(3) with 5 queued returns 3 and keeps 2.
  if (count >= queueDatas_.size()) {
    platform::Bytes all;
    all.swap(queueDatas_);
    return all;
  }
  platform::Bytes head(queueDatas_.begin(), queueDatas_.begin() + static_cast<std::ptrdiff_t>(count));
  queueDatas_.erase(queueDatas_.begin(), queueDatas_.begin() + static_cast<std::ptrdiff_t>(count));
  return head;
}

platform::Bytes NLDataQueue::pull() {
  platform::MutexLock lock(mutex_);
  return pullLocked(queueDatas_.size());
}

platform::Bytes NLDataQueue::pullUntil(uint64_t count, platform::TimeTicks deadline,
                                       const std::function<bool()>& stop) {
  if (count == 0) return {};
  for (;;) {
    uint64_t seen;
    {
      platform::MutexLock lock(mutex_);
      if (!queueDatas_.empty()) return pullLocked(count);
      seen = interrupts_;
    }
    if (stop && stop()) return {};
    platform::MutexLock lock(mutex_);
    // Checked again under the new lock, because a push or interrupt may land between the two
    // locked sections; if the deadline passes with the condition still false, pullLocked finds the
    // queue empty and answers nothing.
    if (queueDatas_.empty() && interrupts_ == seen &&
        !mutex_.awaitUntil([&] {
          mutex_.assertHeld();  // the clock asks with the lock held
          return !queueDatas_.empty() || interrupts_ != seen;
        }, deadline))
      return pullLocked(count);
  }
}

void NLDataQueue::interrupt() {
  platform::MutexLock lock(mutex_);
  ++interrupts_;
}

void NLDataQueue::clear() {
  platform::MutexLock lock(mutex_);
  queueDatas_.clear();
}

uint64_t NLDataQueue::size() const {
  platform::MutexLock lock(mutex_);
  return queueDatas_.size();
}
