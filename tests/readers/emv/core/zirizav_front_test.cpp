// The ZiriZav front: the inputs it builds for the core, and the delegate calls it
// makes of the core's events.
#include "core_test_support.h"

#include "readers/emv/core/ZiriZavController.h"

namespace emvcoretest {
namespace {

// Writes each call as one line, in the order the calls came.
class FrontRecorder : public ZiriZavControllerDelegate {
 public:
  // Filled by the delegate methods and cleared by deliver() before each event.
  std::vector<std::string> calls;  // main thread only

  void onZiriZavWaitingForCard(int32_t mode) override { add("waiting " + std::to_string(mode)); }
  void onZiriZavError(int32_t error, const std::string& message) override {
    add("error " + std::to_string(error) + " " + message);
  }
  void onZiriZavReturnTransactionResult(int32_t result, const Dict& data) override {
    add("transaction " + std::to_string(result) + " " + data.get("x").asString());
  }
  void onZiriZavReturnPinEntryResult(int32_t result, const Dict&) override { add("pin " + std::to_string(result)); }
  // For PIN results, amounts, connections and PIN requests the front makes both overloads, in
  // turn, so a row that expects two lines expects one from each.
  void onZiriZavReturnPinEntryResult(int32_t result, const std::string& epb, const std::string& ksn) override {
    add("pin " + std::to_string(result) + " epb " + epb + " ksn " + ksn);
  }
  void onZiriZavReturnAmount(const std::string& amount, const std::string& code) override {
    add("amount " + amount + " " + code);
  }
  void onZiriZavReturnAmount(const Dict& d) override {
    std::string line = "amount";
    for (const auto& [k, v] : d) line += " " + k + "=" + v.asString();
    add(line);
  }
  void onZiriZavReturnCheckCardResult(int32_t result, const Dict&) override {
    add("check card " + std::to_string(result));
  }
  void onZiriZavBTv4Connected() override { add("connected"); }
  void onZiriZavBTv4Connected(const platform::Value& p) override { add("connected " + p.asString()); }
  void onZiriZavReturnApduResult(bool, const std::string& apdu, int64_t n) override {
    add("apdu " + apdu + " " + std::to_string(n));
  }
  void onZiriZavReturnApduResultWithPkcs7Padding(bool, const std::string& apdu) override { add("apdu pkcs7 " + apdu); }
  void onZiriZavRequestPinEntry() override { add("request pin"); }
  void onZiriZavRequestPinEntry(int32_t source) override { add("request pin " + std::to_string(source)); }
  void onZiriZavRequestDisplayText(int32_t text) override { add("display " + std::to_string(text)); }

 private:
  // Every override funnels through here, so the order of calls is the order in which they were
  // made.
  void add(std::string line) { calls.push_back(std::move(line)); }
};

// Each test gets the shared front with a new recorder as its delegate, on top of the core, the
// transport and the settle/advance helpers that CoreTest provides.
class Front : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    front = ZiriZavController::sharedController();
    recorder = std::make_shared<FrontRecorder>();
    front->setDelegate(recorder);
  }
  // The front is released before the recorder it points at, and both are released before the base
  // fixture tears the core down.
  void TearDown() override {
    front.reset();
    recorder.reset();
    CoreTest::TearDown();
  }
  // Answers the data field of the most recent command sent, as spaced hex, or "" when nothing was
  // sent or that command carries no bytes.
  std::string lastData() {
    const auto sent = transport->commands();
    if (sent.empty()) return "";
    const Bytes* data = sent.back().command.get(kApiCommandData).bytes();
    return data ? hexText(*data) : "";
  }
  // The calls are cleared first and queued delegate work is settled after the callback, so the
  // result holds only the calls caused by this one wrapper.
  std::vector<std::string> deliver(const Dictionary& wrapper) {
    recorder->calls.clear();
    front->onVevErarizGenericCallback(wrapper);
    settle();
    return recorder->calls;
  }

  std::shared_ptr<ZiriZavController> front;
  std::shared_ptr<FrontRecorder> recorder;
};

using Lines = std::vector<std::string>;

TEST_F(Front, BuildsTheCoresInputWithItsDefaultsAndClamps) {
  struct Row {
    const char* what;
    std::function<void(Front&)> act;
    std::string data;
  };
  // Defaults shown by the rows: the plain check card uses mode byte 03, swipe uses 01 and mode 1
  // uses 02, while mode -1 falls back to 03. startEmv(-5) is clamped to 00. "1" and "12.50" are
  // both sent with two decimal places, as 00 01 00 and 00 12 50. An empty or absent cashback goes
  // out as zeros.
  const Row rows[] = {
      {"check card", [](Front& t) { t.front->checkCard(); }, "DF 39 02 03 E8 DF 0E 01 03 DF 60 02 01 20"},
      {"swipe", [](Front& t) { t.front->startSwipe(); }, "DF 39 02 03 E8 DF 0E 01 01 DF 60 02 01 20"},
      {"check card mode 1", [](Front& t) { t.front->checkCard(Dictionary{{"checkCardMode", 1}}); },
       "DF 39 02 03 E8 DF 0E 01 02 DF 60 02 01 20"},
      {"check card mode -1", [](Front& t) { t.front->checkCard(Dictionary{{"checkCardMode", -1}}); },
       "DF 39 02 03 E8 DF 0E 01 03 DF 60 02 01 20"},
      {"start EMV with option 1", [](Front& t) { t.front->startEmv(1); },
       "DF 39 02 03 E8 DF 20 01 01 9C 01 04 DF 60 02 00 30 DF 65 02 00 30 DF 64 02 00 30 DF 68 02 00 30 DF 67 02 00 30"},
      {"start EMV with option -5", [](Front& t) { t.front->startEmv(-5); },
       "DF 39 02 03 E8 DF 20 01 00 9C 01 04 DF 60 02 00 30 DF 65 02 00 30 DF 64 02 00 30 DF 68 02 00 30 DF 67 02 00 30"},
      {"amount of type 7 goes as a sale",
       [](Front& t) { EXPECT_TRUE(t.front->setAmount("12.50", "", "156", 7, platform::Array{35})); },
       "9F 02 06 00 00 00 00 12 50 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 5F 36 01 02 DF 32 10 " +
           hexText(H(VevErarizController::getCurrencyCharacterHexString(35))) + " 9C 01 04"},
      {"amount of type 6", [](Front& t) { EXPECT_TRUE(t.front->setAmount("1", platform::Value(), "156", 6)); },
       "9F 02 06 00 00 00 00 01 00 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 5F 36 01 02 9C 01 14"},
  };
  // TearDown and SetUp around each row give it a new front and recorder and an empty command list,
  // so lastData() sees only that row's command.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.act(*this);
    settle();
    // No row may produce a delegate call, errors included.
    EXPECT_EQ(recorder->calls, Lines{});
    EXPECT_EQ(lastData(), row.data);
  }
}

TEST_F(Front, AnAbsentArgumentBecomesAnAbsentKeyThatTheCoreReports) {
  // The absent currency code reaches the core as a missing key, and the core's length check
  // rejects it. setAmount returns false and nothing is sent.
  EXPECT_FALSE(front->setAmount("12.50", platform::Value(), platform::Value(), 0));
  settle();
  settle();
  EXPECT_EQ(recorder->calls,
            Lines{"error 3 ZiriZavErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3"});
  EXPECT_TRUE(transport->commands().empty());
}

TEST_F(Front, MapsEachEventOntoItsDelegateCalls) {
  // Copies `more` and adds the callback name to it, so every row's wrapper carries its own name.
  const auto event = [](const char* name, Dictionary more = {}) {
    more.set(kKey_Wrapper_CallbackName, name);
    return more;
  };
  struct Row {
    const char* what;
    Dictionary wrapper;
    Lines calls;
  };
  // Error rows show the message rewritten per case: the VevErariz prefix becomes ZiriZav, the
  // GlobalEmvEnum_ prefix is dropped, and a status with no front number (52) keeps its text and
  // reports 0. A missing or unknown transaction value gives 1, and a missing waiting value gives
  // 3.
  const Row rows[] = {
      {"KSN is dropped", event("PS_onReturnKsn:", {{kKey_Wrapper_DictData, Dictionary{{"a", 1}}}}), {}},
      {"device here is dropped", event("PS_onReturnDeviceHere:", {{kKey_Wrapper_BoolStatus1, true}}), {}},
      {"no name", Dictionary{{kKey_Wrapper_EnumValue1, 53}}, {}},
      {"a name without PS_", event("onReturnCheckCardResult", {{kKey_Wrapper_EnumValue1, 36}}), {"check card 1"}},
      {"waiting for any entry", event("PS_onWaitingForCard:", {{kKey_Wrapper_EnumValue1, 200}}), {"waiting 1"}},
      {"waiting without a front number", event("PS_onWaitingForCard:", {{kKey_Wrapper_EnumValue1, 198}}),
       {"waiting 3"}},
      {"waiting without a number", event("PS_onWaitingForCard:"), {"waiting 3"}},
      {"busy", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 53}, {kKey_Wrapper_StringData1, "VevErarizErrorType_IllegalStateException"}}),
       {"error 10 ZiriZavErrorType_IllegalStateException"}},
      {"device busy", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 59}, {kKey_Wrapper_StringData1, "GlobalEmvEnum_ErrorType_DeviceBusy: Printing."}}),
       {"error 20 ErrorType_DeviceBusy: Printing."}},
      {"unknown status", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 52}, {kKey_Wrapper_StringData1, "ErrorType_UnknownCommandStatus 0102-02-FD"}}),
       {"error 0 ErrorType_UnknownCommandStatus 0102-02-FD"}},
      {"approved", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 72}, {kKey_Wrapper_DictData, Dictionary{{"x", "y"}}}}),
       {"transaction 0 y"}},
      {"card removed", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 88}}), {"transaction 9 "}},
      {"a result without a front number of its own",
       event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 83}}), {"transaction 12 "}},
      {"the last such result", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 87}}),
       {"transaction 16 "}},
      {"a result without a value", event("PS_onReturnTransactionResult:"), {"transaction 1 "}},
      {"a value that is no result", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 173}}),
       {"transaction 1 "}},
      {"PIN entered",
       event("PS_onReturnPinEntryResult:", {{kKey_Wrapper_EnumValue1, 173}, {kKey_Wrapper_StringData1, "E"}, {kKey_Wrapper_StringData2, "K"}}),
       {"pin 0", "pin 0 epb E ksn K"}},
      {"a PIN result outside the enumeration", event("PS_onReturnPinEntryResult:", {{kKey_Wrapper_EnumValue1, 72}}),
       {"pin 1", "pin 1 epb  ksn "}},
      {"PIN requested", event("PS_onRequestPinEntry:", {{kKey_Wrapper_EnumValue1, 207}}),
       {"request pin", "request pin 1"}},
      {"display text after the gap", event("PS_onRequestDisplayText:", {{kKey_Wrapper_EnumValue1, 106}}), {"display 6"}},
      {"amount",
       event("PS_onReturnAmount:", {{kKey_Wrapper_StringData1, "100"}, {kKey_Wrapper_StringData2, "156"}, {kKey_Wrapper_StringData3, "0"}}),
       {"amount 100 156", "amount amount=100 cashback=0 currencyCode=156"}},
      {"connected", event("PS_onBTv4Connected:", {{kKey_Wrapper_NSObject, "reader-1"}}),
       {"connected", "connected reader-1"}},
      {"APDU with padding", event("PS_onReturnApduResult:", {{kKey_Wrapper_EnumValue1, 6}, {kKey_Wrapper_StringData1, "9000"}}),
       {"apdu pkcs7 9000"}},
      {"APDU", event("PS_onReturnApduResult:", {{kKey_Wrapper_EnumValue1, 5}, {kKey_Wrapper_StringData1, "9000"}, {kKey_Wrapper_IntValue1, 2}}),
       {"apdu 9000 2"}},
  };
  // Rows share the fixture, and deliver() clears the calls between them.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(deliver(row.wrapper), row.calls);
  }
}

TEST_F(Front, AReaderResultWithoutAFrontNumberOfItsOwnArrivesAsAFailure) {
  // Without this decoder installed, the raw reply below would not be turned into a transaction
  // result.
  VevErarizController::installSaleReplyDecoder();
  struct Row {
    const char* df2a;
    Lines calls;
  };
  const Row rows[] = {{"00", {"transaction 0 "}}, {"06", {"transaction 11 "}}, {"0C", {"transaction 16 "}},
                      {"14", {"transaction 9 "}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.df2a);
    recorder->calls.clear();
    // A reply frame for command 0x0226 whose only TLV is DF2A, carrying the row's one-byte result.
    receive(channelFrame(apiFrame(0x0226, 0, H(std::string("DF2A01") + row.df2a))));
    // The reply is only handled once the clock passes 0.12 s; the two settle rounds then let the
    // result travel through core and front to the recorder.
    advance(0.12);
    settle();
    settle();
    EXPECT_EQ(recorder->calls, row.calls);
  }
}

TEST_F(Front, AGlobalNumberWithoutAFrontNumberGivesZeroAfterTheLogLine) {
  std::vector<std::string> lines;
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // The global number 52 has no front number, so the conversion answers 0 and logs "05" once.
  const int32_t value = ZiriZavController::convertGlobalEnumToZiriZavEnum(52);
  platform::log::setSink(nullptr);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(lines, Lines{"ERROR - API Enum Mapping Error 05"});
  // Currency characters carry the same 134 offset seen in the core's conversion, so 169 converts
  // back to 35.
  EXPECT_EQ(ZiriZavController::convertGlobalEnumToZiriZavEnum(134 + 35), 35);
  EXPECT_EQ(ZiriZavController::convertGlobalEnumToZiriZavEnum(197), 3);
}

// The error is queued before the delegate is swapped, and reaches `later`, so the front reads its
// delegate when the queued block runs, not when the event is raised.
TEST_F(Front, ACoreEventReachesTheDelegateSetWhenItsBlockRuns) {
  core->raiseError(53, "VevErarizErrorType_IllegalStateException");
  auto later = std::make_shared<FrontRecorder>();
  front->setDelegate(later);
  settle();
  settle();
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_EQ(later->calls, Lines{"error 10 ZiriZavErrorType_IllegalStateException"});

  // The front does not keep its delegate alive.
  later.reset();
  // With `later` gone, the error reaches neither recorder, because the old one is no longer the
  // delegate.
  core->raiseError(53, "VevErarizErrorType_IllegalStateException");
  settle();
  settle();
  EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(Front, WithoutADelegateTheCoreIsLetGo) {
  // Clearing the front's delegate also clears the core's delegate, so core events stop reaching
  // the front.
  front->setDelegate({});
  EXPECT_EQ(core->delegate(), nullptr);
  core->raiseError(53, "VevErarizErrorType_IllegalStateException");
  settle();
  EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(Front, TheLegacyDriversStateOutsideItsRangeCountsAsIdle) {
  struct Legacy : VevErarizLegacyDrivers {
    int32_t state = 0;
    int32_t getRezOvodu0ControllerState() override { return 1; }
    int32_t getZiriZav0ControllerState() override { return state; }
    void updateRezOvodu0ControllerState(int32_t) override {}
    void updateZiriZav0ControllerState(int32_t) override {}
    void switchToRezOvodu0() override {}
    void switchToZiriZav0(int32_t) override {}
  };
  // Before any legacy drivers are installed, the state reads as 1.
  EXPECT_EQ(front->getZiriZavControllerState(), 1);  // no legacy library
  auto legacy = std::make_shared<Legacy>();
  VevErarizController::installLegacyDrivers(legacy);
  // States 0 and 2 pass through unchanged; 3 and -1, outside the range, read as 1.
  for (const auto& [state, expected] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {2, 2}, {3, 1}, {-1, 1}}) {
    legacy->state = state;
    EXPECT_EQ(front->getZiriZavState(), expected) << state;
  }
}

TEST_F(Front, VersionsComeFromTheFrontsRegisteredAtSetUp) {
  // No front is registered yet, so the version dictionary starts empty.
  EXPECT_TRUE(IntegratedAPI_Configuration::getIntegratedApiVersion().empty());
  ZiriZavController::registerWithIntegratedApiConfiguration();
  IntegratedAPI_Configuration::registerFront("RezOvodu", {[] { return std::string("r"); }, [] { return std::string("rb"); }});
  IntegratedAPI_Configuration::registerFront("ZUdorar", {[] { return std::string("z"); }, [] { return std::string("zb"); }});
  const Dictionary versions = front->getIntegratedApiVersion();
  // ZiriZav registers first, yet its key comes last: the order of keys is not the order of
  // registration.
  EXPECT_EQ(versions.keys(), (Lines{"ZUdorar", "RezOvodu", "ZiriZav"}));
  EXPECT_EQ(versions.get("ZiriZav").asString(), "2.9.0");
  const std::string build = front->getApiBuildNumber();
  // The front's build number is "W137." followed by the core's build number, and the integrated
  // build entry holds the same string.
  EXPECT_EQ(build, "W137." + core->getApiBuildNumber());
  EXPECT_EQ(front->getIntegratedApiBuildNumber().get("ZiriZav").asString(), build);
  // An empty dictionary fails validation; a dictionary naming the expected controller passes.
  EXPECT_FALSE(front->validateDEDevedaController({}));
  EXPECT_TRUE(front->validateDEDevedaController(Dictionary{{"otaControllerName", "DEDevedaOTAController_1.0.0"}}));
}

}  // namespace
}  // namespace emvcoretest
