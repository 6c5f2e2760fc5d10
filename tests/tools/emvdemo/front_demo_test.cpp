// `emv-demo --front rezovodu` as a reviewer runs it: the RezOvodu front over
// the simulated headset jack, from startAudio through the reader's CAPK list
// to the swiped card's masked number, the same output from run to run, and usage errors.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoFront, TheRezOvoduFrontRunsOverTheJack) {
  const DemoRun run = runDemo("--front rezovodu");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex story(
      "RezOvodu front 2\\.9\\.2, build W135\\.[^\n]*; IntegratedAPI_Configuration: RezOvodu 2\\.9\\.2\n[^]*"
      "app:   startAudio -> YES\n[^]*"
      "app:   isDeviceHere\n"
      "stack -> reader  50 Init[^\n]*\n"
      "reader -> stack  5001 [^]*"
      "front: onDeviceHere: YES\n[^]*"
      "app:   getCAPKList\n"
      "stack -> reader  8280\n"
      "reader -> stack  0281 FF8241\n[^]*"
      "front: onReturnCAPKList: 2 records\n"
      "       location 01, rid A000000333, index 02\n"
      "       location 02, rid A000000003, index 92\n[^]*"
      "app:   checkCard[^\n]*\n"
      "stack -> reader  8100 DF39 03 E8, DF0E 01, DF60 01 20\n"
      "reader -> stack  0101\n"
      "reader -> stack  023E DF0E 01\n"
      "reader -> stack  0102 DF50 02, C4[^]*"
      "front: onWaitingForCard\n"
      "front: onWaitingForCard: 0\n[^]*"
      "front: onReturnCheckCardResult:cardDataDict: 4 \\(maskedPAN [0-9]{6}\\*+[0-9]{4}; ");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  EXPECT_EQ(runDemo("--front rezovodu").output, run.output);
}

TEST(EmvDemoFront, OnlyTheRezOvoduFrontIsKnown) {
  EXPECT_EQ(runDemo("--front").status, 2);
  EXPECT_EQ(runDemo("--front zirizav").status, 2);
}

}  // namespace
