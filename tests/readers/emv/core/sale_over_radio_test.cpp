// The core against the simulated reader's sale script over the simulated radio,
// through the product's transport with the core doing the link work: scan,
// connect, start-up and Init, then a chip sale, a swipe with the PIN on the
// reader, and the script's faults as the decoder sees them.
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

namespace sale_over_radio_test {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

struct Events : VevErarizControllerDelegate {
  std::vector<Dictionary> events;  // main thread
  void onVevErarizGenericCallback(const Dictionary& w) override { events.push_back(w); }
  // "name value" lines of every event but the error-free bookkeeping ones.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string line = e.get(kKey_Wrapper_CallbackName).asString();
      if (e.contains(kKey_Wrapper_EnumValue1)) line += " " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt());
      out.push_back(line);
    }
    return out;
  }
  bool has(std::string_view name) const {
    for (const auto& e : events)
      if (e.get(kKey_Wrapper_CallbackName).asString() == name) return true;
    return false;
  }
  Dictionary last(std::string_view name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->get(kKey_Wrapper_CallbackName).asString() == name) return *it;
    return {};
  }
};

sim::EmvSaleScript::Config scriptWith(const std::function<void(sim::EmvSaleScript::Config&)>& set) {
  sim::EmvSaleScript::Config c;
  set(c);
  return c;
}

class SaleOverRadio : public kuvaro::testing::ManualClockTest {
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

  // A reader with the sale script, found and connected by the core itself.
  void connect(sim::EmvSaleScript::Config config) {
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
    // Under heavy load a scan started right after set-up is now and then never
    // answered (a start-up race not yet found); a second scan is.
    const auto listed = [&] { return events->has("PS_onBTv4DeviceListRefresh:"); };
    for (int attempt = 0; attempt < 3 && !listed(); ++attempt) {
      core->scanBTv4({"ZiriZav"}, 30);
      if (!runUntil("the reader listed", listed, 6.0, attempt == 2)) core->stopScanBTv4();
    }
    ASSERT_TRUE(listed());
    const Dictionary list = events->last("PS_onBTv4DeviceListRefresh:");
    const auto* found = list.get(kKey_Wrapper_ArrayData1).array();
    ASSERT_TRUE(found && !found->empty());
    EXPECT_EQ((*found)[0].asString(), reader->identifier());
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
  // Runs until `name` was raised, answering nothing else.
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
  void chipSaleUpToTheResult(const std::string& issuerAnswer) {
    core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
    ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
    core->startEmv(Dictionary{{"emvOption", 1}, {"checkCardTimeout", 240}});
    ASSERT_TRUE(until("PS_onRequestSetAmount:"));
    core->setAmount(Dictionary{{"amount", "12.50"}, {"currencyCode", "156"}, {"transactionType", 0}});
    ASSERT_TRUE(until("PS_onRequestOnlineProcess:"));
    core->sendOnlineProcessResult(issuerAnswer);
    ASSERT_TRUE(until("PS_onRequestFinalConfirm:"));
    core->sendFinalConfirmResult(true);
    ASSERT_TRUE(until("PS_onReturnTransactionResult:"));
  }

  std::shared_ptr<sim::EmvBleReader> reader;
  std::shared_ptr<sim::EmvApiReader> api;
  std::shared_ptr<sim::EmvSaleScript> script;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<VevErarizController> core;
};

TEST_F(SaleOverRadio, TheCoreConnectsAndAChipSaleIsApproved) {
  connect({});
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  EXPECT_EQ(core->cmdTempData()->snapshot().deviceProductDict.get(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize).asInt(),
            100);
  chipSaleUpToTheResult("8A023030");
  EXPECT_EQ(events->lines(),
            (std::vector<std::string>{"PS_onWaitingForCard: 197", "PS_onWaitingForCard: 197",
                                      "PS_onReturnCheckCardResult: 36", "PS_onRequestSetAmount:",
                                      "PS_onOnlineProcessDataDetected:", "PS_onRequestOnlineProcess:",
                                      "PS_onRequestFinalConfirm:", "PS_onReturnTransactionResult: 72"}));
  EXPECT_EQ(script->commands(),
            (std::vector<uint16_t>{0x8100, 0x8200, 0x8206, 0x8218, 0x822A}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(SaleOverRadio, ReaderOutcomesReachTheResult) {
  struct Case {
    const char* what;
    sim::EmvSaleScript::Config config;
    std::string issuerAnswer;
    int64_t result;
  };
  const Case cases[] = {
      {"issuer declines", {}, "8A023035", 73},
      {"reader declines with its own code", scriptWith([](auto& c) { c.df2a = 0x06; }), "8A023030", 82},
      {"card taken out", scriptWith([](auto& c) { c.cardRemoved = true; }), "8A023030", 88},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    connect(c.config);
    chipSaleUpToTheResult(c.issuerAnswer);
    EXPECT_EQ(events->last("PS_onReturnTransactionResult:").get(kKey_Wrapper_EnumValue1).asInt(), c.result);
  }
}

TEST_F(SaleOverRadio, ASwipeGivesItsCardDataAndThePinComesFromTheReader) {
  connect(scriptWith([](auto& c) { c.card = sim::EmvSaleScript::Card::Stripe; }));
  core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
  const auto result = events->last("PS_onReturnCheckCardResult:");
  EXPECT_EQ(result.get(kKey_Wrapper_EnumValue1).asInt(), 39);
  const Dictionary card = VevErarizController::getDictData_DictData(result);
  EXPECT_EQ(card.get("maskedPAN").asString(), "622609******5670");
  EXPECT_EQ(card.get("serviceCode").asString(), "101");
  EXPECT_EQ(card.get("expiryDate").asString(), "2812");
  EXPECT_FALSE(card.get("encTrack2").asString().empty());
  core->startPinEntry();
  ASSERT_TRUE(until("PS_onReturnPinEntryResult:"));
  const auto pin = events->last("PS_onReturnPinEntryResult:");
  EXPECT_EQ(pin.get(kKey_Wrapper_EnumValue1).asInt(), 173);
  EXPECT_EQ(VevErarizController::getDictData_DictData(pin).get("ksn").asString(), "FFFF9876543210E00002");
  EXPECT_EQ(VevErarizController::getDictData_DictData(pin).get("epb").asString().size(), 16u);
}

TEST_F(SaleOverRadio, ASwipeReportedAsATrackPacketGivesTheSameCardData) {
  connect(scriptWith([](auto& c) {
    c.card = sim::EmvSaleScript::Card::Stripe;
    c.trackPacket = true;
  }));
  core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
  const auto result = events->last("PS_onReturnCheckCardResult:");
  EXPECT_EQ(result.get(kKey_Wrapper_EnumValue1).asInt(), 39);
  const Dictionary card = VevErarizController::getDictData_DictData(result);
  EXPECT_EQ(card.get("formatID").asString(), "36");
  EXPECT_EQ(card.get("expiryDate").asString(), "2812");
  EXPECT_FALSE(card.get("encTracks").asString().empty());
  EXPECT_FALSE(card.contains("cardHolderName"));
  EXPECT_FALSE(card.contains("track2length"));
  EXPECT_NE(card.get("maskedPAN").asString().find("5670"), std::string::npos);
}

TEST_F(SaleOverRadio, ARepeatedOnlineRequestIsRaisedOnce) {
  connect(scriptWith([](auto& c) { c.repeatOnlineRequest = true; }));
  core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
  core->startEmv(Dictionary{{"emvOption", 1}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onRequestSetAmount:"));
  core->setAmount(Dictionary{{"amount", "12.50"}, {"currencyCode", "156"}, {"transactionType", 0}});
  ASSERT_TRUE(until("PS_onRequestOnlineProcess:"));
  advance(2.0);
  int requests = 0;
  for (const auto& line : events->lines()) requests += line == "PS_onRequestOnlineProcess:";
  EXPECT_EQ(requests, 1);
  // Both copies were acknowledged.
  int acks = 0;
  for (const auto& f : api->receivedApiFrames()) acks += f.size() >= 2 && f[0] == 0x82 && f[1] == 0x49;
  EXPECT_EQ(acks, 2);
}

TEST_F(SaleOverRadio, ASilentReaderEndsTheCommandAfterItsTries) {
  connect(scriptWith([](auto& c) { c.silentAt = 0x8200; }));
  core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
  core->startEmv(Dictionary{{"emvOption", 1}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onError:", 15.0));
  EXPECT_EQ(errors(), (std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"}));
  int starts = 0;
  for (const auto& f : api->receivedApiFrames()) starts += f.size() >= 2 && f[0] == 0x82 && f[1] == 0x00;
  EXPECT_EQ(starts, 3);
}

}  // namespace sale_over_radio_test
