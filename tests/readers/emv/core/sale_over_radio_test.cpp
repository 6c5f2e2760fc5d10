// The core against the simulated reader's sale script over the simulated radio,
// through the product's transport with the core doing the link work: scan,
// connect, start-up and Init, then a chip sale, a swipe with the PIN on the
// reader, and the script's faults as the decoder sees them.
#include <gtest/gtest.h>

#include "readers/emv/support/core_over_radio.h"

namespace sale_over_radio_test {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// Starts from the default script config and lets each case change only the fields it needs.
sim::EmvSaleScript::Config scriptWith(const std::function<void(sim::EmvSaleScript::Config&)>& set) {
  sim::EmvSaleScript::Config c;
  set(c);
  return c;
}

class SaleOverRadio : public emvradio::CoreOverRadioTest {
 protected:
  // A reader with the sale script, found and connected by the core itself.
  void connect(sim::EmvSaleScript::Config config) {
    // The script reader is added, then the core itself scans for it and connects to it.
    addSaleReader(std::move(config));
    connectThroughTheCore(reader->identifier());
    // A failed ASSERT inside connectThroughTheCore ends only that call, so the fatal failure is
    // checked here before going on.
    if (HasFatalFailure()) return;
    // Clears the connection's events, so each test sees only the events of its sale.
    events->events.clear();
  }
  // Runs a chip sale to its result, answering each reader request only after its event has
  // arrived. The steps are check card, start EMV, the amount 12.50 in 156, the given issuer
  // answer, and a final confirmation.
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
};

TEST_F(SaleOverRadio, TheCoreConnectsAndAChipSaleIsApproved) {
  connect({});
  // After connecting, the product data holds a receive block size of 100.
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  EXPECT_EQ(core->cmdTempData()->snapshot().deviceProductDict.get(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize).asInt(),
            100);
  chipSaleUpToTheResult("8A023030");
  // Waiting for card is raised twice before the check card result, and the online process data
  // event comes before the online request.
  EXPECT_EQ(events->lines(),
            (std::vector<std::string>{"PS_onWaitingForCard: 197", "PS_onWaitingForCard: 197",
                                      "PS_onReturnCheckCardResult: 36", "PS_onRequestSetAmount:",
                                      "PS_onOnlineProcessDataDetected:", "PS_onRequestOnlineProcess:",
                                      "PS_onRequestFinalConfirm:", "PS_onReturnTransactionResult: 72"}));
  // One command reaches the script for each core call, in call order.
  EXPECT_EQ(script->commands(),
            (std::vector<uint16_t>{0x8100, 0x8200, 0x8206, 0x8218, 0x822A}));
  EXPECT_TRUE(events->errors().empty());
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
  // Each case gets a fresh reader and core. Only the script config or the issuer answer differs,
  // and the result number is compared as the core reports it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    connect(c.config);
    chipSaleUpToTheResult(c.issuerAnswer);
    EXPECT_EQ(events->last("PS_onReturnTransactionResult:").get(kKey_Wrapper_EnumValue1).asInt(), c.result);
  }
}

// A stripe card ends the check card with the masked PAN, service code, expiry and encrypted track
// 2. startPinEntry then takes the PIN on the reader, which returns a key serial number and a
// 16-character PIN block.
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

// The same swipe sent as a track packet gives the same result number and expiry, but different
// fields. formatID and encTracks are present, the cardholder name and track 2 length are absent,
// and the PAN is still masked to end in 5670.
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
  // Two seconds of simulated time let the script's second copy of the request arrive and be
  // handled.
  advance(2.0);
  int requests = 0;
  for (const auto& line : events->lines()) requests += line == "PS_onRequestOnlineProcess:";
  EXPECT_EQ(requests, 1);
  // Both copies were acknowledged.
  int acks = 0;
  // Counts API frames the script received whose code is 82 49.
  for (const auto& f : api->receivedApiFrames()) acks += f.size() >= 2 && f[0] == 0x82 && f[1] == 0x49;
  EXPECT_EQ(acks, 2);
}

TEST_F(SaleOverRadio, ASilentReaderEndsTheCommandAfterItsTries) {
  // The script stops answering once start EMV, 8200, arrives.
  connect(scriptWith([](auto& c) { c.silentAt = 0x8200; }));
  core->checkCard(Dictionary{{"checkCardMode", 3}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onReturnCheckCardResult:"));
  core->startEmv(Dictionary{{"emvOption", 1}, {"checkCardTimeout", 240}});
  ASSERT_TRUE(until("PS_onError:", 15.0));
  EXPECT_EQ(events->errors(), (std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"}));
  int starts = 0;
  // Start EMV reached the script three times before the core gave up with no response.
  for (const auto& f : api->receivedApiFrames()) starts += f.size() >= 2 && f[0] == 0x82 && f[1] == 0x00;
  EXPECT_EQ(starts, 3);
}

}  // namespace sale_over_radio_test
