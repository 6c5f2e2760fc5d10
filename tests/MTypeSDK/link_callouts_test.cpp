/*
 * Checks that an NLTimer's action can invalidate its own timer while it runs and still finish its
 * work. The manual clock advances one second to fire the action, and the test waits for the
 * action's captured values to be summed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MTypeSDK/RIRUD/NLTimers.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

class LinkCalloutsTest : public ManualClockTest {};

TEST_F(LinkCalloutsTest, ATimerActionMayInvalidateItsOwnTimer) {
  std::shared_ptr<NLTimer> timer;
  int sum = 0;
  kuvaro::testing::Signal ran;
  std::vector<int> ownState(64, 1);  // lives in the action, which must outlive the invalidation
  timer = std::make_shared<NLTimer>(
      1.0,
      [&timer, &sum, &ran, ownState](const platform::Value&) {
        // The action invalidates the timer before it reads its captured vector. A sum of 64
        // therefore shows the captures stayed alive after the invalidation.
        timer->invalidate();
        ran.update([&] { for (int v : ownState) sum += v; });
      },
      platform::Value(), false);
  timer->fire();
  clock->advance(1.0);
  EXPECT_TRUE(ran.waitFor("the timer's action", [&] { return sum == 64; }));
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
