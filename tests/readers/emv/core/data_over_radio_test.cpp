// The commands beyond the sale against the simulated reader over the simulated
// radio, through the product's transport: a log gathered record by record, the
// card number without its filler, the payment application's batch, a CAPK load
// cut into blocks, the CAPK list, and a reader that stays silent.
#include <gtest/gtest.h>

#include "readers/emv/support/core_over_radio.h"

namespace {

using platform::Dictionary;
using platform::Value;

class DataOverRadio : public emvradio::CoreOverRadioTest {
 protected:
  // A reader with the sale script (which hands on the other commands), found
  // and connected by the core itself.
  void connect(sim::EmvSaleScript::Config config = {}) {
    addSaleReader(std::move(config));
    connectThroughTheCore(reader->identifier());
    if (HasFatalFailure()) return;
    events->events.clear();
  }
};

TEST_F(DataOverRadio, ReadsOfTheCardAndTheReader) {
  connect();
  core->getEmvTransactionLog({});
  ASSERT_TRUE(until("PS_onReturnEmvTransactionLog:"));
  const Dictionary result = events->last("PS_onReturnEmvTransactionLog:");
  const auto* log = result.get(kKey_Wrapper_ArrayData1).array();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].asString(), "26121009300000000000125000");

  core->getEmvCardNumber({});
  ASSERT_TRUE(until("PS_onReturnEmvCardNumber:"));
  EXPECT_EQ(events->last("PS_onReturnEmvCardNumber:").get(kKey_Wrapper_StringData1).asString(), "6217001234567890122");

  core->startGetPhoneNumber();
  ASSERT_TRUE(until("PS_onReturnPhoneNumber:"));
  EXPECT_EQ(events->last("PS_onReturnPhoneNumber:").get(kKey_Wrapper_StringData1).asString(), "13800138000");

  core->getCAPKList();
  ASSERT_TRUE(until("PS_onReturnCAPKList:"));
  EXPECT_EQ(events->capks, (std::vector<std::string>{"01 A000000333 02", "02 A000000003 92"}));
  EXPECT_TRUE(events->errors().empty());
  EXPECT_EQ(script->commands(), (std::vector<uint16_t>{0x8278, 0x822E, 0x823A, 0x8280}));
}

TEST_F(DataOverRadio, ABatchAndACapkLoadCutIntoBlocks) {
  connect();
  core->zozovBatchExchangeApdu(Dictionary{{"balance", platform::Array{"1", "20261213120000", "805C000204"}},
                                          {"record", platform::Array{"01", "", "00B2010400"}}});
  ASSERT_TRUE(until("PS_onReturnZozovBatchExchangeApduResult:"));
  EXPECT_EQ(VevErarizController::getDictData_DictData(events->last("PS_onReturnZozovBatchExchangeApduResult:")),
            (Dictionary{{"balance", "805C9000"}, {"record", "00B29000"}}));

  auto capk = std::make_shared<CAPK>();
  capk->location = "03";
  capk->rid = "A000000333";
  capk->index = "08";
  capk->exponent = "03";
  capk->size = "F8";
  capk->checksum = std::string(40, '1');
  capk->modulus = std::string(496, 'C');
  core->updateCAPK(capk);
  ASSERT_TRUE(until("PS_onReturnUpdateCAPKResult:"));
  EXPECT_TRUE(events->last("PS_onReturnUpdateCAPKResult:").get(kKey_Wrapper_BoolStatus1).asBool());
  // The reader took the whole command, which did not fit one block.
  const auto frames = api->receivedApiFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_GT(frames.back().size(), 100u);
  EXPECT_EQ(frames.back()[0], 0x82);
  EXPECT_EQ(frames.back()[1], 0x86);
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(DataOverRadio, ASilentReaderEndsInAnError) {
  sim::EmvSaleScript::Config config;
  config.silentAt = 0x8270;
  connect(config);
  core->readTerminalSetting("9F1A");
  ASSERT_TRUE(runUntil("an error", [&] { return events->has("PS_onError:"); }, 30.0));
  EXPECT_FALSE(events->has("PS_onReturnReadTerminalSettingResult:"));
  EXPECT_EQ(events->errors().size(), 1u);
}

}  // namespace
