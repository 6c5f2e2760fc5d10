// `me-demo link` as a reviewer runs it: for each system version the lines
// that show the link working, and the same output from run to run.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "me_demo_run.h"

namespace {

struct VersionCase {
  const char* version;
  const char* writeLog;
};

class MeDemoLink : public ::testing::TestWithParam<VersionCase> {};

INSTANTIATE_TEST_SUITE_P(Versions, MeDemoLink,
                         ::testing::Values(VersionCase{"8.0", "90/90/20 (each with response)"},
                                           VersionCase{"7.1", "20/20/20/20/20/20/20/20/20/20 (each without response)"}),
                         [](const auto& info) { return info.param.version[0] == '8' ? "V8" : "V7"; });

TEST_P(MeDemoLink, ShowsTheLinkWorkingTheSameWayEveryRun) {
  const VersionCase& c = GetParam();
  const DemoRun run = runDemo(std::string("link --version ") + c.version + " --readers 3");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;

  // In this order: the devices map with the reader's UUID, the connection,
  // the battery answer, the echo's write log, the drop and its close event.
  const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
  const std::regex story(
      "devices: 3 reader\\(s\\)[^]*"
      "\n +C-ME30-0001 +(" +
      uuid +
      ")\n[^]*"
      "\n +TY-0002 +" +
      uuid +
      "\n[^]*"
      "connected: connection 1, its close event EVENT_DEVICE_CONN_CLOSE_1\n[^]*"
      "battery: level 85 %, charging 0, USB power 1\n[^]*"
      "frame stack -> reader  1D0A /03  200 bytes\n[^]*"
      "echo: 189 bytes back, the same as sent\n[^]*"
      "write log of the echo frame: " +
      std::regex_replace(c.writeLog, std::regex("[()]"), "\\$&") +
      "\n[^]*"
      "notification NLDeviceDisconnectedNotification \\1\n[^]*"
      "event EVENT_DEVICE_CONN_CLOSE_1 \\(error domain EVENT_DEVICE_CONN_CLOSE_1, code -1\\)\n[^]*"
      "read clock: NLDeviceOutofLineException\\(-102\\)");
  EXPECT_TRUE(std::regex_search(out, story)) << out;

  const DemoRun again = runDemo(std::string("link --version ") + c.version + " --readers 3");
  EXPECT_EQ(again.output, out);
}

}  // namespace
