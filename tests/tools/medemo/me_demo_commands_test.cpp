// `me-demo commands` as a reviewer runs it: device information, the card
// reader opened with the app's prompt, the stripe read with its account
// masked, a PIN block and a MAC by their lengths, the same on every run, and
// no card data in the clear.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/cards/cards.h"
#include "me_demo_run.h"

namespace {

TEST(MeDemoCommands, ReadsTheStripeCardAndTakesAPinAndAMac) {
  const DemoRun run = runDemo("commands --card stripe");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;

  const std::regex story(
      "device information: NLCmdGetDeviceInfo\n[^]*"
      "frame reader -> stack  F101 /02 [^\n]*result \"00\"\n[^]*"
      "SN ME30K0000001, [^]*"
      "keys: main yes, working yes[^]*"
      "open card reader: NLCmdOpenCardReaderWithScreenShow units \\[4, 5\\], 60 s, prompt 请刷卡或者插入IC卡\n[^]*"
      "reader screen: 请刷卡或者插入IC卡\n[^]*"
      "card taken by module types \\[4\\]\n[^]*"
      "account 622609\\*{6}5670, tracks \\[2, 4\\] enciphered, track 2 40 bytes, track 3 72 bytes\n[^]*"
      "reader screen: 请输入密码\n[^]*"
      "6 digits, PIN block 8 bytes\n[^]*"
      "answer code 00, MAC 8 bytes\n[^]*"
      "frame reader -> stack  D102 [^\n]*result \"00\"\n[^]*"
      "done\n");
  EXPECT_TRUE(std::regex_search(out, story)) << out;

  const auto& card = sim::cards::defaultStripe();
  for (const std::string& secret : {card.pan, card.track2, card.track3})
    EXPECT_EQ(out.find(secret), std::string::npos) << "card data in the clear";

  EXPECT_EQ(runDemo("commands --card stripe").output, out);
}

TEST(MeDemoCommands, RefusesACardTheSetLacks) {
  const DemoRun run = runDemo("commands --card platinum");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("no stripe card named \"platinum\""), std::string::npos) << run.output;
}

}  // namespace
