#pragma once
// Shared test support: a ManualClock installed for the length of a test, and a
// bounded spin for conditions another thread makes true.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"

namespace kuvaro::testing {

// Spins (no sleeping) until the condition holds; false after 5 s of real time.
template <class Pred>
bool eventually(Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Installs a fresh ManualClock (and a fresh main run loop) for each test.
class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
  }
  void TearDown() override {
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // Seconds since the clock's start.
  double elapsed() const {
    return clock->now().secondsSince1970 - platform::ManualClock::kDefaultStart.secondsSince1970;
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

}  // namespace kuvaro::testing
