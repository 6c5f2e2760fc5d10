#pragma once
// Locked queues shared by the ME-series transports: a byte queue between the
// thread that receives a transport's bytes and the thread that reads them (and
// may wait for them), and
// an object queue with a polling take (the legacy kernel's message queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class NLDataQueue {
 public:
  // A process-wide instance, made once on first use.
  static std::shared_ptr<NLDataQueue> sharedQueue();

  void push(const platform::Bytes& bytes);
  // Puts bytes back in front of what is queued: a reader that took bytes and
  // then gave up returns them so the next read sees the stream unbroken.
  void pushFront(const platform::Bytes& bytes);
  // The first `count` bytes (all of them, possibly none, when fewer are queued).
  platform::Bytes pull(uint64_t count);
  // Everything queued.
  platform::Bytes pull();
  // Waits (through the clock) until bytes are queued, then answers at most
  // `count` of them. Answers none when the deadline passes first, or once
  // `stop` answers true. `stop` is asked without the queue's lock after noting
  // the count of interrupts, so a stop flag set before interrupt() is never
  // missed.
  platform::Bytes pullUntil(uint64_t count, platform::TimeTicks deadline,
                            const std::function<bool()>& stop = nullptr);
  // Wakes the waits in progress to look at their stop condition.
  void interrupt();
  void clear();
  uint64_t size() const;

 private:
  platform::Bytes pullLocked(uint64_t count) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  platform::Bytes queueDatas_ GUARDED_BY(mutex_);
  uint64_t interrupts_ GUARDED_BY(mutex_) = 0;
};

// Hands out its elements last in, first out.
template <typename T>
class NLLinkedBlockingQueue {
 public:
  void push(std::shared_ptr<T> element) {
    if (!element) return;
    platform::MutexLock lock(mutex_);
    queueArray_.push_back(std::move(element));
  }
  // The most recently pushed element, removed; nullptr when empty.
  std::shared_ptr<T> pull() {
    platform::MutexLock lock(mutex_);
    return pullLocked();
  }
  // Blocks until an element is there. `interval` was the polling period; a
  // push now wakes the taker at once, and the wait goes through the clock.
  std::shared_ptr<T> poll(double interval) { return pollUntil(platform::kNoDeadline); }
  // As poll, giving up (nullptr) at the deadline, or once `stop` answers
  // true. `stop` is asked without the queue's lock, after noting the count of
  // interrupts: a stop flag set before interrupt() is never missed.
  std::shared_ptr<T> pollUntil(platform::TimeTicks deadline, const std::function<bool()>& stop = nullptr) {
    for (;;) {
      uint64_t seen;
      {
        platform::MutexLock lock(mutex_);
        if (!queueArray_.empty()) return pullLocked();
        seen = interrupts_;
      }
      if (stop && stop()) return pull();
      platform::MutexLock lock(mutex_);
      if (queueArray_.empty() && interrupts_ == seen &&
          !mutex_.awaitUntil([&] {
            mutex_.assertHeld();  // the clock asks with the lock held
            return !queueArray_.empty() || interrupts_ != seen;
          }, deadline))
        return pullLocked();
    }
  }
  // Wakes the polls in progress to look at their stop condition.
  void interrupt() {
    platform::MutexLock lock(mutex_);
    ++interrupts_;
  }
  size_t size() const {
    platform::MutexLock lock(mutex_);
    return queueArray_.size();
  }
  void clear() {
    platform::MutexLock lock(mutex_);
    queueArray_.clear();
  }

 private:
  std::shared_ptr<T> pullLocked() REQUIRES(mutex_) {
    if (queueArray_.empty()) return nullptr;
    auto last = std::move(queueArray_.back());
    queueArray_.pop_back();
    return last;
  }
  mutable platform::Mutex mutex_;
  std::vector<std::shared_ptr<T>> queueArray_ GUARDED_BY(mutex_);
  uint64_t interrupts_ GUARDED_BY(mutex_) = 0;
};
