// `emv-demo` as a reviewer runs it: the link story, two faults, the same
// output from run to run, and usage errors.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoLink, ShowsTheReaderListedConnectedAndTheExchangesInOrder) {
  const DemoRun run = runDemo("link");
  ASSERT_EQ(run.status, 0) << run.output;
  // [0-9A-F-]{36} takes a 36-character identifier of upper-case hex digits and dashes, as in a
  // UUID's printed form.
  const std::regex story(
      "listed ZiriZav-0001  [0-9A-F-]{36}  RSSI -58 dBm\n[^]*"
      "connected: the link is usable \\(FFA2 write found, FFA1 notify found\\)\n[^]*"
      "stack -> reader  start-up 55 07 00 3F 00 00 03 E8 01 CE\n[^]*"
      "validated: the reader's start-up reply 66 07 00 3F 00 00 03 E8 01 BD\n[^]*"
      "stack -> reader  stuffed frame AA 50 80 00 03 10 03 E8 4B BB\n[^]*"
      "validated into the channel dictionary: channelStatus 0, [^\n]*channelDataLength 4[^\n]*\n[^]*"
      "channelDataLength 0 \\(an ACK\\)\n[^]*"
      "disconnected: ZiriZav-0001");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // A second run must print the same output byte for byte.
  EXPECT_EQ(runDemo("link").output, run.output);
}

TEST(EmvDemoLink, FaultsEndAsTheStackSeesThem) {
  const DemoRun noFfa1 = runDemo("link --fault no-ffa1");
  // The fault ends in the Bluetooth error, yet the run exits 0, and no connected: line may appear.
  EXPECT_EQ(noFfa1.status, 0) << noFfa1.output;
  EXPECT_NE(noFfa1.output.find("Bluetooth LE error 6"), std::string::npos) << noFfa1.output;
  EXPECT_EQ(noFfa1.output.find("connected:"), std::string::npos) << noFfa1.output;

  const DemoRun split = runDemo("link --fault split");
  EXPECT_EQ(split.status, 0) << split.output;
  // {2,} needs at least two notification lines right after the frame, and the validation line must
  // follow at once, so one dictionary is built from a reply split across several notifications.
  const std::regex oneFromSeveral(
      "stuffed frame AA 50 80 00 03 10 03 E8 4B BB\n"
      "([^\n]*notification of [0-9]+ bytes\n){2,}"
      "[^\n]*validated into the channel dictionary[^\n]*channelDataLength 4");
  EXPECT_TRUE(std::regex_search(split.output, oneFromSeveral)) << split.output;
}

TEST(EmvDemo, UnknownArgumentsAreUsageErrors) {
  EXPECT_EQ(runDemo("core --fault nonsense").status, 2);
  EXPECT_EQ(runDemo("link --fault nonsense").status, 2);
  // An empty argument list is a usage error too.
  EXPECT_EQ(runDemo("").status, 2);
}

}  // namespace
