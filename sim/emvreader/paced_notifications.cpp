#include "sim/emvreader/paced_notifications.h"

#include <algorithm>

#include "platform/bluetooth/simulated_radio.h"

namespace sim {

void PacedNotifications::schedule(platform::DispatchQueue& queue, Pieces pieces, Notify notify,
                                  std::function<void()> after) {
  constexpr platform::Duration kPace = platform::ble::kConnectionInterval;
  const auto now = platform::Clock::current().ticks();
  const platform::Duration last = pieces.empty() ? platform::Duration{} : pieces.back().first;
  platform::TimeTicks start;
  {
    platform::MutexLock lock(mutex_);
    start = std::max(now, nextSlot_);
    nextSlot_ = start + last + kPace;
  }
  for (auto& [offset, piece] : pieces)
    queue.after(start + offset - now, [notify, piece = std::move(piece)] { notify(piece); });
  // The last piece sits in the radio until the next connection event, which
  // can fall on the very tick after kPace; one more interval lets it reach
  // the phone before the link-level action ends it.
  if (after) queue.after(start + last + 2 * kPace - now, std::move(after));
}

}  // namespace sim
