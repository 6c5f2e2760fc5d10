// The RezOvodu front: its defaults and corrections of the core's input, its own
// enumeration numbers and message rewrite, and debug lines only while enabled.
#include "core_test_support.h"

#include "readers/emv/core/RezOvoduController.h"
#include "readers/emv/core/ZiriZavController.h"

namespace emvcoretest {
namespace {

using Lines = std::vector<std::string>;

// Writes each call as one line, in the order the calls came.
class RezRecorder : public RezOvoduControllerDelegate {
 public:
  // deliver clears it before each wrapper, so a case sees only the calls that one event produced.
  Lines calls;  // main thread only

  void onWaitingForCard() override { calls.push_back("waiting"); }
  // Both waiting overloads are recorded, so a case shows whether the front calls one or both; the
  // events test expects the plain one first, then the one with a mode.
  void onWaitingForCard(int32_t mode) override { calls.push_back("waiting " + std::to_string(mode)); }
  void onError(int32_t error, const std::string& message) override {
    calls.push_back("error " + std::to_string(error) + " " + message);
  }
  void onDeviceHere(bool here) override { calls.push_back(std::string("here ") + (here ? "YES" : "NO")); }
  void onReturnTransactionResult(int32_t result, const Dict&) override {
    calls.push_back("transaction " + std::to_string(result));
  }
  void onReturnCheckCardResult(int32_t result, const Dict&) override {
    calls.push_back("check card " + std::to_string(result));
  }
  void onReturnEncryptDataResult(const std::string& data, const std::string&) override {
    calls.push_back("encrypted " + data);
  }
  // Only the "x" entry is written, so the encrypted-data case, which passes {"x", "1"}, reads
  // "encrypted dict 1".
  void onReturnEncryptDataResult(const Dict& d) override { calls.push_back("encrypted dict " + d.get("x").asString()); }
  void onReturnUpdateTerminalSettingResult(int32_t result) override {
    calls.push_back("setting " + std::to_string(result));
  }
};

// Puts the RezOvodu front over the core fixture, with the recorder as its delegate and a log sink
// that keeps only lines tagged "RezOvodu".
class RezFront : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    front = RezOvoduController::sharedController();
    recorder = std::make_shared<RezRecorder>();
    front->setDelegate(recorder);
    // Lines are appended under logMutex, the same lock takeLog holds while it swaps them out.
    platform::log::setSink([this](platform::log::Level, std::string_view tag, std::string_view m) {
      std::lock_guard guard(logMutex);
      if (tag == "RezOvodu") logLines.emplace_back(m);
    });
  }
  // The sink captures this, so it is removed first; front and recorder are released before the
  // core fixture's own teardown.
  void TearDown() override {
    platform::log::setSink(nullptr);
    front.reset();
    recorder.reset();
    CoreTest::TearDown();
  }
  // Hex text of the data item of the last command handed to the transport; empty when nothing was
  // sent or that command carries no data bytes.
  std::string lastData() {
    const auto sent = transport->commands();
    if (sent.empty()) return "";
    const Bytes* data = sent.back().command.get(kApiCommandData).bytes();
    return data ? hexText(*data) : "";
  }
  // Hands one wrapper straight to the front's generic callback, as the core would, then settles so
  // queued delegate calls run before the calls are returned.
  Lines deliver(const Dictionary& wrapper) {
    recorder->calls.clear();
    front->onVevErarizGenericCallback(wrapper);
    settle();
    return recorder->calls;
  }
  Lines takeLog() {
    std::lock_guard guard(logMutex);
    // std::exchange leaves the list empty, so each call returns only the lines logged since the
    // previous one.
    return std::exchange(logLines, {});
  }
  // Builds a wrapper from the given items, with the callback name set on top of them.
  static Dictionary event(const char* name, std::initializer_list<Dictionary::Entry> items = {}) {
    Dictionary w(items);
    w.set(kKey_Wrapper_CallbackName, name);
    return w;
  }

  std::shared_ptr<RezOvoduController> front;
  std::shared_ptr<RezRecorder> recorder;
  std::mutex logMutex;
  Lines logLines;
};

TEST_F(RezFront, BuildsTheCoresInputWithItsOwnDefaults) {
  struct Row {
    const char* what;
    std::function<void(RezFront&)> act;
    std::string data;
  };
  // The five time-out items that both startEmv rows end with.
  const std::string fiveTimeOuts = "DF 60 02 01 20 DF 65 02 01 20 DF 64 02 01 20 DF 68 02 01 20 DF 67 02 01 20";
  // Each row's data is the item list the front builds from its own defaults. For example, mode 9
  // becomes DF0E 03, and the time "151231235959" is sent pair by pair as bytes 0F 0C 1F 17 3B 3B.
  const Row rows[] = {
      {"check card waits for a swipe", [](RezFront& t) { t.front->checkCard(); },
       "DF 39 02 03 E8 DF 0E 01 01 DF 60 02 01 20"},
      {"check card mode 9", [](RezFront& t) { t.front->checkCard(Dictionary{{"checkCardMode", 9}}); },
       "DF 39 02 03 E8 DF 0E 01 03 DF 60 02 01 20"},
      {"start EMV with option 1", [](RezFront& t) { t.front->startEmv(1); },
       "DF 39 02 03 E8 DF 20 01 01 9C 01 04 " + fiveTimeOuts},
      {"start EMV with the terminal time", [](RezFront& t) { t.front->startEmv(3, "151231235959"); },
       "DF 39 02 03 E8 DF 20 01 00 DF 04 06 0F 0C 1F 17 3B 3B 9C 01 04 " + fiveTimeOuts},
      {"start EMV with type 5", [](RezFront& t) { t.front->startEmvWithData(Dictionary{{"transactionType", 5}}); },
       "DF 39 02 03 E8 9C 01 12"},
      {"CAPK detail by location", [](RezFront& t) { t.front->getCAPKDetail(Value("07")); }, "DF 82 4A 01 07"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh front, recorder and transport record for each row, so lastData sees only this row's
    // command.
    TearDown();
    SetUp();
    row.act(*this);
    settle();
    // Building the input must not reach the delegate.
    EXPECT_EQ(recorder->calls, Lines{});
    EXPECT_EQ(lastData(), row.data);
  }
}

TEST_F(RezFront, CorrectsTheModeAndTransactionTypeWhenPresent) {
  struct Case {
    Dictionary in;
    Dictionary out;
  };
  // Type 9 becomes 0 while 6 is kept; -1 becomes 0 and mode 4 becomes 3. A dictionary with neither
  // key comes back unchanged.
  const Case cases[] = {
      {Dictionary{{"transactionType", 9}}, Dictionary{{"transactionType", 0}}},
      {Dictionary{{"transactionType", 6}}, Dictionary{{"transactionType", 6}}},
      {Dictionary{{"transactionType", -1}, {"checkCardMode", 4}}, Dictionary{{"transactionType", 0}, {"checkCardMode", 3}}},
      {Dictionary{{"amount", "1"}}, Dictionary{{"amount", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(RezOvoduController::convertWrapperEnumToVevErarizEnum(c.in), c.out);
}

TEST_F(RezFront, EventsArriveInTheFrontsOwnNumbers) {
  struct Case {
    const char* what;
    Dictionary wrapper;
    Lines calls;
  };
  // Codes 69 and 54 both map to 10. The "GlobalEmvEnum_" and "VevErarizErrorType_" prefixes are
  // both cut to "ErrorType_". A missing result, or one from another group such as 36, becomes 1.
  // Print and PIN events reach no delegate call.
  const Case cases[] = {
      {"audio not started", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 69}, {kKey_Wrapper_StringData1, "x"}}),
       {"error 10 x"}},
      {"link uninitialised", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 54}, {kKey_Wrapper_StringData1, "y"}}),
       {"error 10 y"}},
      {"busy", event("PS_onError:", {{kKey_Wrapper_EnumValue1, 59}}), {"error 16 "}},
      {"no reader answer",
       event("PS_onError:", {{kKey_Wrapper_EnumValue1, 55},
                             {kKey_Wrapper_StringData1, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"}}),
       {"error 7 ErrorType_CommError - DeviceNoRespond"}},
      {"the core's own prefix",
       event("PS_onError:", {{kKey_Wrapper_EnumValue1, 55},
                             {kKey_Wrapper_StringData1, "VevErarizErrorType_CommError - DeviceNoRespond"}}),
       {"error 7 ErrorType_CommError - DeviceNoRespond"}},
      {"reader code 13", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 80}}), {"transaction 13"}},
      {"card removed", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 88}}), {"transaction 14"}},
      {"cancelled", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 78}}), {"transaction 15"}},
      {"TDK error", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 79}}), {"transaction 16"}},
      {"no result at all", event("PS_onReturnTransactionResult:"), {"transaction 1"}},
      {"a number of another group", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 36}}),
       {"transaction 1"}},
      {"approved", event("PS_onReturnTransactionResult:", {{kKey_Wrapper_EnumValue1, 72}}), {"transaction 0"}},
      {"waiting without a mode", event("PS_onWaitingForCard:"), {"waiting", "waiting 3"}},
      {"waiting for a mode without a number", event("PS_onWaitingForCard:", {{kKey_Wrapper_EnumValue1, 198}}),
       {"waiting", "waiting 0"}},
      {"waiting for any entry", event("PS_onWaitingForCard:", {{kKey_Wrapper_EnumValue1, 197}}), {"waiting", "waiting 3"}},
      {"chip card", event("PS_onReturnCheckCardResult:", {{kKey_Wrapper_EnumValue1, 36}}), {"check card 1"}},
      {"reader here", event("PS_onReturnDeviceHere:", {{kKey_Wrapper_BoolStatus1, true}}), {"here YES"}},
      {"setting refused", event("PS_onReturnUpdateTerminalSettingResult:", {{kKey_Wrapper_EnumValue1, 190}}),
       {"setting 0"}},
      {"encrypted data, both calls in order",
       event("PS_onReturnEncryptDataResult:",
             {{kKey_Wrapper_StringData1, "AB"}, {kKey_Wrapper_DictData, Dictionary{{"x", "1"}}}}),
       {"encrypted AB", "encrypted dict 1"}},
      {"a print event is dropped", event("PS_onPrintDataEnd:"), {}},
      {"a PIN result is dropped", event("PS_onReturnPinEntryResult:", {{kKey_Wrapper_EnumValue1, 173}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // deliver clears the recorder itself, so the cases do not leak into each other.
    EXPECT_EQ(deliver(c.wrapper), c.calls);
  }
}

TEST_F(RezFront, DebugLinesOnlyWhileEnabled) {
  // Off: the mapping line is the only line.
  front->checkCard();
  // 61 has no mapping in the front, so it is logged even with debug off; the set-amount event logs
  // nothing while off.
  deliver(event("PS_onError:", {{kKey_Wrapper_EnumValue1, 61}, {kKey_Wrapper_StringData1, "bt"}}));
  deliver(event("PS_onRequestSetAmount:"));
  EXPECT_EQ(takeLog(), Lines{"ERROR - API Enum Mapping Error C05 (61)"});

  // From here on, method calls and events are logged too.
  front->setDebugLogEnabled(true);
  front->setDetectDeviceChange(true);  // a property setter: no line
  front->resetRezOvoduController();
  deliver(event("PS_onRequestSetAmount:"));
  deliver(event("PS_onError:", {{kKey_Wrapper_EnumValue1, 59}, {kKey_Wrapper_StringData1, "VevErarizErrorType_X"}}));
  deliver(event("PS_onWaitingForCard:"));
  // Method calls carry the first marker and events the second with "<-" before the event name; the
  // error message is rewritten as in the event mapping, and the bare waiting event logs mode 3.
  EXPECT_EQ(takeLog(), (Lines{"\xF0\x9F\x94\xB5RezOvoduController <-[RezOvoduController resetRezOvoduController]> ",
                              "\xF0\x9F\x94\xB4RezOvoduController <-onRequestSetAmount>",
                              "\xF0\x9F\x94\xB4RezOvoduController <-onError - errorType: 16, errorMessage: ErrorType_X>",
                              "\xF0\x9F\x94\xB4RezOvoduController <-onWaitingForCard - checkCardMode: 3>"}));
}

TEST_F(RezFront, IsDeviceHereIsAnsweredThroughTheFront) {
  // The decoder lets the core read the reader's reply to the 8000 command it sends.
  VevErarizController::installSaleReplyDecoder();
  front->isDeviceHere();
  settle();
  ASSERT_FALSE(transport->commands().empty());
  EXPECT_EQ(transport->commands().back().code(), "8000");
  // A reply frame with code 0001 answers the check; the clock is then moved 0.12 s, as feed does
  // in the print tests, before the answer reaches the recorder.
  core->onDataReceived(channelFrame(apiFrame(0x0001, 0, {})));
  settle();
  advance(0.12);
  settle();
  EXPECT_EQ(recorder->calls, Lines{"here YES"});
}

TEST_F(RezFront, VersionsStateAndDetectionFlag) {
  // After registration, the integrated version and build maps carry a "RezOvodu" entry.
  RezOvoduController::registerWithIntegratedApiConfiguration();
  // The front's build number is the core's with "W135." in front.
  EXPECT_EQ(front->getApiBuildNumber(), "W135." + core->getApiBuildNumber());
  EXPECT_EQ(front->getIntegratedApiVersion().get("RezOvodu").asString(), "2.9.2");
  EXPECT_EQ(front->getIntegratedApiBuildNumber().get("RezOvodu").asString(), front->getApiBuildNumber());
  // With no legacy driver installed, the state reads 1.
  EXPECT_EQ(front->getRezOvoduState(), 1);  // no legacy driver answers
  EXPECT_FALSE(front->detectDeviceChange());
  // The front's setter also sets the core's flag, as the last check shows.
  front->setDetectDeviceChange(true);
  EXPECT_TRUE(front->detectDeviceChange());
  EXPECT_TRUE(core->detectDeviceChange());
}

}  // namespace
}  // namespace emvcoretest
