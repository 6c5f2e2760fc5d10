/*
 * Checks that route-change listeners which take an info dictionary get a reason code for each
 * change, while plain listeners on the same shared Session still hear only the route changes. A
 * plug and an unplug on SimulatedJack each add a notice, and so does a category change, but
 * setting the same category again adds none. Shared state is reset before and after so listeners
 * that capture this test's locals do not outlive it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/lifecycle.h"

namespace {

using namespace platform::audio;

class Headset : public JackDevice {
 public:
  void onOutput(const float*, const float*, size_t, double) override {}
  void onInput(float*, size_t, double) override {}
};

TEST(SessionRouteReasons, PlugUnplugAndCategoryChangesCarryTheirReason) {
  platform::resetAllForTesting();
  auto& session = Session::shared();
  std::vector<int64_t> reasons;
  int plainCalls = 0;
  session.addRouteChangeReasonListener([&](const platform::Dictionary& info) {
    const platform::Value* reason = info.find(Session::kRouteChangeReasonKey);
    // A missing reason key is recorded as -1, so it shows up as a mismatch in the expected vector.
    reasons.push_back(reason ? reason->asInt() : -1);
  });
  session.addRouteChangeListener([&] { ++plainCalls; });

  SimulatedJack::shared().plug(std::make_shared<Headset>());
  SimulatedJack::shared().unplug();
  session.setCategory(Category::PlayAndRecord);
  session.setCategory(Category::PlayAndRecord);  // no change, no notice
  EXPECT_EQ(reasons, (std::vector<int64_t>{Session::kReasonNewDevice, Session::kReasonOldDeviceUnavailable,
                                           Session::kReasonCategoryChange}));
  // The listeners without a reason hear the route changes only, as before.
  EXPECT_EQ(plainCalls, 2);
  // Clears the listeners, which hold references to this test's locals, from the shared session.
  platform::resetAllForTesting();
}

}  // namespace
