// Event dispatch: each event reaches the generic callback first and then its
// own delegate operation(s), each as a main-queue block of its own, with the
// per-type numbers; values no front can name never become a success.
#include <functional>

#include "core_test_support.h"

namespace emvcoretest {
namespace {

// Records the specific operations, in order, as short texts.
class SpecificDelegate : public RecordingDelegate {
 public:
  std::vector<std::string> calls;
  // The generic callback is also recorded here, so the order of generic and specific calls can be
  // checked together.
  void onVevErarizGenericCallback(const Dictionary& w) override {
    RecordingDelegate::onVevErarizGenericCallback(w);
    calls.push_back("generic " + w.get(kKey_Wrapper_CallbackName).asString());
  }
  void onVevErarizError(int32_t v, const std::string& m) override { calls.push_back("error " + std::to_string(v) + " " + m); }
  void onVevErarizBatteryLow(int32_t v) override { calls.push_back("batteryLow " + std::to_string(v)); }
  void onVevErarizWaitingForCard() override { calls.push_back("waitingForCard"); }
  void onVevErarizWaitingForCard(int32_t v) override { calls.push_back("waitingForCard " + std::to_string(v)); }
  void onVevErarizReturnTransactionResult(int32_t v, const Dictionary&) override {
    calls.push_back("transactionResult " + std::to_string(v));
  }
  void onVevErarizReturnPinEntryResult(int32_t v, const Dictionary& d) override {
    calls.push_back("pinEntryResult " + std::to_string(v) + " " + d.get("epb").asString());
  }
  void onVevErarizReturnPinEntryResult(int32_t v, const std::string& epb, const std::string& ksn) override {
    calls.push_back("pinEntryResult " + std::to_string(v) + " " + epb + " " + ksn);
  }
  void onVevErarizReturnAmount(const std::string& a, const std::string& c) override {
    calls.push_back("amount " + a + " " + c);
  }
  void onVevErarizReturnAmount(const Dictionary& d) override {
    calls.push_back("amount {" + d.get("amount").asString() + "," + d.get("cashback").asString() + "," +
                    d.get("currencyCode").asString() + "}");
  }
  void onVevErarizReturnMagStripeCardNumber(int32_t v, const std::string& n) override {
    calls.push_back("cardNumber " + std::to_string(v) + " " + n);
  }
  void onVevErarizReturnCheckCardResult(int32_t v, const Dictionary&) override {
    calls.push_back("checkCardResult " + std::to_string(v));
  }
  void onVevErarizBTv4Disconnected() override { calls.push_back("btv4Disconnected"); }
  void onVevErarizReturnApduResult(const Dictionary& d) override {
    calls.push_back("apdu " + std::to_string(d.contains("apduLength")));
  }
};

class Dispatch : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    specific = std::make_shared<SpecificDelegate>();
    core->setDelegate(specific);
  }
  // Settling runs the main-queue blocks the raised event queued, so the calls are complete when
  // they are returned.
  std::vector<std::string> run(const std::function<void()>& raise) {
    specific->calls.clear();
    raise();
    settle();
    return specific->calls;
  }
  std::shared_ptr<SpecificDelegate> specific;
};

TEST_F(Dispatch, EachEventReachesTheGenericCallbackThenItsOwnOperations) {
  using V = VevErarizController;
  struct Case {
    // Each case calls the event through a pointer to a member function, so one loop covers every
    // event.
    void (V::*event)(Dictionary);
    Dictionary wrapper;
    std::vector<std::string> calls;
  };
  // The per-type numbers follow from the cases: error 46 arrives as 0 with its name's prefix
  // removed. Waiting for card with no value gives 3, and with 200 gives 1. Transaction results 72
  // and 88 give 0 and 16, while none or 36 give 1. PIN value 173 gives 0 and 72 gives 1. APDU
  // value 5 adds apduLength and 6 does not.
  const Case cases[] = {
      {&V::PS_onError,
       {{kKey_Wrapper_EnumValue1, 46}, {kKey_Wrapper_StringData1, "GlobalEmvEnum_ErrorType_InvalidInput"}},
       {"generic PS_onError:", "error 0 ErrorType_InvalidInput"}},
      {&V::PS_onWaitingForCard, {}, {"generic PS_onWaitingForCard:", "waitingForCard", "waitingForCard 3"}},
      {&V::PS_onWaitingForCard,
       {{kKey_Wrapper_EnumValue1, 200}},
       {"generic PS_onWaitingForCard:", "waitingForCard", "waitingForCard 1"}},
      {&V::PS_onReturnTransactionResult,
       {{kKey_Wrapper_EnumValue1, 72}},
       {"generic PS_onReturnTransactionResult:", "transactionResult 0"}},
      {&V::PS_onReturnTransactionResult,
       {{kKey_Wrapper_EnumValue1, 88}},
       {"generic PS_onReturnTransactionResult:", "transactionResult 16"}},
      // No result, or one that is no transaction result, is a decline.
      {&V::PS_onReturnTransactionResult, {}, {"generic PS_onReturnTransactionResult:", "transactionResult 1"}},
      {&V::PS_onReturnTransactionResult,
       {{kKey_Wrapper_EnumValue1, 36}},
       {"generic PS_onReturnTransactionResult:", "transactionResult 1"}},
      {&V::PS_onReturnPinEntryResult,
       {{kKey_Wrapper_EnumValue1, 173},
        {kKey_Wrapper_StringData1, "EPB"},
        {kKey_Wrapper_StringData2, "KSN"},
        {kKey_Wrapper_DictData, Dictionary{{"epb", "EPB"}}}},
       {"generic PS_onReturnPinEntryResult:", "pinEntryResult 0 EPB", "pinEntryResult 0 EPB KSN"}},
      // A value that is no PIN-entry result is a cancel, never PIN entered.
      {&V::PS_onReturnPinEntryResult,
       {{kKey_Wrapper_EnumValue1, 72}},
       {"generic PS_onReturnPinEntryResult:", "pinEntryResult 1 ", "pinEntryResult 1  "}},
      {&V::PS_onReturnAmount,
       {{kKey_Wrapper_StringData1, "100"}, {kKey_Wrapper_StringData2, "156"}},
       {"generic PS_onReturnAmount:", "amount 100 156", "amount {100,,156}"}},
      {&V::PS_onReturnApduResult,
       {{kKey_Wrapper_EnumValue1, 6}, {kKey_Wrapper_IntValue1, 8}},
       {"generic PS_onReturnApduResult:", "apdu 0"}},
      {&V::PS_onReturnApduResult,
       {{kKey_Wrapper_EnumValue1, 5}, {kKey_Wrapper_IntValue1, 8}},
       {"generic PS_onReturnApduResult:", "apdu 1"}},
  };
  for (const auto& c : cases) {
    // The trace names the case by its first expected call.
    SCOPED_TRACE(c.calls.front());
    EXPECT_EQ(run([&] { ((*core).*c.event)(c.wrapper); }), c.calls);
  }
}

TEST_F(Dispatch, BatteryLowIsSilentWhileTheProductIsUnknownAndDuringAnUpdate) {
  // While the product is known and no update command is set, battery low 31 arrives as 0.
  EXPECT_EQ(run([&] { core->PS_onBatteryLow({{kKey_Wrapper_EnumValue1, 31}}); }),
            (std::vector<std::string>{"generic PS_onBatteryLow:", "batteryLow 0"}));
  // With an update command name stored, only the generic callback hears battery low.
  core->cmdTempData()->with([](auto& f) { f.allCommandDataDict.set(kApiCommandName, "HostCmd_OTA_GenericCmd_0x8300"); });
  EXPECT_EQ(run([&] { core->PS_onBatteryLow({{kKey_Wrapper_EnumValue1, 31}}); }),
            (std::vector<std::string>{"generic PS_onBatteryLow:"}));
  // Once the product is unknown, not even the generic callback is reached.
  forgetProduct();
  EXPECT_TRUE(run([&] { core->PS_onBatteryLow({{kKey_Wrapper_EnumValue1, 31}}); }).empty());
}

TEST_F(Dispatch, ACardCheckAfterACardNumberRequestGivesTheNumberOnceThenResults) {
  core->cmdTempData()->with(
      [](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetMagStripeCardNumber, true); });
  const Dictionary w{{kKey_Wrapper_EnumValue1, 39},
                     {kKey_Wrapper_DictData, Dictionary{{"maskedPAN", "622202******1234"}, {"PAN", ""}}}};
  // The first check-card result after a card-number request turns into a card-number event with 39
  // mapped to 4.
  EXPECT_EQ(run([&] { core->PS_onReturnCheckCardResult(w); }),
            (std::vector<std::string>{"generic PS_onReturnMagStripeCardNumber:", "cardNumber 4 622202******1234"}));
  // The same result a second time is a normal check-card result, so the card number is given only
  // once.
  EXPECT_EQ(run([&] { core->PS_onReturnCheckCardResult(w); }),
            (std::vector<std::string>{"generic PS_onReturnCheckCardResult:", "checkCardResult 4"}));
}

TEST_F(Dispatch, EachBlockReadsTheDelegateWhenItRuns) {
  auto later = std::make_shared<SpecificDelegate>();
  // The event is raised before the delegate changes, but its blocks run only at settle. They
  // therefore reach the later delegate, and the first one gets nothing.
  core->PS_onWaitingForCard({});
  core->setDelegate(later);
  settle();
  EXPECT_TRUE(specific->calls.empty());
  EXPECT_EQ(later->calls,
            (std::vector<std::string>{"generic PS_onWaitingForCard:", "waitingForCard", "waitingForCard 3"}));
}

TEST_F(Dispatch, ALinkDropResetsTheLinkAndForgetsTheProduct) {
  core->cmdTempData()->with([](auto& f) {
    f.isConnectingBTv4Device = true;
    f.isMonitoringBTv4 = true;
  });
  EXPECT_EQ(run([&] { core->PS_onBTv4Disconnected({}); }),
            (std::vector<std::string>{"generic PS_onBTv4Disconnected:", "btv4Disconnected"}));
  // A link drop clears both link flags and the communication mode, forgets the product, and leaves
  // the link uninitialized.
  const auto f = core->cmdTempData()->snapshot();
  EXPECT_FALSE(f.isConnectingBTv4Device);
  EXPECT_FALSE(f.isMonitoringBTv4);
  EXPECT_EQ(f.communicationMode, 0);
  EXPECT_TRUE(core->isUnknownProduct());
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kCommLinkUninitialized);
}

TEST_F(Dispatch, GenericFunctionAnswersTheLegacyStatesOnly) {
  // Both legacy state names answer 1, and any other function name answers a null value.
  EXPECT_EQ(core->genericVevErarizFunction({{kKey_Wrapper_FunctionName, "getZiriZavControllerState"}}).asInt(), 1);
  EXPECT_EQ(core->genericVevErarizFunction({{kKey_Wrapper_FunctionName, "getRezOvoduControllerState"}}).asInt(), 1);
  EXPECT_TRUE(core->genericVevErarizFunction({{kKey_Wrapper_FunctionName, "nothing"}}).isNull());
}

}  // namespace
}  // namespace emvcoretest
