#pragma once
// How the simulated EMV readers put their answers on the air: pieces one
// connection interval apart, never overtaking what is already scheduled.

#include <deque>
#include <functional>
#include <memory>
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
  // Sets a turn on the queue: `turn` runs there once `delay` has passed.
  using Enqueue = std::function<void(platform::DispatchQueue& queue, platform::Duration delay, std::function<void()> turn)>;

  // Turns are the queue's delayed calls.
  PacedNotifications();
  // Tests: turns set by `enqueue`, to be run in whatever order the test picks.
  explicit PacedNotifications(Enqueue enqueue);

  // Pieces go out on `queue` at their offsets after the last piece already
  // scheduled; `after` (a drop, the radio off) runs once the last piece has
  // had a connection event to reach the phone.
  void schedule(platform::DispatchQueue& queue, Pieces pieces, Notify notify, std::function<void()> after = nullptr);

 private:
  // What waits to go on the air, in the order it was scheduled.
  struct Item {
    platform::Bytes piece;
    Notify notify;
    std::function<void()> action;
  };
  struct Line {
    platform::Mutex mutex;
    std::deque<Item> items GUARDED_BY(mutex);
    platform::TimeTicks nextSlot GUARDED_BY(mutex){};
  };

  std::shared_ptr<Line> line_ = std::make_shared<Line>();
  Enqueue enqueue_;
};

}  // namespace sim
