// `emv-demo sale` as a reviewer runs it: a chip sale from the scan to the
// transaction result, a stripe card with the PIN on the reader, a declined
// result, a reader that does not answer the EMV start, and usage errors.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoSale, AChipSaleRunsFromTheScanToTheTransactionResult) {
  const DemoRun run = runDemo("sale --amount 12.50");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex story(
      "stack -> reader  55 start-up 55 07 00 3F 00 00 03 E8 01 CE\n[^]*"
      "reader -> stack  66 [^]*"
      "stack -> reader  50 Init[^]*"
      "reader -> stack  5001 [^]*"
      "front: onZiriZavBTv4Connected\n[^]*"
      "stack -> reader  8000 [^]*"
      "reader -> stack  0001[^]*"
      "stack -> reader  8100 DF39 02 03E8, DF0E 01 03, DF60 02 0240\n[^]*"
      "reader -> stack  0101[^]*"
      "reader -> stack  023E[^]*"
      "reader -> stack  0102[^]*"
      "front: onZiriZavReturnCheckCardResult: 1\n[^]*"
      "stack -> reader  8200 [^]*"
      "reader -> stack  0201[^]*"
      "reader -> stack  0240[^]*"
      "stack -> reader  8206 9F02 06 000000001250, 9F03 06 000000000000, 5F2A 02 0156, 5F36 01 02, "
      "DF32 \\(16 glyph bytes\\), 9C 01 04\n[^]*"
      "reader -> stack  0207[^]*"
      "reader -> stack  0248[^]*"
      "stack -> reader  8218 DF3B 04 8A023030\n[^]*"
      "reader -> stack  0228[^]*"
      "stack -> reader  822A DE 01 00\n[^]*"
      "reader -> stack  0226[^]*"
      "front: onZiriZavReturnTransactionResult: 0\n");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  EXPECT_EQ(runDemo("sale --amount 12.50").output, run.output);
}

TEST(EmvDemoSale, VariantsEndAsTheStackSeesThem) {
  struct Row {
    const char* args;
    const char* ending;
  };
  const Row rows[] = {
      {"sale --amount 12.50 --card stripe", "front: onZiriZavReturnPinEntryResult: 0 with epb ("},
      {"sale --amount 12.50 --df2a 06", "front: onZiriZavReturnTransactionResult: 11\n"},
      {"sale --amount 12.50 --fault no-answer=8200",
       "3 sends of 8200 (3.0, 3.0 s apart)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    const DemoRun run = runDemo(row.args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(row.ending), std::string::npos) << run.output;
  }
  const DemoRun silent = runDemo("sale --amount 12.50 --fault no-answer=8200");
  EXPECT_NE(silent.output.find("front: onZiriZavError: 8 \"ZiriZavErrorType_CommError - DeviceNoRespond\""),
            std::string::npos)
      << silent.output;
  EXPECT_EQ(silent.output.find("onZiriZavReturnTransactionResult"), std::string::npos) << silent.output;
}

// The output's lines that start with `prefix` (keep) or all others (!keep).
std::string linesWith(const std::string& output, const std::string& prefix, bool keep) {
  std::string out, line;
  std::istringstream in(output);
  while (std::getline(in, line))
    if ((line.rfind(prefix, 0) == 0) == keep) out += line + "\n";
  return out;
}

// The same app calls against a reader with old firmware: the core hands it to
// its legacy driver after Init, and the sale runs to the same result. What the
// stack sends follows the events that cause it, and the reader's replies come
// in their order; but a reply and the event it causes may print in either
// order, as the driver delivers on main while its own thread goes on, so the
// two stories are checked apart.
TEST(EmvDemoSale, AnOldFirmwareReaderIsHandedToItsLegacyDriverAndServesTheSameCalls) {
  const DemoRun run = runDemo("sale --amount 12.50 --firmware old");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex stackAndApp(
      "stack -> reader  55 start-up 55 07 00 3F 00 00 03 E8 01 CE\n"
      "stack -> reader  50 Init \\(one-byte command, data 10 03 E8\\)\n[^]*"
      "front: onZiriZavBTv4Connected\n[^]*"
      "stack -> reader  08 10\n[^]*"
      "front: onZiriZavReturnDeviceInfo: [^]*"
      "stack -> reader  7A 10\n[^]*"
      "front: onZiriZavReturnCheckCardResult: 1\n[^]*"
      "stack -> reader  86 10 01\n[^]*"
      "front: onZiriZavRequestSetAmount\n[^]*"
      "stack -> reader  04 [^]*"
      "stack -> reader  06 01\n[^]*"
      "front: onZiriZavRequestOnlineProcess [^]*"
      "stack -> reader  12 8A 02 30 30\n[^]*"
      "front: onZiriZavRequestFinalConfirm\n[^]*"
      "stack -> reader  24 00\n[^]*"
      "front: onZiriZavReturnTransactionResult: 0\n");
  const std::regex reader(
      "reader -> stack  66 start-up reply 66 07 00 3F 00 00 03 E8 01 BD\n"
      "reader -> stack  F1 50 F1\n[^]*"
      "reader -> stack  7B [^]*"
      "reader -> stack  05 [^]*"
      "reader -> stack  07 [^]*"
      "reader -> stack  0F [^]*"
      "reader -> stack  25 [^]*"
      "reader -> stack  11 ");
  EXPECT_TRUE(std::regex_search(linesWith(run.output, "reader -> stack", false), stackAndApp)) << run.output;
  EXPECT_TRUE(std::regex_search(linesWith(run.output, "reader -> stack", true), reader)) << run.output;
  EXPECT_EQ(run.output.find("onZiriZavError"), std::string::npos) << run.output;
}

TEST(EmvDemoSale, AnOldFirmwareReaderIsHandedToItsLegacyDriverUpToTheCardCheck) {
  const DemoRun run = runDemo("sale --amount 12.50 --firmware old");
  // An event and the frame that caused it may be printed in either order.
  const std::regex story(
      "stack -> reader  55 start-up 55 07 00 3F 00 00 03 E8 01 CE\n"
      "reader -> stack  66 start-up reply 66 07 00 3F 00 00 03 E8 01 BD\n"
      "stack -> reader  50 Init \\(one-byte command, data 10 03 E8\\)\n[^]*"
      "reader -> stack  F1 50 F1\n[^]*"
      "app:   getDeviceInfo\n[^]*"
      "stack -> reader  08 10\n[^]*"
      "front: onZiriZavReturnDeviceInfo: [^]*"
      "stack -> reader  7A 10\n[^]*"
      "reader -> stack  7B [^]*"
      "front: onZiriZavReturnCheckCardResult: ");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  EXPECT_NE(run.output.find("front: onZiriZavBTv4Connected\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("onZiriZavError"), std::string::npos) << run.output;
}

TEST(EmvDemoSale, UnknownArgumentsAreUsageErrors) {
  EXPECT_EQ(runDemo("sale").status, 2);
  EXPECT_EQ(runDemo("sale --amount 1 --card gold").status, 2);
  EXPECT_EQ(runDemo("sale --amount 1 --fault nonsense").status, 2);
  EXPECT_EQ(runDemo("sale --amount 1 --firmware ancient").status, 2);
}

}  // namespace
