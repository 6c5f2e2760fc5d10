#pragma once
// A one-way flag threads wait for. Timed waits go through Clock::current() and
// end at a monotonic deadline, so a test's ManualClock decides when they run out
// and a date set on the system does not.

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

// A one-way flag threads can wait for: set() once, every wait returns from then on.
class Event {
 public:
  void set();
  bool isSet() const;
  void wait();
  // False when the clock reached the deadline first.
  bool waitUntil(TimeTicks deadline);

 private:
  mutable Mutex mutex_;
  bool set_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
