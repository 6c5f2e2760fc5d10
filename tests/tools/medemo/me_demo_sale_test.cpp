// `me-demo sale stripe` as a reviewer runs it: the app's stripe road through
// the driver, in order, with card data redacted, the same every run.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace {

kuvaro::testing::ProgramRun runSale(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + ME_DEMO_BINARY + "' sale " + args + " 2>&1");
}

TEST(MeDemoSale, RunsTheStripeRoadThroughTheDriver) {
  const auto run = runSale("stripe --amount 12.34");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  const std::regex story(
      "driver: RIRUD version 1\\.3\\.1 release\n[^]*"
      "master key 1 loaded under KEK 02: answer 00\n[^]*"
      "working key 2 loaded, check value [0-9A-F]{16}\n[^]*"
      "working key 3 loaded, check value [0-9A-F]{16}\n[^]*"
      "working key 4 loaded, check value [0-9A-F]{16}\n[^]*"
      "screen: 输入金额为: 12\\.34, 请刷卡或者插入IC卡\n[^]*"
      "card reader open \\[4, 5\\] for 60 s\n[^]*"
      "card presented to reader\\(s\\) \\[4\\]\n[^]*"
      "tracks 2 and 3 read under key 4: account [0-9]{6}\\*+[0-9]{4}, track 2 [0-9]+ bytes[^]*"
      "card reader and swiper closed\n[^]*"
      "PIN entry under key 2 for [0-9]+ s\n[^]*"
      "PIN entered: 6 digits, PIN block 8 bytes\n[^]*"
      "MAC under key 3, algorithm 2: [0-9A-F]{16}\n[^]*"
      "reader object destroyed\n[^]*"
      "event EVENT_DEVICE_CONN_CLOSE_[0-9]+\n");
  EXPECT_TRUE(std::regex_search(out, story)) << out;
  EXPECT_FALSE(std::regex_search(out, std::regex("[0-9]{13,19}"))) << "no card number in the clear:\n" << out;
  EXPECT_EQ(runSale("stripe --amount 12.34").output, out);
}

TEST(MeDemoSale, WantsStripeAndAnAmount) {
  const auto run = runSale("chip --amount 1");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("usage: me-demo sale stripe --amount AMOUNT"), std::string::npos) << run.output;
}

}  // namespace
