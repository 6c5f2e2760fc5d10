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
#include "support/manual_clock.h"

namespace platform::ui::testing {

class UiTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void beforeTearDown() override { pump(); }
};

}  // namespace platform::ui::testing
