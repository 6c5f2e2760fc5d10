// The sale script of the simulated EMV reader: which frames answer each
// command of a sale, read back with the reader's own codec.
#include <gtest/gtest.h>

#include "sim/emvreader/emv_sim_codec.h"
#include "sim/emvreader/sale_script.h"

namespace {

using platform::Bytes;
namespace emv = sim::emv;

// "code" or "code TAG=VALUE ..." for each frame, with a "*" for the resend bit.
std::vector<std::string> describe(const std::optional<std::vector<sim::EmvApiReader::ScriptedFrame>>& frames,
                                  std::initializer_list<std::string> shownTags = {}) {
  std::vector<std::string> out;
  if (!frames) return {"(not scripted)"};
  for (const auto& f : *frames) {
    std::string line = emv::hex(Bytes(f.apiFrame.begin(), f.apiFrame.begin() + 2)) + (f.resend ? "*" : "");
    const auto items = emv::readTlv(Bytes(f.apiFrame.begin() + 5, f.apiFrame.end() - 1));
    EXPECT_TRUE(items) << line;
    EXPECT_EQ(emv::crc8(f.apiFrame, 0, f.apiFrame.size() - 1), f.apiFrame.back()) << line;
    if (items)
      for (const auto& [tag, value] : *items)
        for (const auto& shown : shownTags)
          if (emv::hex(tag) == shown) line += " " + shown + "=" + emv::hex(value);
    out.push_back(line);
  }
  return out;
}

Bytes tlv(std::string_view tagHex, const Bytes& value) {
  Bytes tag;
  for (size_t i = 0; i + 1 < tagHex.size(); i += 2) tag.push_back(static_cast<uint8_t>(std::stoi(std::string(tagHex.substr(i, 2)), nullptr, 16)));
  return emv::writeTlv({{tag, value}});
}

TEST(EmvSaleScript, AChipSaleStepByStep) {
  sim::EmvSaleScript script({});
  using V = std::vector<std::string>;
  EXPECT_EQ(describe(script.answer(0x8100, tlv("DF0E", {0x03})), {"DF0E", "DF50"}),
            (V{"0101", "023E DF0E=03", "0102 DF50=01"}));
  EXPECT_EQ(describe(script.answer(0x823F, {})), V{});
  EXPECT_EQ(describe(script.answer(0x8200, {})), (V{"0201", "0240"}));
  EXPECT_EQ(describe(script.answer(0x8206, {})), (V{"0207", "0248"}));
  EXPECT_EQ(describe(script.answer(0x8218, tlv("DF3B", {0x8A, 0x02, 0x30, 0x30}))), (V{"0219", "0228"}));
  EXPECT_EQ(describe(script.answer(0x822A, tlv("DE", {0x00})), {"DF2A"}), (V{"022B", "0226 DF2A=00"}));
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
  EXPECT_EQ(describe(script.answer(0x8100, {}), {"DF0D"}), (V{"0101", "0008 DF0D=24", "023E", "0102"}));
  EXPECT_EQ(describe(script.answer(0x8200, {})), (V{"0201", "0110"}));
  EXPECT_EQ(describe(script.answer(0x8114, {})), (V{"0115", "0240"}));
  EXPECT_EQ(describe(script.answer(0x8206, {}), {"DF27"}), (V{"0207", "020A DF27=56495341004D415354455200"}));
  EXPECT_EQ(describe(script.answer(0x820C, {})), (V{"020D", "0248"}));
  // An amount carried by the EMV start skips the reader's request for it.
  sim::EmvSaleScript preset({});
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
    script.answer(0x8218, tlv("DF3B", c.issuerAnswer));
    EXPECT_EQ(describe(script.answer(0x822A, tlv("DE", c.confirm)), {"DF2A"}).back(), c.result);
  }

  sim::EmvSaleScript::Config faults;
  faults.silentAt = 0x8200;
  faults.repeatOnlineRequest = true;
  faults.batteryBits = 0x40;
  sim::EmvSaleScript script(faults);
  EXPECT_TRUE(script.answer(0x8200, {})->empty());
  const auto online = script.answer(0x8206, {});
  EXPECT_EQ(describe(online), (std::vector<std::string>{"0207", "0248", "0248*"}));
  EXPECT_EQ((*online)[1].apiFrame, (*online)[2].apiFrame);
  EXPECT_EQ((*online)[0].apiFrame[2], 0x40);
}

TEST(EmvSaleScript, ASwipeCarriesTheStripeProfileAndThePinComesFromTheReader) {
  sim::EmvSaleScript::Config config;
  config.card = sim::EmvSaleScript::Card::Stripe;
  sim::EmvSaleScript script(config);
  const auto check = script.answer(0x8100, {});
  ASSERT_TRUE(check && check->size() == 3);
  EXPECT_EQ(describe(std::vector{check->back()}, {"DF50", "C4", "5F30", "5F24"}),
            (std::vector<std::string>{"0102 DF50=02 C4=3632323630392A2A2A2A2A2A35363730 5F30=1010 5F24=2812"}));
  EXPECT_EQ(describe(script.answer(0x8104, {}), {"DF51", "DF05"}),
            (std::vector<std::string>{"0105", "0106 DF05=FFFF9876543210E00002 DF51=00"}));
}

}  // namespace
