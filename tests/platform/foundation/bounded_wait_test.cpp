// The bounded wait every test waits through, and the one registry of the
// process-wide instances' stops and resets.

#include "support/bounded_wait.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/lifecycle.h"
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

TEST(LifecycleRegistryTest, ResetsRunLastRegisteredFirstAndTakeInWhatTheyMake) {
  platform::LifecycleRegistry registry;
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

TEST(LifecycleRegistryTest, StopsRunLastStartedFirstOnceEachAndTakeInWhatTheyStart) {
  platform::LifecycleRegistry registry;
  std::vector<std::string> ran;
  auto stop = [&](std::string name) { return [&ran, name] { ran.push_back("stop " + name); }; };
  auto reset = [&](std::string name) { return [&ran, name] { ran.push_back("reset " + name); }; };
  registry.add("queues", stop("queues"), reset("queues"));
  registry.add("defaults", reset("defaults"));  // owns no thread: nothing to stop
  registry.add("reader", reset("reader"));
  registry.add("reader", stop("reader"), reset("a second reader"));  // its stop comes with a later making
  registry.add("link", [&] {
    ran.push_back("stop link");
    // A stop that starts an instance not seen before: it is stopped as well.
    registry.add("made by a stop", stop("made by a stop"), reset("made by a stop"));
  }, reset("link"));
  EXPECT_EQ(registry.stopOrder(), (std::vector<std::string>{"link", "reader", "queues"}));

  registry.stopAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"stop link", "stop reader", "stop queues", "stop made by a stop"}));
  ran.clear();
  registry.resetAll();  // the same list, the same order
  EXPECT_EQ(ran, (std::vector<std::string>{"reset made by a stop", "reset link", "reset reader", "reset defaults",
                                           "reset queues"}));
}

}  // namespace
