#include "sim/emvreader/paced_notifications.h"

#include <algorithm>

#include "platform/bluetooth/simulated_radio.h"

namespace sim {

PacedNotifications::PacedNotifications()
    : PacedNotifications([](platform::DispatchQueue& queue, platform::Duration delay, std::function<void()> turn) {
        queue.after(delay, std::move(turn));
      }) {}

PacedNotifications::PacedNotifications(Enqueue enqueue) : enqueue_(std::move(enqueue)) {}

void PacedNotifications::schedule(platform::DispatchQueue& queue, Pieces pieces, Notify notify,
                                  std::function<void()> after) {
  constexpr platform::Duration kPace = platform::ble::kConnectionInterval;
  const auto now = platform::Clock::current().ticks();
  const platform::Duration last = pieces.empty() ? platform::Duration{} : pieces.back().first;
  std::vector<platform::Duration> turns;
  {
    platform::MutexLock lock(line_->mutex);
    const platform::TimeTicks start = std::max(now, line_->nextSlot);
    line_->nextSlot = start + last + kPace;
    for (auto& [offset, piece] : pieces) {
      line_->items.push_back({std::move(piece), notify, nullptr});
      turns.push_back(start + offset - now);
    }
    // The last piece sits in the radio until the next connection event, which
    // can fall on the very tick after kPace; one more interval lets it reach
    // the phone before the link-level action ends it.
    if (after) {
      line_->items.push_back({{}, nullptr, std::move(after)});
      turns.push_back(start + last + 2 * kPace - now);
    }
  }
  // A delayed call is due at the time it is set plus its delay: a caller kept
  // waiting between taking its slots and setting its turns would have its
  // pieces go after those of a later caller. So a turn takes whatever is first
  // in line, and the turns only pace what goes out in the order scheduled.
  for (const auto delay : turns)
    enqueue_(queue, delay, [line = line_] {
      Item item;
      {
        platform::MutexLock lock(line->mutex);
        if (line->items.empty()) return;
        item = std::move(line->items.front());
        line->items.pop_front();
      }
      if (item.notify) item.notify(item.piece);
      if (item.action) item.action();
    });
}

}  // namespace sim
