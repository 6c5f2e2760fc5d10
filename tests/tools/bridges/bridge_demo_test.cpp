// `bridge-demo` as a reviewer runs it: the keys loaded with matching check
// values, ME and ZiriZav reads through the app's managers, declines, and no
// card number in the clear.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/cards/cards.h"
#include "support/run_program.h"

namespace {

using DemoRun = kuvaro::testing::ProgramRun;

// Each run is cut off after 60 s of real time.
DemoRun runDemo(const std::string& args) {
  // The binary path is single-quoted so it stays one shell word, while args go in unquoted so the
  // shell splits them into options; 2>&1 puts stderr into output, so refusals show there too, and
  // timeout's own exit status reaches status if the run is cut off.
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + BRIDGE_DEMO_BINARY + "' " + args + " 2>&1");
}

void expectNoCardNumbers(const std::string& out) {
  // Both the simulator's default stripe card and default chip card are checked; a masked number
  // never contains the full one, since stars replace its middle digits, so any hit means a clear
  // card number was printed.
  for (const std::string& pan : {sim::cards::defaultStripe().pan, sim::cards::defaultChip().stripe.pan})
    EXPECT_EQ(out.find(pan), std::string::npos) << "a card number in the clear";
}

TEST(BridgeDemo, KeysAreDownloadedAndLoadedWithMatchingCheckValues) {
  const DemoRun run = runDemo("keys");
  ASSERT_EQ(run.status, 0) << run.output;
  // In ECMAScript regex [^] matches any character including a newline, so [^]* skips any lines
  // between the steps while the steps must still come in this order; the backreferences \1 and \2
  // make the downloaded count equal the count the reader holds, so "3 downloaded, the reader holds
  // 3" matches and "3 downloaded, the reader holds 2" does not.
  const std::regex story(
      "connected C-ME30-0001 through QVMKDeviceManager[^\n]*\n[^]*"
      "RIDs \\(CA public keys\\): downloaded, loaded yes; ([0-9]+) downloaded, the reader holds \\1 CA key\\(s\\)\n[^]*"
      "AIDs \\(application parameters\\): downloaded, loaded yes; ([0-9]+) downloaded, the reader holds \\2 AID\\(s\\)\n[^]*"
      "master key: downloaded, loaded yes\n[^]*"
      "work keys \\(MAC, PIN, track\\): downloaded, loaded yes; check values match\n");
  // regex_search, not regex_match, so the story may start and end anywhere in the output.
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
}

TEST(BridgeDemo, MeChipAndStripeReadsAndADecline) {
  const DemoRun chip = runDemo("read me --card chip --amount 12.34");
  ASSERT_EQ(chip.status, 0) << chip.output;
  // The card must be masked as six digits, at least one star, four digits, and the f55 line must
  // list exactly these tags in this order.
  EXPECT_TRUE(std::regex_search(
      chip.output, std::regex("result 0, card type 1, card [0-9]{6}\\*+[0-9]{4}\n[^]*f23 [0-9]{3}\n[^]*"
                              "f55 tags: 9F26 9F27 9F10 9F37 9F36 95 9A 9C 9F02 5F2A 82 9F1A 9F03 9F33 9F34 9F35 "
                              "9F1E 84 9F09 9F41\n[^]*ksn [0-9]+\n")))
      << chip.output;
  const DemoRun stripe = runDemo("read me --card stripe");
  ASSERT_EQ(stripe.status, 0) << stripe.output;
  EXPECT_TRUE(std::regex_search(stripe.output, std::regex("result 0, card type 0, [^]*PIN block 8 bytes\n")))
      << stripe.output;
  const DemoRun declined = runDemo("read me --decline");
  // The decline run's exit status is not checked; only its result code and message count.
  EXPECT_NE(declined.output.find("result 900 \"卡片拒绝交易\""), std::string::npos) << declined.output;
  // Only the two reads are checked for clear card numbers; the decline run's output is not.
  for (const auto* out : {&chip.output, &stripe.output}) expectNoCardNumbers(*out);
}

// The same reader with current and with old firmware (served by the legacy
// driver after the core's hand-off) gives the manager results of one shape.
TEST(BridgeDemo, ZiriZavStripeAndChipReadsAndADeclineWhateverTheFirmware) {
  // Each literal becomes a std::string so it can be joined with + below, and SCOPED_TRACE names
  // the reader in any failure, since both passes run the same expectations.
  for (const std::string reader : {"zirizav", "zirizav-legacy"}) {
    SCOPED_TRACE(reader);
    const DemoRun stripe = runDemo("read " + reader + " --card stripe");
    ASSERT_EQ(stripe.status, 0) << stripe.output;
    // Unlike the ME test, the masked number is fixed here, and divNo must be exactly 16 upper-case
    // hex digits.
    EXPECT_TRUE(std::regex_search(
        stripe.output,
        std::regex("result 0, card type 0, card 622609\\*+5670\n[^]*divNo [0-9A-F]{16}\n[^]*PIN block 8 bytes\n")))
        << stripe.output;
    const DemoRun chip = runDemo("read " + reader);
    ASSERT_EQ(chip.status, 0) << chip.output;
    // Here f23 must be 001 and divNo a fixed value, whatever the firmware.
    EXPECT_TRUE(std::regex_search(chip.output, std::regex("result 0, card type 1, card 621700\\*+0122\n"
                                                          "[^]*f23 001\n[^]*f55 [0-9]+ bytes[^\n]*\n"
                                                          "[^]*divNo FFFF9876543210E0\n")))
        << chip.output;
    const DemoRun declined = runDemo("read " + reader + " --decline");
    // The decline's code and text differ from the ME reader's.
    EXPECT_NE(declined.output.find("result 5 \"交易不成功\""), std::string::npos) << declined.output;
    for (const auto* out : {&chip.output, &stripe.output}) expectNoCardNumbers(*out);
  }
}

TEST(BridgeDemo, RefusesWhatItCannotRun) {
  // Status 2 is a refusal before any run: first an unknown reader name, then an unknown --card
  // value for a known reader.
  EXPECT_EQ(runDemo("read ostrel").status, 2);
  EXPECT_EQ(runDemo("read me --card nosuchcard").status, 2);
}

}  // namespace
