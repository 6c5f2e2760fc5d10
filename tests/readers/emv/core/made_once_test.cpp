// The controller is made once, however many threads ask for it first.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "readers/emv/core/VevErarizController.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"

namespace {

// Counts the controllers made: each making puts the legacy drivers' states
// back to uninitialised, once.
struct CountingDrivers : VevErarizLegacyDrivers {
  std::atomic<int> makings{0};
  int32_t getRezOvodu0ControllerState() override { return 0; }
  int32_t getZiriZav0ControllerState() override { return 0; }
  void updateRezOvodu0ControllerState(int32_t state) override {
    if (state == VevErarizController::kCommLinkUninitialized) ++makings;
  }
  void updateZiriZav0ControllerState(int32_t) override {}
  void switchToRezOvodu0() override {}
  void switchToZiriZav0(int32_t) override {}
};

using MadeOnce = kuvaro::testing::FreshProcessTest;

TEST_F(MadeOnce, TwoThreadsAskingFirstAtOnceMakeOneController) {
  // A race: each round gives it another chance to show.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    VevErarizController::resetForTesting();
    auto drivers = std::make_shared<CountingDrivers>();
    VevErarizController::installLegacyDrivers(drivers);

    kuvaro::testing::Signal gate;
    int arrived = 0;  // under the gate's lock
    // Each asker, once it has the controller, switches to audio: no making
    // may put the comm mode back afterwards.
    const auto ask = [&] {
      gate.update([&] { ++arrived; });
      gate.waitFor("both askers at the gate", [&] { return arrived == 2; });
      auto controller = VevErarizController::sharedController();
      controller->setCommMode(1);
      return controller;
    };
    kuvaro::testing::Async<std::shared_ptr<VevErarizController>> first(ask);
    kuvaro::testing::Async<std::shared_ptr<VevErarizController>> second(ask);
    const auto a = first.get("the first asker");
    const auto b = second.get("the second asker");

    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a, b);
    ASSERT_EQ(drivers->makings.load(), 1);
    ASSERT_EQ(a->getCurrentCommMode(), 1);
  }
}

}  // namespace
