// `emv-demo zirizav0` as a reviewer runs it: the card check of the legacy
// driver over the real transport and the simulated radio, frame by frame as
// the old-firmware reader took them, and what each fault of the reader ends in.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace {

using DemoRun = kuvaro::testing::ProgramRun;

DemoRun runDemo(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + EMV_DEMO_BINARY + "' zirizav0 " + args + " 2>&1");
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EmvDemoZiriZav0, ASilentReaderGetsTheCardCheckNineTimesThenTheDriverGivesUp) {
  const DemoRun run = runDemo("--fault silent");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string resends;
  for (int i = 0; i < 8; ++i) resends += "[^\n]*stack -> reader  AA 7A 01 00 02 10 02 23 BB  \\(command 7A, flag 01[^\n]*\n";
  const std::regex story("card check, swipe mode[^\n]*\n"
                         "[^\n]*stack -> reader  AA 7A 00 00 02 10 02 41 BB  \\(command 7A, flag 00, data 10 02\\)\n" +
                         resends +
                         "[^\n]*event onZiriZav0Error 55 \"GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond\"\n"
                         "[^\n]*9 card-check frame\\(s\\), 8 resend\\(s\\) \\(1.05(, (0.99|1.0[0-2])){7} s apart\\); "
                         "the error came 8.9[0-9] s after the first\n"
                         "[^\n]*driver state Idle");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  EXPECT_EQ(count(run.output, "reader -> stack"), 0u) << run.output;
}

TEST(EmvDemoZiriZav0, TheReadersAcknowledgementsReachTheDriver) {
  const DemoRun run = runDemo("");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count(run.output, "reader -> stack  notification AA F1 7A 00 27 BB"), 9u) << run.output;
  EXPECT_EQ(count(run.output, "transport -> driver  reply F1"), 9u) << run.output;
}

TEST(EmvDemoZiriZav0, EveryFaultOfTheReaderEndsAsTheRunExpects) {
  const char* faults[] = {"refusal", "bad-crc", "split", "late", "link-loss", "radio-off"};
  for (const char* fault : faults) {
    const DemoRun run = runDemo(std::string("--fault ") + fault);
    EXPECT_EQ(run.status, 0) << fault << "\n" << run.output;
  }
  const DemoRun refusal = runDemo("--fault refusal");
  EXPECT_NE(refusal.output.find("reader -> stack  notification AA F1 7A 01 20 BB"), std::string::npos) << refusal.output;
  EXPECT_EQ(runDemo("--fault nonsense").status, 2);
}

}  // namespace
