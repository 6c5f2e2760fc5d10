#include "platform/foundation/lock.h"

namespace platform {

// ---------------------------------------------------------------- Event

void Event::set() {
  MutexLock lock(mutex_);
  set_ = true;  // waiters see it once the lock is released
}

bool Event::isSet() const {
  MutexLock lock(mutex_);
  return set_;
}

void Event::wait() { waitUntil(kNoDeadline); }

bool Event::waitUntil(TimeTicks deadline) {
  MutexLock lock(mutex_);
  return mutex_.awaitUntil([&]() REQUIRES(mutex_) { return set_; }, deadline);
}

}  // namespace platform
