#include "MTypeSDK/RIRUD/NLQueues.h"

#include <algorithm>

std::shared_ptr<NLDataQueue> NLDataQueue::sharedQueue() {
  static std::shared_ptr<NLDataQueue> instance = std::make_shared<NLDataQueue>();
  return instance;
}

void NLDataQueue::push(const platform::Bytes& bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  queueDatas_.insert(queueDatas_.end(), bytes.begin(), bytes.end());
}

platform::Bytes NLDataQueue::pull(uint64_t count) {
  std::lock_guard<std::mutex> lock(lock_);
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
  std::lock_guard<std::mutex> lock(lock_);
  return pullLocked(queueDatas_.size());
}

void NLDataQueue::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  queueDatas_.clear();
}

uint64_t NLDataQueue::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queueDatas_.size();
}
