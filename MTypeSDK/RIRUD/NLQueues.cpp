#include "MTypeSDK/RIRUD/NLQueues.h"

#include <algorithm>

std::shared_ptr<NLDataQueue> NLDataQueue::sharedQueue() {
  static std::shared_ptr<NLDataQueue> instance = std::make_shared<NLDataQueue>();
  return instance;
}

void NLDataQueue::push(const platform::Bytes& bytes) {
  std::lock_guard<platform::Condition> lock(cond_);
  queueDatas_.insert(queueDatas_.end(), bytes.begin(), bytes.end());
  if (!bytes.empty()) cond_.broadcast();
}

void NLDataQueue::pushFront(const platform::Bytes& bytes) {
  std::lock_guard<platform::Condition> lock(cond_);
  queueDatas_.insert(queueDatas_.begin(), bytes.begin(), bytes.end());
  if (!bytes.empty()) cond_.broadcast();
}

platform::Bytes NLDataQueue::pull(uint64_t count) {
  std::lock_guard<platform::Condition> lock(cond_);
  return pullLocked(count);
}

platform::Bytes NLDataQueue::pullLocked(uint64_t count) {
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
  std::lock_guard<platform::Condition> lock(cond_);
  return pullLocked(queueDatas_.size());
}

platform::Bytes NLDataQueue::pullUntil(uint64_t count, platform::TimeTicks deadline,
                                       const std::function<bool()>& stop) {
  if (count == 0) return {};
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<platform::Condition> lock(cond_);
      if (!queueDatas_.empty()) return pullLocked(count);
      seen = interrupts_;
    }
    if (stop && stop()) return {};
    std::lock_guard<platform::Condition> lock(cond_);
    while (queueDatas_.empty() && interrupts_ == seen) {
      if (!cond_.waitUntil(deadline)) return pullLocked(count);
    }
  }
}

void NLDataQueue::interrupt() {
  std::lock_guard<platform::Condition> lock(cond_);
  ++interrupts_;
  cond_.broadcast();
}

void NLDataQueue::clear() {
  std::lock_guard<platform::Condition> lock(cond_);
  queueDatas_.clear();
}

uint64_t NLDataQueue::size() const {
  std::lock_guard<platform::Condition> lock(cond_);
  return queueDatas_.size();
}
