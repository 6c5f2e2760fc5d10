#pragma once
// Driving the test's clock while peers on the simulated radio talk: one
// connection interval a step, and conditions looked at under the lock that the
// central's recorder fills its fields under on the central's queue.

#include <functional>
#include <mutex>
#include <utility>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/manual_clock_drive.h"

namespace kuvaro::testing {

// Steps of one connection interval, the pace at which the radio moves frames.
inline platform::ClockDrive inConnectionIntervals() {
  platform::ClockDrive how;
  how.step = platform::ble::kConnectionInterval;
  return how;
}

// done() looked at while holding `mutex`.
inline std::function<bool()> underLock(std::mutex& mutex, std::function<bool()> done) {
  return [&mutex, done = std::move(done)] {
    std::lock_guard lock(mutex);
    return done();
  };
}

}  // namespace kuvaro::testing
