// The sale script of the simulated EMV reader: which frames answer each
// command of a sale, read back with the reader's own codec.
#include <gtest/gtest.h>

#include <atomic>

#include "sim/emvreader/emv_sim_codec.h"
#include "platform/foundation/text.h"
#include "sim/emvreader/sale_script.h"
#include "sim/tlv/ber_tlv.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"
#include "platform/foundation/dispatch.h"

namespace sale_script_test {

using platform::Bytes;
namespace emv = sim::emv;

// "code" or "code TAG=VALUE ..." for each frame, with a "*" for the resend bit.
std::vector<std::string> describe(const std::optional<std::vector<sim::EmvApiReader::ScriptedFrame>>& frames,
                                  std::initializer_list<std::string> shownTags = {}) {
  std::vector<std::string> out;
  // No answer gives the single line "(not scripted)". An empty but scripted answer gives no lines.
  if (!frames) return {"(not scripted)"};
  for (const auto& f : *frames) {
    // The "*" marks a frame whose resend flag is set, as for the repeated online request below.
    std::string line = emv::hex(Bytes(f.apiFrame.begin(), f.apiFrame.begin() + 2)) + (f.resend ? "*" : "");
    const auto items = sim::tlv::readItems(Bytes(f.apiFrame.begin() + 5, f.apiFrame.end() - 1));
    EXPECT_TRUE(items) << line;
    EXPECT_EQ(emv::crc8(f.apiFrame, 0, f.apiFrame.size() - 1), f.apiFrame.back()) << line;
    // The shown tags come out in the order of the frame's items, not the order of shownTags: for
    // {"DF51", "DF05"} below, the line reads DF05 before DF51.
    if (items)
      for (const auto& [tag, value] : *items)
        for (const auto& shown : shownTags)
          if (emv::hex(tag) == shown) line += " " + shown + "=" + emv::hex(value);
    out.push_back(line);
  }
  return out;
}

// Builds a single TLV item, for example tlv("DF0E", {0x03}) for the start of the card check.
Bytes tlv(std::string_view tagHex, const Bytes& value) {
  return sim::tlv::write({{H(tagHex), value}});
}

TEST(EmvSaleScript, AChipSaleStepByStep) {
  sim::EmvSaleScript script({});
  using V = std::vector<std::string>;
  // The DF0E value sent with 0x8100 comes back in 023E, and with the default config the card check
  // ends with 0102 DF50=01 at once.
  EXPECT_EQ(describe(script.answer(0x8100, tlv("DF0E", {0x03})), {"DF0E", "DF50"}),
            (V{"0101", "023E DF0E=03", "0102 DF50=01"}));
  // 0x823F is answered with nothing, and it does not appear in commands() below, any more than the
  // unscripted 0x800E does.
  EXPECT_EQ(describe(script.answer(0x823F, {})), V{});
  EXPECT_EQ(describe(script.answer(0x8200, {})), (V{"0201", "0240"}));
  EXPECT_EQ(describe(script.answer(0x8206, {})), (V{"0207", "0248"}));
  // The issuer answer 8A 02 30 30 is the approving one; the outcome table below sets it against 30
  // 35.
  EXPECT_EQ(describe(script.answer(0x8218, tlv("DF3B", {0x8A, 0x02, 0x30, 0x30}))), (V{"0219", "0228"}));
  EXPECT_EQ(describe(script.answer(0x822A, tlv("DE", {0x00})), {"DF2A"}), (V{"022B", "0226 DF2A=00"}));
  // Each scripted command is recorded in the order it was taken.
  EXPECT_EQ(script.commands(), (std::vector<uint16_t>{0x8100, 0x8200, 0x8206, 0x8218, 0x822A}));
  EXPECT_EQ(describe(script.answer(0x800E, {})), V{"(not scripted)"});
}

TEST(EmvSaleScript, OptionalStepsWaitForTheirAnswers) {
  sim::EmvSaleScript::Config config;
  config.displayMessage = 0x24;
  config.askTerminalTime = true;
  config.applications = {"VISA", "MASTER"};
  sim::EmvSaleScript script(config);
  using V = std::vector<std::string>;
  // displayMessage adds 0008 DF0D=24 before 023E, and each optional step holds back what follows
  // it until its own command comes.
  EXPECT_EQ(describe(script.answer(0x8100, {}), {"DF0D"}), (V{"0101", "0008 DF0D=24", "023E", "0102"}));
  // askTerminalTime puts 0110 where the amount request 0240 came before, and 0240 then waits for
  // 0x8114.
  EXPECT_EQ(describe(script.answer(0x8200, {})), (V{"0201", "0110"}));
  EXPECT_EQ(describe(script.answer(0x8114, {})), (V{"0115", "0240"}));
  // Two applications turn the answer to 0x8206 into the list 020A DF27, and 0248 only follows
  // 0x820C.
  EXPECT_EQ(describe(script.answer(0x8206, {}), {"DF27"}), (V{"0207", "020A DF27=56495341004D415354455200"}));
  EXPECT_EQ(describe(script.answer(0x820C, {})), (V{"020D", "0248"}));
  // An amount carried by the EMV start skips the reader's request for it.
  sim::EmvSaleScript preset({});
  // By default 0x8200 draws 0240 and only 0x8206 draws 0248. A 9F02 amount in the start skips
  // straight to 0248.
  EXPECT_EQ(describe(preset.answer(0x8200, tlv("9F02", {0, 0, 0, 0, 0x12, 0x50}))), (V{"0201", "0248"}));
}

TEST(EmvSaleScript, OutcomesAndFaults) {
  struct Case {
    const char* what;
    std::function<void(sim::EmvSaleScript::Config&)> set;
    Bytes issuerAnswer;
    Bytes confirm;
    std::string result;
  };
  const Case cases[] = {
      {"approved", [](auto&) {}, {0x8A, 0x02, 0x30, 0x30}, {0x00}, "0226 DF2A=00"},
      {"issuer declines", [](auto&) {}, {0x8A, 0x02, 0x30, 0x35}, {0x00}, "0226 DF2A=01"},
      {"merchant does not confirm", [](auto&) {}, {0x8A, 0x02, 0x30, 0x30}, {0x01}, "0226 DF2A=01"},
      {"card removed", [](auto& c) { c.cardRemoved = true; }, {0x8A, 0x02, 0x30, 0x30}, {0x00}, "0226 DF2A=14"},
      {"given result", [](auto& c) { c.df2a = 0x06; }, {0x8A, 0x02, 0x30, 0x30}, {0x00}, "0226 DF2A=06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::EmvSaleScript::Config config;
    c.set(config);
    sim::EmvSaleScript script(config);
    // Each case goes straight to the issuer's answer without the earlier steps; the answer to
    // 0x8218 is dropped, because only the final result is checked.
    script.answer(0x8218, tlv("DF3B", c.issuerAnswer));
    // The last frame of the confirmation's answer is 0226. Its DF2A comes out as 00 only if the
    // issuer sent 30 30 and the confirm was 00. cardRemoved gives 14, and df2a overrides it with
    // its own value.
    EXPECT_EQ(describe(script.answer(0x822A, tlv("DE", c.confirm)), {"DF2A"}).back(), c.result);
  }

  sim::EmvSaleScript::Config faults;
  faults.silentAt = 0x8200;
  faults.repeatOnlineRequest = true;
  faults.batteryBits = 0x40;
  sim::EmvSaleScript script(faults);
  // silentAt gives an empty but scripted answer; the result is dereferenced, so a missing answer
  // would not be allowed here.
  EXPECT_TRUE(script.answer(0x8200, {})->empty());
  const auto online = script.answer(0x8206, {});
  // repeatOnlineRequest sends 0248 a second time, with identical bytes and with the resend flag
  // set.
  EXPECT_EQ(describe(online), (std::vector<std::string>{"0207", "0248", "0248*"}));
  EXPECT_EQ((*online)[1].apiFrame, (*online)[2].apiFrame);
  // batteryBits shows up in byte 2 of the first frame.
  EXPECT_EQ((*online)[0].apiFrame[2], 0x40);
}

TEST(EmvSaleScript, ASwipeCarriesTheStripeProfileAndThePinComesFromTheReader) {
  sim::EmvSaleScript::Config config;
  config.card = sim::EmvSaleScript::Card::Stripe;
  sim::EmvSaleScript script(config);
  const auto check = script.answer(0x8100, {});
  // The swipe's card check also answers at once with three frames. The last one carries the stripe
  // data.
  ASSERT_TRUE(check && check->size() == 3);
  EXPECT_EQ(describe(std::vector{check->back()}, {"DF50", "C4", "5F30", "5F24"}),
            (std::vector<std::string>{"0102 DF50=02 C4=3632323630392A2A2A2A2A2A35363730 5F30=1010 5F24=2812"}));
  // With no waitForPerson sink, the PIN entry 0x8104 answers 0105 and 0106 in the same reply.
  EXPECT_EQ(describe(script.answer(0x8104, {}), {"DF51", "DF05"}),
            (std::vector<std::string>{"0105", "0106 DF05=FFFF9876543210E00002 DF51=00"}));
}

// The person at the reader: the card check waits for a card, the PIN entry
// (or a chip's online request) for the PIN, and what waited goes out when
// the person acts.
class EmvSaleScriptPerson : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frames the script sends on its own, when the person acts, land in sent with the resend flag
    // clear. Answers that must wait for the person come out here and not from answer().
    script->waitForPerson([this](const Bytes& frame) { sent.push_back({frame, false}); });
  }
  // What went out of the reader's own accord since last asked.
  std::vector<std::string> sentNow(std::initializer_list<std::string> tags = {}) {
    // Reads and empties the list, so each call shows only what arrived since the last call.
    auto out = describe(sent, tags);
    sent.clear();
    return out;
  }
  std::shared_ptr<sim::EmvSaleScript> script = std::make_shared<sim::EmvSaleScript>(sim::EmvSaleScript::Config{});
  std::vector<sim::EmvApiReader::ScriptedFrame> sent;
  // presentCard fills this with the reason for a refusal.
  std::string why;
};

using V = std::vector<std::string>;

TEST_F(EmvSaleScriptPerson, AStripeSaleWaitsForTheSwipeAndThePin) {
  // With a person waiting and no card present, the card check holds back 0102.
  EXPECT_EQ(describe(script->answer(0x8100, tlv("DF0E", {0x03}))), (V{"0101", "023E"}));
  EXPECT_EQ(script->displayText(), "请刷卡或者插入IC卡");
  EXPECT_EQ(sentNow(), V{});
  ASSERT_TRUE(script->presentCard(sim::cards::CardEntry::swipe, "stripe19", why)) << why;
  const auto read = sent;
  // C4 holds the 19-character card number with '*' in place of all but its first six and last four
  // characters.
  EXPECT_EQ(sentNow({"DF50", "C4"}), (V{"0102 DF50=02 C4=" + emv::hex(Bytes{'6', '2', '2', '2', '0', '2', '*', '*', '*', '*', '*', '*', '*', '*', '*', '6', '7', '8', '9'})}));

  // The PIN entry answers only 0105; 0106 waits for the key presses.
  EXPECT_EQ(describe(script->answer(0x8104, {})), V{"0105"});
  EXPECT_EQ(script->displayText(), "请输入密码");
  script->keyPin("123456");
  EXPECT_EQ(sentNow({"DF51"}), V{"0106 DF51=00"});

  // The swipe passed once; a PIN keyed ahead serves the next entry at once,
  // and the cancel key ends an entry.
  EXPECT_EQ(describe(script->answer(0x8100, {})), (V{"0101", "023E"}));
  // The swipe was used up by the first check, so this check waits again.
  EXPECT_EQ(sentNow(), V{});
  script->keyPin("9999");
  // A PIN keyed before the entry is answered inside answer(), with no wait.
  EXPECT_EQ(describe(script->answer(0x8104, {}), {"DF51"}), (V{"0105", "0106 DF51=00"}));
  EXPECT_EQ(describe(script->answer(0x8104, {})), V{"0105"});
  script->cancelPin();
  // The cancel key ends the waiting entry with DF51=01, where a keyed PIN gives 00.
  EXPECT_EQ(sentNow({"DF51"}), V{"0106 DF51=01"});
}

TEST_F(EmvSaleScriptPerson, AnInsertedChipStaysAndGoesOnlineOnlyWithItsPin) {
  ASSERT_TRUE(script->presentCard(sim::cards::CardEntry::insert, "chip", why)) << why;
  // A card presented with no check waiting sends nothing; it is held until 0x8100.
  EXPECT_EQ(sentNow(), V{}) << "the card waits in the slot until the reader asks";
  EXPECT_EQ(describe(script->answer(0x8100, {}), {"DF50"}), (V{"0101", "023E", "0102 DF50=01"}));
  EXPECT_EQ(describe(script->answer(0x8200, {})), (V{"0201", "0240"}));
  // For a chip, 0x8206 answers 0207 at once and holds back 0248 until the PIN is keyed.
  EXPECT_EQ(describe(script->answer(0x8206, {})), V{"0207"});
  EXPECT_EQ(script->displayText(), "请输入密码");
  script->keyPin("123456");
  EXPECT_EQ(sentNow(), V{"0248"});
  EXPECT_EQ(describe(script->answer(0x8100, {}), {"DF50"}), (V{"0101", "023E", "0102 DF50=01"})) << "still inserted";

  script->removeCard();
  // After removeCard the check waits again.
  EXPECT_EQ(describe(script->answer(0x8100, {})), (V{"0101", "023E"}));
  // 0x8010 ends the waiting check with 0011 and clears the display.
  EXPECT_EQ(describe(script->answer(0x8010, tlv("DF59", {0x81, 0x00}))), V{"0011"});
  EXPECT_EQ(script->displayText(), "");
  ASSERT_TRUE(script->presentCard(sim::cards::CardEntry::swipe, "stripe", why));
  EXPECT_EQ(sentNow(), V{}) << "the cancelled check no longer waits";
}

// Whoever shows the person the reader's display is told of each change, and
// of the ready text when its time comes: nothing else happens then.
class EmvSaleScriptShown : public kuvaro::testing::ManualClockTest {
 protected:
  void TearDown() override {
    // The dispatch queues are reset before the manual clock's own teardown.
    platform::DispatchQueue::resetForTesting();
    ManualClockTest::TearDown();
  }
};

TEST_F(EmvSaleScriptShown, TheObserverIsToldOfEachChangeOfTheDisplayTheReadyTextOnTime) {
  auto script = std::make_shared<sim::EmvSaleScript>(sim::EmvSaleScript::Config{});
  script->waitForPerson([](const Bytes&) {});
  std::atomic<int> told{0};
  script->setChangeObserver([&told] { ++told; });
  script->answer(0x8100, tlv("DF0E", {0x03}));
  EXPECT_EQ(told, 1);
  script->answer(0x8000, {});
  EXPECT_EQ(told, 2) << "the display went blank";
  advanceFor(platform::fromSeconds(0.45));
  EXPECT_EQ(told, 2);
  EXPECT_EQ(script->displayText(), "");
  advanceUntil("the ready text told", [&] { return told == 3; }, platform::fromSeconds(0.1));
  EXPECT_EQ(script->displayText(), "蓝牙已连接");
}

TEST_F(EmvSaleScriptPerson, OnlyCardsThatExistAndFitTheReaderArePresented) {
  // The refusals are an unknown profile, a stripe card inserted and a chip tapped. Each must fill
  // why.
  const std::pair<sim::cards::CardEntry, std::string> refused[] = {
      {sim::cards::CardEntry::swipe, "nosuch"},
      {sim::cards::CardEntry::insert, "stripe"},
      {sim::cards::CardEntry::tap, "chip"}};
  for (const auto& [entry, profile] : refused) {
    why.clear();
    EXPECT_FALSE(script->presentCard(entry, profile, why)) << profile;
    EXPECT_FALSE(why.empty()) << profile;
  }
  EXPECT_EQ(describe(script->answer(0x8100, {})), (V{"0101", "023E"})) << "nothing was left in the slot";
}

TEST(EmvSaleScript, PrintedReceiptsReadAsLines) {
  auto printer = std::make_shared<sim::EmvPrintScript>(sim::EmvPrintScript::Config{});
  sim::EmvSaleScript::Config config;
  config.printer = printer;
  sim::EmvSaleScript script(config);
  // Receipts are pulled through the sale script's printer; the start carries one receipt.
  script.answer(0x8108, tlv("DF19", {0x01}));
  const std::string text = "商户存根\n卡号 622609******5670\n";
  const Bytes bytes = *platform::text::encode(text, platform::text::Encoding::GB18030);
  script.answer(0x8116, sim::tlv::write({{{0xDF, 0x82, 0x22}, {0x00}}, {{0xDF, 0x82, 0x23}, {0x00}}, {{0xDF, 0x1C}, bytes}}));
  // The GB18030 text comes back split at each newline, and the trailing newline leaves no empty
  // last line.
  EXPECT_EQ(script.printedLines(), (V{"商户存根", "卡号 622609******5670"}));
}

}  // namespace sale_script_test
