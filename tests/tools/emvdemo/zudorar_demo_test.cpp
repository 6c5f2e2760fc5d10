// `emv-demo zudorar` as a reviewer runs it: the firmware read and a swipe
// between the swiper driver and the simulated swiper on the headset jack,
// and the silent swiper's time-out.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace zudorar_demo_test {

using DemoRun = kuvaro::testing::ProgramRun;

// As in the other demo tests, the run is cut off after 60 s, stderr goes into the output, and the
// args are split by the shell after zudorar.
DemoRun runDemo(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + EMV_DEMO_BINARY + "' zudorar " + args + " 2>&1");
}

// The driver's request is heard as a 1000 Hz tone before its frame, and the swiper's reply frame
// must be followed by the version event.
TEST(EmvDemoZUdorar, TheFirmwareVersionGoesOutAsToneAndFrameAndComesBack) {
  const DemoRun run = runDemo("firmware");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex story("swiper heard     tone 1000 Hz, then frame 00 02 00 00 D6[^\n]*\n"
                         "[^\n]*swiper -> stack  00 04 01 02 03 04 6C[^\n]*\n"
                         "[^\n]*event onGetFirmwareVersionCompleted \"1.2.3\"");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
}

// The swipe's frame follows the tone. The card number shows with only its first six and last four
// digits, and neither the whole number nor the KSN appears anywhere.
TEST(EmvDemoZUdorar, ASwipedStripeCardIsShownMasked) {
  const DemoRun run = runDemo("swipe --card stripe");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("tone 1000 Hz, then frame 07 03 00 00 00"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("maskedPAN \"622609XXXXXX5670\", expiryDate \"1228\""), std::string::npos) << run.output;
  // Neither the whole card number nor the KSN is printed.
  EXPECT_EQ(run.output.find("6226090012345670"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("FFFF9876543210E00001"), std::string::npos) << run.output;
}

// With no reply, the driver gives up at 2.000 s with error -4, and no swiper frame is printed. An
// unknown card name is a usage error, status 2.
TEST(EmvDemoZUdorar, ASilentSwiperEndsInTheDriversTimeOut) {
  const DemoRun run = runDemo("firmware --fault silent");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("2.000 s  event onError -4 \"ERROR_FAIL_TO_GET_FIRMWARE_VERSION\""), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("swiper -> stack"), std::string::npos) << run.output;
  EXPECT_EQ(runDemo("swipe --card nobody").status, 2);
}

// Each fault ends the run with status 0 and shows as its own driver event: a decode error for
// bad-check, and the unplug event for unplug.
TEST(EmvDemoZUdorar, TheOtherFaultsEndAsTheDriverSeesThem) {
  const DemoRun badCheck = runDemo("swipe --fault bad-check");
  ASSERT_EQ(badCheck.status, 0) << badCheck.output;
  EXPECT_NE(badCheck.output.find("event onDecodeError 1"), std::string::npos) << badCheck.output;
  const DemoRun unplug = runDemo("firmware --fault unplug");
  ASSERT_EQ(unplug.status, 0) << unplug.output;
  EXPECT_NE(unplug.output.find("event onDeviceUnplugged"), std::string::npos) << unplug.output;
}

}  // namespace zudorar_demo_test
