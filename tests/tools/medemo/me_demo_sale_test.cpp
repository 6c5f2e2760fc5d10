// `me-demo sale` as a reviewer runs it: the app's stripe and chip roads
// through the driver, in order, with card data redacted.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/cards/cards.h"
#include "support/run_program.h"

namespace {

// Builds a shell command that cuts the run off after 60 s, quotes the binary, puts "sale" before
// the arguments and leaves those unquoted so the shell splits them into words; "2>&1" folds stderr
// into the output, so ProgramRun holds both streams along with the exit status.
kuvaro::testing::ProgramRun runSale(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + ME_DEMO_BINARY + "' sale " + args + " 2>&1");
}

// Each piece of the story must appear in this order; "[^]*" matches any run of characters,
// newlines included, so other lines may come between them.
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
  // A run of 13 to 19 digits would be a card number in the clear; the masked account
  // "NNNNNN***NNNN" breaks that run with stars.
  EXPECT_TRUE(std::regex_search(out, story)) << out;
  EXPECT_FALSE(std::regex_search(out, std::regex("[0-9]{13,19}"))) << "no card number in the clear:\n" << out;
  // Running the same arguments a second time must give byte-for-byte the same output.
  EXPECT_EQ(runSale("stripe --amount 12.34").output, out);
}

TEST(MeDemoSale, RunsTheChipRoadThroughTheDriver) {
  const auto run = runSale("chip --amount 12.34");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  // The amount given as 12.34 shows up as the last two bytes of 9F02 in the 1C05 line.
  const std::regex story(
      "card presented to reader\\(s\\) \\[5\\]\n[^]*"
      "CA keys and AIDs loaded: the reader's kernel holds 1 CA key\\(s\\), 1 AID\\(s\\)\n[^]*"
      "1C05 \\(177 bytes\\): 9F02 00 00 00 00 12 34, 9C 00, DF7C 01, DF70 00, DF71 06, DF72 00, DF73 00, "
      "DF74 55 bytes, DF35 84 bytes\n[^]*"
      "onRequestOnline: answered at once with \"00\"\n[^]*"
      "1C06 8A 02 30 30\n[^]*"
      "1C07 end state 00\n[^]*"
      "onEmvFinished YES\n[^]*"
      "account [0-9]{6}\\*+[0-9]{4}, online PIN block 8 bytes\n[^]*"
      "field 55 \\(20 tags: 9F26 9F27 9F10 9F37 9F36 95 9A 9C 9F02 5F2A 82 9F1A 9F03 9F33 9F34 9F35 9F1E 84 9F09 "
      "9F41\\): 9f2608[0-9a-f]{16}9f2701809f10[^]*\n[^]*"
      "field 23: 001\n[^]*"
      "chip track 2 read \\(read model 18\\) under key 4: [0-9]+ bytes \\(enciphered\\)\n[^]*"
      "reader object destroyed\n");
  EXPECT_TRUE(std::regex_search(out, story)) << out;
  // The chip card's stripe data is checked directly: neither the full account nor the part of
  // track 2 that follows the account may appear.
  const auto& chip = sim::cards::defaultChip().stripe;
  EXPECT_EQ(out.find(chip.pan), std::string::npos) << "no card number in the clear:\n" << out;
  EXPECT_EQ(out.find(chip.track2.substr(chip.pan.size())), std::string::npos) << "no track data in the clear";

  // A declined chip sale still exits 0; only the end state 01 and onEmvFinished NO tell it apart.
  const auto declined = runSale("chip --amount 12.34 --decline");
  ASSERT_EQ(declined.status, 0) << declined.output;
  EXPECT_TRUE(std::regex_search(declined.output, std::regex("1C07 end state 01\n[^]*onEmvFinished NO\n")))
      << declined.output;
}

// Each of these arguments is refused with status 2 and the usage line: an unknown road, chip with
// no amount, --decline on the stripe road, and an amount that is not a number.
TEST(MeDemoSale, WantsARoadAndAnAmount) {
  for (const char* args : {"tap --amount 1", "chip", "stripe --amount 1 --decline", "chip --amount twelve"}) {
    const auto run = runSale(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.output.find("usage: me-demo sale stripe|chip --amount AMOUNT"), std::string::npos) << run.output;
  }
}

}  // namespace
