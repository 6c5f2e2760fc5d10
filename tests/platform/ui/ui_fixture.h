#pragma once
// Shared set-up for the toolkit's tests: a manual clock, a fresh main loop
// pumped by hand, and fresh application, screen and animation state.

#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

namespace platform::ui::testing {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    RunLoop::resetMainForTesting();
    NotificationCenter::resetForTesting();
    Application::resetForTesting();
    Screen::resetForTesting();
    View::clearAnimationRecordsForTesting();
  }
  void TearDown() override {
    pump();
    Application::resetForTesting();
    RunLoop::resetMainForTesting();
    Clock::setCurrent(nullptr);
  }
  void pump() { RunLoop::main()->runUntil(clock->now()); }
  void advance(double seconds) {
    clock->advance(seconds);
    pump();
  }

  std::shared_ptr<ManualClock> clock;
};

}  // namespace platform::ui::testing
