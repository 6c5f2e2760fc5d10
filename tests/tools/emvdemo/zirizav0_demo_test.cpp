// `emv-demo zirizav0` as a reviewer runs it: the card check and the chip and
// stripe sales of the legacy driver over the real transport and the simulated
// radio, frame by frame as the old-firmware reader took them, and what each
// fault of the reader ends in.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace zirizav0_demo_test {

using DemoRun = kuvaro::testing::ProgramRun;

// The demo runs under timeout 60 so that a hanging run ends, and stderr is folded into the output
// the tests search. The args go through the shell after the word zirizav0, so an empty string runs
// its default.
DemoRun runDemo(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + EMV_DEMO_BINARY + "' zirizav0 " + args + " 2>&1");
}

// Each search starts one character past the last find, so overlapping finds count: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// There are nine frames in all: the first card check with flag 00, then eight resends with flag 01
// whose byte before BB is 23 instead of 41. The first gap is 1.05 s and the seven after it may be
// 0.99 to 1.02 s, so some jitter of the timer passes.
TEST(EmvDemoZiriZav0, ASilentReaderGetsTheCardCheckNineTimesThenTheDriverGivesUp) {
  const DemoRun run = runDemo("--fault silent");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string resends;
  // Each line may start with anything, as [^\n]* keeps to that one line. The eight resends must
  // follow the first frame with no other line between them.
  for (int i = 0; i < 8; ++i) resends += "[^\n]*stack -> reader  AA 7A 01 00 02 10 02 23 BB  \\(command 7A, flag 01[^\n]*\n";
  const std::regex story("card check, swipe mode[^\n]*\n"
                         "[^\n]*stack -> reader  AA 7A 00 00 02 10 02 41 BB  \\(command 7A, flag 00, data 10 02\\)\n" +
                         resends +
                         "[^\n]*event onZiriZav0Error 55 \"GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond\"\n"
                         "[^\n]*9 card-check frame\\(s\\), 8 resend\\(s\\) \\(1.05(, (0.99|1.0[0-2])){7} s apart\\); "
                         "the last error came 8.9[0-9] s after the first\n"
                         "[^\n]*driver state Idle");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // The silent reader answers nothing, so no line from the reader may appear.
  EXPECT_EQ(count(run.output, "reader -> stack"), 0u) << run.output;
}

// Without a fault, the reader acknowledges the one card check. The driver sends it once, never
// again, and waits for a card with no error.
TEST(EmvDemoZiriZav0, TheReadersAcknowledgementMakesTheDriverWaitForACard) {
  const DemoRun run = runDemo("");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count(run.output, "reader -> stack  notification AA F1 7A 00 27 BB"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "stack -> reader  AA 7A"), 1u) << run.output;
  EXPECT_NE(run.output.find("the driver waits for a card"), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "event onZiriZav0Error"), 0u) << run.output;
}

// Each fault name must be taken and must end the run with status 0. What a fault shows is checked
// here only for refusal.
TEST(EmvDemoZiriZav0, EveryFaultOfTheReaderEndsAsTheRunExpects) {
  const char* faults[] = {"refusal", "bad-crc", "split", "late", "link-loss", "radio-off"};
  for (const char* fault : faults) {
    const DemoRun run = runDemo(std::string("--fault ") + fault);
    EXPECT_EQ(run.status, 0) << fault << "\n" << run.output;
  }
  const DemoRun refusal = runDemo("--fault refusal");
  EXPECT_NE(refusal.output.find("reader -> stack  notification AA F1 7A 01 20 BB"), std::string::npos) << refusal.output;
  // The closing quote is part of what is counted, so a status of 10 or more would not count;
  // exactly nine refusals must be reported.
  EXPECT_EQ(count(refusal.output, "Unknown command status 1\""), 9u) << refusal.output;
  // Status 2 comes for a fault name the demo does not know, and for a sale given no amount.
  EXPECT_EQ(runDemo("--fault nonsense").status, 2);
  EXPECT_EQ(runDemo("sale").status, 2) << "a sale needs its amount";
}

// Each reply with the acknowledgement it got, then the next step, in order.
TEST(EmvDemoZiriZav0, AChipSaleRunsToItsApproval) {
  const DemoRun run = runDemo("sale --amount 12.50");
  ASSERT_EQ(run.status, 0) << run.output;
  // [^]*? spans any lines but as few as it can, while [^\n]* stays on one line. So each reply is
  // followed straight by its event and then its acknowledgement, and 12.50 goes out as the six
  // bytes 00 00 00 00 12 50.
  const std::regex story(
      "reply 7B, resend byte 00[^\n]*\n"
      "[^\n]*event onZiriZav0ReturnCheckCardResult 36\n"
      "[^\n]*stack -> reader  acknowledgement F1 7B 00\n"
      "[^\n]*\\(command 86[^\n]*\n[^]*?"
      "[^\n]*event onZiriZav0RequestSetAmount\n"
      "[^\n]*stack -> reader  acknowledgement F1 05 00\n"
      "[^\n]*\\(command 04, flag 00, data 00 00 00 00 12 50 [^\n]* 01 56 [^\n]*\n[^]*?"
      "[^\n]*event onZiriZav0RequestSelectApplication \\[PBOC DEBIT\\] \\[ZAV CREDIT\\]\n"
      "[^\n]*stack -> reader  acknowledgement F1 07 00\n"
      "[^\n]*\\(command 06, flag 00, data 01\\)\n[^]*?"
      "[^\n]*event onZiriZav0RequestPinEntry[^\n]*\n[^]*?"
      "[^\n]*reply 0F[^\n]*\n[^\n]*reply 0F[^\n]*\n[^]*?"
      "[^\n]*event onZiriZav0RequestOnlineProcess \\([0-9]+ bytes of card data\\)\n[^]*?"
      "[^\n]*event onZiriZav0RequestFinalConfirm\n[^]*?"
      "[^\n]*\\(command 24, flag 00, data 00\\)\n[^]*?"
      "[^\n]*reply 11, resend byte 00[^\n]*\n"
      "[^\n]*stack -> reader  acknowledgement F1 11 00\n"
      "[^\n]*event onZiriZav0ReturnTransactionResult 72\n");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // The online process is asked for once, and no error comes on the way.
  EXPECT_EQ(count(run.output, "event onZiriZav0RequestOnlineProcess"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "event onZiriZav0Error"), 0u) << run.output;
}

TEST(EmvDemoZiriZav0, AStripeSaleEndsWithTheMaskedCardNumber) {
  const DemoRun run = runDemo("sale --amount 12.50 --card stripe");
  ASSERT_EQ(run.status, 0) << run.output;
  // The stripe card's track data comes as two 7B replies, both with resend byte 00.
  EXPECT_EQ(count(run.output, "reply 7B, resend byte 00"), 2u) << "a track-data packet in two pieces\n" << run.output;
  // The pattern is six digits, then at least one X, then four digits: the masked number's shape,
  // not its digits.
  const std::regex result("event onZiriZav0ReturnCheckCardResult 39 maskedPAN [0-9]{6}X+[0-9]{4}\n");
  EXPECT_TRUE(std::regex_search(run.output, result)) << run.output;
  // The whole card number never shows: only its first six and last four digits.
  const std::regex wholeNumber("[0-9]{12,}");
  // Any run of twelve or more digits anywhere in the output fails this, wherever it comes from.
  EXPECT_FALSE(std::regex_search(run.output, wholeNumber)) << run.output;
}

// The reader sends the card check reply again with resend byte 01. The stack acknowledges both,
// reports the check once, and the sale still ends with result 72.
TEST(EmvDemoZiriZav0, ARepeatedReplyIsAcknowledgedTwiceAndReportedOnce) {
  const DemoRun run = runDemo("sale --amount 12.50 --fault repeat");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count(run.output, "reply 7B, resend byte 01"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "stack -> reader  acknowledgement F1 7B 00"), 2u) << run.output;
  EXPECT_EQ(count(run.output, "event onZiriZav0ReturnCheckCardResult"), 1u) << run.output;
  EXPECT_NE(run.output.find("event onZiriZav0ReturnTransactionResult 72"), std::string::npos) << run.output;
}

}  // namespace zirizav0_demo_test
