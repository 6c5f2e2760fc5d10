#pragma once
// Shared test support: a ManualClock installed for the length of a test with a
// main run loop pumped by hand, and a bounded spin for conditions another
// thread makes true.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

// Installs a fresh ManualClock (and a fresh main run loop) for each test. The
// test's thread is the main thread; pump() runs what is due on it.
class ManualClockTest : public ::testing::Test {
 protected:
  explicit ManualClockTest(platform::Date start = platform::ManualClock::kDefaultStart)
      : clock(std::make_shared<platform::ManualClock>(start)), start_(clock->ticks()) {}

  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
  }
  void TearDown() override {
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // Seconds of clock time since the start (the wall-clock date may have been
  // stepped meanwhile; this is not).
  double elapsed() const { return platform::toSeconds(clock->ticks() - start_); }

  // Runs what is due on the main loop now, without waiting.
  void pump() { platform::RunLoop::main()->runUntil(clock->ticks()); }
  // Moves the clock on, then runs what became due.
  void advance(platform::Duration d) {
    clock->advance(d);
    pump();
  }
  void advance(double seconds) { advance(platform::fromSeconds(seconds)); }
  // Pumps the main loop until done() holds, waiting in real time (1 ms between
  // pumps) for work another thread delivers, such as loopback I/O; no clock
  // time passes. False once `seconds` of real time are gone.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<platform::ManualClock> clock;

 private:
  platform::TimeTicks start_;
};

}  // namespace kuvaro::testing
