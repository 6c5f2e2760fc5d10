// The commands beyond the sale against the simulated reader over the simulated
// radio, through the product's transport: a log gathered record by record, the
// card number without its filler, the payment application's batch, a CAPK load
// cut into blocks, the CAPK list, and a reader that stays silent.
#include <gtest/gtest.h>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/ui/application.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/bt_peripheral_service.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "support/manual_clock.h"

namespace {

using platform::Dictionary;
using platform::Value;

struct Events : VevErarizControllerDelegate {
  std::vector<Dictionary> events;  // main thread
  std::vector<std::string> capks;  // main thread
  void onVevErarizGenericCallback(const Dictionary& w) override { events.push_back(w); }
  void onVevErarizReturnCAPKList(const platform::Array& list) override {
    for (const auto& v : list)
      if (auto c = std::dynamic_pointer_cast<CAPK>(v.object())) capks.push_back(c->location + " " + c->rid + " " + c->index);
  }
  bool has(std::string_view name) const { return !last(name).empty(); }
  Dictionary last(std::string_view name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->get(kKey_Wrapper_CallbackName).asString() == name) return *it;
    return {};
  }
};

class DataOverRadio : public kuvaro::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    platform::ble::SimulatedRadio::resetForTesting();
    platform::ui::Application::resetForTesting();
    platform::ui::Device::resetForTesting();
    GA_BTv4PeripheralService::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    VevErarizController::resetForTesting();
  }
  void TearDown() override {
    core.reset();
    VevErarizController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    pump();
    reader.reset();
    platform::ble::SimulatedRadio::resetForTesting();
    platform::DispatchQueue::resetForTesting();
    ManualClockTest::TearDown();
  }

  // A reader with the sale script (which hands on the other commands), found
  // and connected by the core itself.
  void connect(sim::EmvSaleScript::Config config = {}) {
    reader = sim::EmvBleReader::create({});
    api = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    api->installOn(*reader);
    script = sim::EmvSaleScript::installOn(*api, std::move(config));
    VevErarizGenericAudioTransport::install()->attachLinkEvents();
    VevErarizController::installSaleReplyDecoder();
    core = VevErarizController::sharedController();
    core->setDelegate(events);
    auto ga = GA_GenericAudioController::sharedController();
    ASSERT_TRUE(runUntil("the radio on", [&] { return ga->isBluetoothEnabled(); }));
    const auto listed = [&] { return events->has("PS_onBTv4DeviceListRefresh:"); };
    for (int attempt = 0; attempt < 3 && !listed(); ++attempt) {
      core->scanBTv4({"ZiriZav"}, 30);
      if (!runUntil("the reader listed", listed, 6.0, attempt == 2)) core->stopScanBTv4();
    }
    ASSERT_TRUE(listed());
    const Dictionary list = events->last("PS_onBTv4DeviceListRefresh:");
    const auto* found = list.get(kKey_Wrapper_ArrayData1).array();
    ASSERT_TRUE(found && !found->empty());
    core->connectBTv4((*found)[0], 10);
    ASSERT_TRUE(runUntil("connected", [&] { return events->has("PS_onBTv4Connected:"); }, 10.0));
    events->events.clear();
  }

  // The shared drive, in connection intervals; with `mustHappen` false a
  // give-up is the caller's to handle.
  bool runUntil(std::string_view what, const std::function<bool()>& done, double bound = 5.0, bool mustHappen = true) {
    platform::ClockDrive how;
    how.step = platform::ble::kConnectionInterval;
    how.mayGiveUp = !mustHappen;
    return advanceUntil(what, done, platform::fromSeconds(bound), how);
  }
  bool until(std::string_view name, double bound = 5.0) {
    return runUntil(name, [&] { return events->has(name); }, bound);
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : events->events)
      if (e.get(kKey_Wrapper_CallbackName).asString() == "PS_onError:")
        out.push_back(std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt()) + " " +
                      e.get(kKey_Wrapper_StringData1).asString());
    return out;
  }

  std::shared_ptr<sim::EmvBleReader> reader;
  std::shared_ptr<sim::EmvApiReader> api;
  std::shared_ptr<sim::EmvSaleScript> script;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<VevErarizController> core;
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
  EXPECT_TRUE(errors().empty());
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
  EXPECT_TRUE(errors().empty());
}

TEST_F(DataOverRadio, ASilentReaderEndsInAnError) {
  sim::EmvSaleScript::Config config;
  config.silentAt = 0x8270;
  connect(config);
  core->readTerminalSetting("9F1A");
  ASSERT_TRUE(runUntil("an error", [&] { return events->has("PS_onError:"); }, 30.0));
  EXPECT_FALSE(events->has("PS_onReturnReadTerminalSettingResult:"));
  EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
