#pragma once
// The audio-jack transport's queues and its run-loop waiter.
//
// NLMutableDataQueue: a locked byte queue; its shared instance is the audio
// port's receive queue. NLObjectQueue: a locked first-in first-out queue;
// pull removes the head only, so two equal frames queued (the port's double
// acknowledgement) both go out. NLRunLoopTimeWaiter: blocks a thread in its
// run loop until released or until its time-out; a release that comes before
// the wait ends that wait at once.

#include <cstdint>
#include <deque>
#include <memory>

#include "MTypeSDK/RIRUD/NLQueues.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "platform/foundation/mutex.h"

class NLMutableDataQueue {
 public:
  static std::shared_ptr<NLMutableDataQueue> sharedQueue();

  void push(const platform::Bytes& bytes) { queue_.push(bytes); }
  // The first n bytes when more are queued, else everything (n < 0: none).
  platform::Bytes pull(int32_t n) { return queue_.pull(n < 0 ? 0 : static_cast<uint64_t>(n)); }
  platform::Bytes pull() { return queue_.pull(); }
  void clear() { queue_.clear(); }
  int32_t size() const { return static_cast<int32_t>(queue_.size()); }

 private:
  NLDataQueue queue_;
};

template <typename T>
class NLObjectQueue {
 public:
  void push(std::shared_ptr<T> object) {
    if (!object) return;
    platform::MutexLock lock(mutex_);
    queueArray_.push_back(std::move(object));
  }
  // The head, or nullptr when empty.
  std::shared_ptr<T> pull() {
    platform::MutexLock lock(mutex_);
    if (queueArray_.empty()) return nullptr;
    auto head = std::move(queueArray_.front());
    queueArray_.pop_front();
    return head;
  }
  void clear() {
    platform::MutexLock lock(mutex_);
    queueArray_.clear();
  }
  int32_t size() const {
    platform::MutexLock lock(mutex_);
    return static_cast<int32_t>(queueArray_.size());
  }

 private:
  mutable platform::Mutex mutex_;
  std::deque<std::shared_ptr<T>> queueArray_ GUARDED_BY(mutex_);
};

class NLRunLoopTimeWaiter : public NLTimeoutWaiter {
 public:
  void wait() override;
  void wait(double seconds) override;
  void invoke() override;
  bool isWaiting() const override { return base_.waiting(); }
  void setIsWaiting(bool waiting) override { base_.setWaiting(waiting); }

 private:
  NLRunLoopWaitBase base_{platform::kDefaultMode};
};
