// The app's reader set-up gives the API core the product's transport and reply
// decoder; without them every command of the ZiriZav front went nowhere.

#include <gtest/gtest.h>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "tests/support/manual_clock.h"

namespace {

using EmvReaderStackSetupTest = kuvaro::testing::FreshProcessTest;

TEST_F(EmvReaderStackSetupTest, TheAppsSetUpInstallsTheProductLink) {
  ASSERT_FALSE(VevErarizController::hasInstalledTransport());
  ASSERT_FALSE(VevErarizController::hasInstalledReplyDecoder());
  installEmvReaderStack();
  installEmvReaderProductLink();
  EXPECT_TRUE(VevErarizController::hasInstalledTransport());
  EXPECT_TRUE(VevErarizController::hasInstalledReplyDecoder());
}

}  // namespace
