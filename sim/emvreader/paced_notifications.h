#pragma once
// How the simulated EMV readers put their answers on the air: pieces one
// connection interval apart, never overtaking what is already scheduled.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace sim {

class PacedNotifications {
 public:
  using Pieces = std::vector<std::pair<platform::Duration, platform::Bytes>>;
  using Notify = std::function<void(const platform::Bytes&)>;

  // Pieces go out on `queue` at their offsets after the last piece already
  // scheduled; `after` (a drop, the radio off) runs once the last piece has
  // had a connection event to reach the phone.
  void schedule(platform::DispatchQueue& queue, Pieces pieces, Notify notify, std::function<void()> after = nullptr);

 private:
  platform::Mutex mutex_;
  platform::TimeTicks nextSlot_ GUARDED_BY(mutex_){};
};

}  // namespace sim
