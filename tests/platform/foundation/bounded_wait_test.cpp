// The bounded wait every test waits through, and the one reset of the
// process-wide instances.

#include "support/bounded_wait.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/test_resets.h"
#include "support/manual_clock.h"

namespace {

using BoundedWaitTest = kuvaro::testing::ManualClockTest;

TEST_F(BoundedWaitTest, TheWatchdogEndsAWaitThatNothingEndsAndNamesWhatWasAwaited) {
  // The wait goes through the manual clock, which nobody advances: only the
  // real-time watchdog can end it.
  kuvaro::testing::Flag never;
  bool answered = true;
  EXPECT_NONFATAL_FAILURE(answered = never.waitFor("reply to 1D 01", std::chrono::milliseconds(50)),
                          "timed out after 50 ms waiting for: reply to 1D 01");
  EXPECT_FALSE(answered);
}

TEST(ResetRegistryTest, ResetsRunLastRegisteredFirstAndTakeInWhatTheyMake) {
  platform::ResetRegistry registry;
  std::vector<std::string> ran;
  registry.add("defaults", [&] { ran.push_back("defaults"); });
  registry.add("settings", [&] {
    ran.push_back("settings");
    // A reset whose clean-up makes an instance of a kind not seen before.
    registry.add("made by a reset", [&] { ran.push_back("made by a reset"); });
  });
  registry.add("defaults", [&] { ran.push_back("a second defaults"); });  // made again: keeps its place
  registry.resetAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"settings", "defaults", "made by a reset"}));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"defaults", "settings", "made by a reset"}));
}

}  // namespace
