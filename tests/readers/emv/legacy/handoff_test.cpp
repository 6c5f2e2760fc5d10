// The hand-off from the API core to the legacy drivers, as the stack's set-up
// call installs it: the switch operations, the drivers' events raised as the
// core's own, and the core's public commands reaching the driver in use. The
// core and the ZiriZav0 driver are real, each on a fake of its transport.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readers/emv/core/VevErariz_SaleItems.h"
#include "readers/emv/core/core_test_support.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/legacy/VevErariz_LegacyHandoff.h"
#include "readers/emv/legacy/legacy_test_support.h"
#include "support/bounded_wait.h"

namespace {

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// The audio driver's transport: records the registration and the frames
// handed out, and starts its audio as a test says.
class FakeAudioTransport : public RezOvodu0Transport {
 public:
  // Atomic, so a test can set it between switches while the driver reads it when it starts its
  // audio.
  std::atomic<bool> audioStarts{true};

  // Copies are returned under the lock, so a test can walk them while the driver keeps recording.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::pair<uint8_t, Bytes>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  // Held weakly, so the transport does not keep the driver's delegate alive.
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
  }
  // Recorded as text, so tests can search calls() for the exact code a hand-off gave, such as
  // "setClientCode 4".
  void setClientCode(int32_t code) override { call("setClientCode " + std::to_string(code)); }
  void setCmdSetDictForValidation(const Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool startGA_GenericAudioController() override {
    call("start");
    // The start is recorded whether or not it succeeds, and the result is whatever the test set.
    return audioStarts;
  }
  void stopGA_GenericAudioController() override { call("stop"); }
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  bool isReleasedAudioResource() override { return false; }
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return true; }
  void setOutputFrequency(int32_t) override {}
  double receivedFrequency() override { return 7350; }
  double getSignalPlayingTime() override { return 0; }
  // The short form forwards with 0, so every command ends up in frames_ the same way.
  void GenerateCommand(uint8_t id, bool isResend, const Bytes& data) override { GenerateCommand(id, isResend, data, 0); }
  // Each command is recorded and the delegate locked while the mutex is held.
  // onAudioStateChange(2) is called only after the lock is released, so a delegate that calls back
  // into this transport cannot block on the non-recursive mutex.
  void GenerateCommand(uint8_t id, bool, const Bytes& data, int32_t) override {
    std::shared_ptr<GA_GenericAudioControllerDelegate> d;
    {
      std::lock_guard lock(mutex_);
      frames_.emplace_back(id, data);
      d = delegate_.lock();
    }
    // Nothing is called when the delegate has expired or was never set.
    if (d) d->onAudioStateChange(2);
  }
  platform::Array commandHistory() override { return {}; }
  void clearCommandHistory() override {}

 private:
  void call(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<uint8_t, Bytes>> frames_;
  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate_;
};

class HandoffTest : public emvcoretest::CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    // The link fake runs on the test clock's ticks, so advance() drives its timing.
    legacyTransport = std::make_shared<legacytest::FakeTransport>(clock->ticks());
    ZiriZav0Controller::installTransport(legacyTransport);
    audioTransport = std::make_shared<FakeAudioTransport>();
    RezOvodu0Controller::installTransport(audioTransport);
    // Both fakes are installed before the stack's set-up, so the drivers that set-up wires to the
    // core use them.
    installEmvReaderStack();
  }

  // As the receive path does for an old-firmware reader on Bluetooth LE.
  std::shared_ptr<ZiriZav0ControllerDelegate> handToZiriZav0() {
    // The switch comes first, then the product id, then the delegate the switch gave the driver.
    // Calling that delegate stands in for the driver raising its events.
    core->switchToZiriZav0_BTv4();
    setProduct(kProductID_OldFW_ZiriZav, 0);
    return ZiriZav0Controller::sharedController()->delegate();
  }
  std::shared_ptr<RezOvodu0ControllerDelegate> handToRezOvodu0() {
    core->switchToRezOvodu0();
    setProduct(kProductID_OldFW_RezOvodu, 0);
    return RezOvodu0Controller::sharedController()->delegate();
  }
  // Read under the core's scratch lock, through with().
  std::string currApiCore() { return core->cmdTempData()->with([](auto& f) { return f.currApiCore; }); }
  // The one event the delegate received since the last call.
  Dictionary onlyEvent() {
    // settle runs first, so events posted on to the delegate have arrived before they are counted.
    settle();
    EXPECT_EQ(delegate->events.size(), 1u);
    // An empty Dictionary stands in when nothing came, so the row also fails on its fields.
    Dictionary e = delegate->events.empty() ? Dictionary{} : delegate->events.back();
    // Cleared, so the next call sees only what came after this one.
    delegate->events.clear();
    return e;
  }
  // The frames the ZiriZav0 driver handed to its link, acknowledgements left out.
  std::vector<legacytest::Sent> driverFrames() {
    std::vector<legacytest::Sent> out;
    for (auto& s : legacyTransport->sent())
      if (s.id != 0xF1) out.push_back(s);
    return out;
  }

  std::shared_ptr<legacytest::FakeTransport> legacyTransport;
  std::shared_ptr<FakeAudioTransport> audioTransport;
};

TEST_F(HandoffTest, ZiriZav0TakesTheSessionInTheLinkModeOfTheSwitch) {
  struct Row {
    void (VevErarizController::*switchTo)();
    int32_t mode;
  };
  // BTv4 must leave the driver in mode 3 and BTv2 in mode 2.
  for (const Row& row : {Row{&VevErarizController::switchToZiriZav0_BTv4, 3},
                         Row{&VevErarizController::switchToZiriZav0_BTv2, 2}}) {
    // The driver is put in a busy state before each switch, so the kIdle check shows that the
    // switch itself reset it.
    ZiriZav0Controller::sharedController()->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
    ((*core).*row.switchTo)();
    auto driver = ZiriZav0Controller::sharedController();
    EXPECT_EQ(currApiCore(), "ZiriZav0");
    EXPECT_EQ(driver->commMode(), row.mode);
    EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
    // The switch's last call to the link hands over the driver's command set for validation,
    // checked here by the set's size.
    EXPECT_EQ(legacyTransport->calls().back(), "setCmdSetDictForValidation " + std::to_string(driver->GetCmdSetDict().size()));
    EXPECT_NE(legacyTransport->delegate(), nullptr);
    // The driver's scratch is read under its own mutex, which stays held to the end of the
    // iteration.
    std::lock_guard lock(driver->cmdTempData()->mutex);
    EXPECT_EQ(driver->cmdTempData()->unifiedDeviceInfoDict.get("firmwareVersion").asString(), "0");
  }
  const auto calls = legacyTransport->calls();
  // Over both switches, the link was given client code 7.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setClientCode 7"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "start"), calls.end()) << "no audio on a Bluetooth hand-off";
  const auto coreCalls = transport->calls();
  // The core's own transport did not start audio for a Bluetooth hand-off either.
  EXPECT_EQ(std::find(coreCalls.begin(), coreCalls.end(), "startAudio"), coreCalls.end());
}

TEST_F(HandoffTest, RezOvodu0TakesTheSessionAndStartsItsAudio) {
  // The failing start runs first, then a successful one. Calls accumulate over both runs, so
  // back() is the start of the switch just made.
  for (const bool starts : {false, true}) {
    SCOPED_TRACE(starts ? "audio starts" : "audio fails to start");
    audioTransport->audioStarts = starts;
    core->switchToRezOvodu0();
    EXPECT_EQ(currApiCore(), "RezOvodu0");
    // A failed start leaves the driver in kAudioStopped, and a started one leaves it kIdle.
    EXPECT_EQ(RezOvodu0Controller::sharedController()->getRezOvodu0ControllerState(),
              starts ? RezOvodu0Controller::kIdle : RezOvodu0Controller::kAudioStopped);
    const auto calls = audioTransport->calls();
    // The audio hand-off gives client code 4.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setClientCode 4"), calls.end());
    EXPECT_EQ(calls.back(), "start");
  }
}

TEST_F(HandoffTest, BeforeAnyHandOffTheCoreTalksToNoDriverAndAPushedStateIsKept) {
  // With no driver in use, the pushed state stays with the core and is not passed on, so both
  // transports stay untouched.
  core->updateControllerState(VevErarizController::kCommLinkUninitialized);
  // Before any hand-off, the generic calls for either driver's state answer 0.
  EXPECT_EQ(core->genericVevErarizFunction(Dictionary{{kKey_Wrapper_FunctionName, "getZiriZavControllerState"}}).asInt(), 0);
  EXPECT_EQ(core->genericVevErarizFunction(Dictionary{{kKey_Wrapper_FunctionName, "getRezOvoduControllerState"}}).asInt(), 0);
  EXPECT_TRUE(legacyTransport->calls().empty());
  EXPECT_TRUE(audioTransport->calls().empty());
}

// The core's making pushes the drivers' states through the hand-off, under
// the hand-off's lock, and a switch asks for the core: a switch that comes
// first after a reset makes the core itself, and must not hold that lock
// meanwhile (nor, for the same reason, wait with it held for a making under
// way on another thread). It hands the session over and returns.
TEST_F(HandoffTest, ASwitchThatMakesTheCoreHandsTheSessionOver) {
  struct Row {
    const char* what;
    std::function<void(VevErariz_LegacyHandoff&)> switchTo;
    std::function<bool(const std::shared_ptr<VevErariz_LegacyHandoff>&)> took;
  };
  const Row rows[] = {
      {"ZiriZav0", [](VevErariz_LegacyHandoff& h) { h.switchToZiriZav0(3); },
       [](const std::shared_ptr<VevErariz_LegacyHandoff>& h) {
         auto driver = ZiriZav0Controller::sharedController();
         return driver->delegate() == h && driver->commMode() == 3;
       }},
      {"RezOvodu0", [](VevErariz_LegacyHandoff& h) { h.switchToRezOvodu0(); },
       [](const std::shared_ptr<VevErariz_LegacyHandoff>& h) {
         return RezOvodu0Controller::sharedController()->delegate() == h;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The core is dropped and the class reset, so the switch is the first thing that asks for the
    // core.
    core.reset();
    VevErarizController::resetForTesting();
    VevErarizController::installTransport(transport);
    auto handoff = std::make_shared<VevErariz_LegacyHandoff>();
    // The hand-off is installed on a class that has a transport but no core made yet.
    VevErarizController::installLegacyDrivers(handoff);
    // The switch runs on another thread behind a bounded wait, so a switch that deadlocks shows as
    // this failure rather than a hung test.
    kuvaro::testing::Async<bool> switched([&] {
      row.switchTo(*handoff);
      return true;
    });
    ASSERT_TRUE(switched.get("the switch that makes the core to return"));
    // Fetched after the switch, so this is the core the switch made.
    core = VevErarizController::sharedController();
    // The driver's delegate must be the hand-off itself, and ZiriZav0 must also be in mode 3.
    EXPECT_TRUE(row.took(handoff));
  }
}

// ---------------------------------------------------------------- events

struct EventRow {
  std::string what;
  std::function<void(HandoffTest&)> raise;
  std::string callback;
  // fields is compared as a whole, so an extra or a missing field fails the row.
  Dictionary fields;  // the wrapper without its callback name
};

TEST_F(HandoffTest, DriverEventsReachTheCoreAsItsOwnEventsWithTheWrapperFields) {
  // Each row hands the session over afresh and raises its event on the delegate returned, as the
  // chosen driver would.
  const auto zz0 = [](std::function<void(ZiriZav0ControllerDelegate&)> f) {
    return [f](HandoffTest& t) { f(*t.handToZiriZav0()); };
  };
  const auto rez0 = [](std::function<void(RezOvodu0ControllerDelegate&)> f) {
    return [f](HandoffTest& t) { f(*t.handToRezOvodu0()); };
  };
  // Sets the core's card-number flag under its scratch lock. With the flag on, the same driver
  // result is raised as a card number; with it off, as card data.
  const auto cardNumberMode = [](bool on) {
    return [on](HandoffTest& t) {
      t.core->cmdTempData()->with([&](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetEmvCardNumber, on); });
    };
  };
  const std::string nineteen = "6212345678901234567";
  // C4 with length 0A holds ten bytes, which is twenty hex digits: the nineteen digits and one F.
  // C5 01 00 follows as a second entry.
  const std::string cardTlv = "C40A" + nineteen + "F" + "C50100";
  // The expected fields hold what the hand-off adds or drops. The audio driver's card wait carries
  // 197 though it gave no value, the padded APDU has kind 6 and no length, contactless data gains
  // kind 5, and the Felica 7 becomes true.
  const std::vector<EventRow> rows = {
      {"the audio driver's wait for a card, in the fallback mode",
       rez0([](auto& d) { d.onRezOvodu0WaitingForCard(); }), "PS_onWaitingForCard:",
       Dictionary{{kKey_Wrapper_EnumValue1, 197}}},
      {"the Bluetooth driver's wait for a card, in its own mode",
       zz0([](auto& d) { d.onZiriZav0WaitingForCard(195); }), "PS_onWaitingForCard:",
       Dictionary{{kKey_Wrapper_EnumValue1, 195}}},
      {"card number: the nineteen digits without the filler",
       [&](HandoffTest& t) {
         cardNumberMode(true)(t);
         // The number comes out as the nineteen digits, with the filler F dropped.
         t.handToZiriZav0()->onZiriZav0ReturnEmvCardDataResult(cardTlv);
       },
       "PS_onReturnEmvCardNumber:", Dictionary{{kKey_Wrapper_StringData1, nineteen}}},
      {"card number without C4: empty",
       [&](HandoffTest& t) {
         cardNumberMode(true)(t);
         // With no C4 entry, the number is an empty string, and the event is still raised.
         t.handToZiriZav0()->onZiriZav0ReturnEmvCardDataResult("C50100");
       },
       "PS_onReturnEmvCardNumber:", Dictionary{{kKey_Wrapper_StringData1, ""}}},
      {"card data: the data as received",
       [&](HandoffTest& t) {
         cardNumberMode(false)(t);
         // With the flag off, the whole TLV text is passed on unchanged.
         t.handToZiriZav0()->onZiriZav0ReturnEmvCardDataResult(cardTlv);
       },
       "PS_onReturnEmvCardDataResult:", Dictionary{{kKey_Wrapper_StringData1, cardTlv}}},
      {"PIN result without a key serial number",
       zz0([](auto& d) { d.onZiriZav0ReturnPinEntryResult(0, "0123456789ABCDEF", ""); }),
       "PS_onReturnPinEntryResult:",
       Dictionary{{kKey_Wrapper_EnumValue1, 0},
                  {kKey_Wrapper_StringData1, "0123456789ABCDEF"},
                  {kKey_Wrapper_DictData, Dictionary{{"epb", "0123456789ABCDEF"}}}}},
      {"PIN request from the Bluetooth driver, key source 1",
       zz0([](auto& d) { d.onZiriZav0RequestPinEntry(); }), "PS_onRequestPinEntry:",
       Dictionary{{kKey_Wrapper_EnumValue1, 207}}},
      {"PIN request from the audio driver, nothing in it",
       rez0([](auto& d) { d.onRezOvodu0RequestPinEntry(); }), "PS_onRequestPinEntry:", Dictionary{}},
      {"contactless data: the plain APDU kind and the result",
       rez0([](auto& d) { d.onRezOvodu0ReturnNfcDataResult(3, "9000", 2); }), "PS_onReturnNfcDataResult:",
       Dictionary{{kKey_Wrapper_EnumValue1, 5},
                  {kKey_Wrapper_EnumValue2, 3},
                  {kKey_Wrapper_StringData1, "9000"},
                  {kKey_Wrapper_IntValue1, 2}}},
      {"padded APDU: its kind and no length",
       zz0([](auto& d) { d.onZiriZav0ReturnApduResultWithPkcs7Padding(true, "9000"); }), "PS_onReturnApduResult:",
       Dictionary{{kKey_Wrapper_BoolStatus1, true}, {kKey_Wrapper_StringData1, "9000"}, {kKey_Wrapper_EnumValue1, 6}}},
      {"the reader's amount: only the fields it gave",
       zz0([](auto& d) { d.onZiriZav0ReturnAmount(Dictionary{{"amount", "12.50"}, {"cashback", "1.00"}}); }),
       "PS_onReturnAmount:",
       Dictionary{{kKey_Wrapper_StringData1, "12.50"}, {kKey_Wrapper_StringData3, "1.00"}}},
      {"Felica result as a yes/no",
       rez0([](auto& d) { d.onRezOvodu0ReturnFelicaCardDataResult(7, "AB"); }), "PS_onReturnNfcFelicaDataResult:",
       Dictionary{{kKey_Wrapper_EnumValue1, true}, {kKey_Wrapper_StringData1, "AB"}}},
      {"transaction result", zz0([](auto& d) { d.onZiriZav0ReturnTransactionResult(0, Dictionary{{"9F26", "00"}}); }),
       "PS_onReturnTransactionResult:",
       Dictionary{{kKey_Wrapper_EnumValue1, 0}, {kKey_Wrapper_DictData, Dictionary{{"9F26", "00"}}}}},
      {"chip powered on, with the reader's key serial number and the card's answer",
       zz0([](auto& d) { d.onZiriZav0ReturnPowerOnIccResult(true, "FFFF9876543210E00002", "3B6500", 3); }),
       "PS_onReturnPowerOnIccResult:",
       Dictionary{{kKey_Wrapper_BoolStatus1, true},
                  {kKey_Wrapper_StringData1, "FFFF9876543210E00002"},
                  {kKey_Wrapper_StringData2, "3B6500"},
                  {kKey_Wrapper_IntValue1, 3}}},
      {"plain APDU: its kind and length",
       rez0([](auto& d) { d.onRezOvodu0ReturnApduResult(true, "00A49000", 4); }), "PS_onReturnApduResult:",
       Dictionary{{kKey_Wrapper_BoolStatus1, true},
                  {kKey_Wrapper_StringData1, "00A49000"},
                  {kKey_Wrapper_IntValue1, 4},
                  {kKey_Wrapper_EnumValue1, 5}}},
      {"encrypted PIN", rez0([](auto& d) { d.onRezOvodu0ReturnEncryptPinResult("0011223344556677", "FFFF01"); }),
       "PS_onReturnEncryptPinResult:",
       Dictionary{{kKey_Wrapper_StringData1, "0011223344556677"}, {kKey_Wrapper_StringData2, "FFFF01"}}},
      {"terminal setting read", zz0([](auto& d) { d.onZiriZav0ReturnReadTerminalSettingResult(186, "9F1A020156"); }),
       "PS_onReturnReadTerminalSettingResult:",
       Dictionary{{kKey_Wrapper_EnumValue1, 186}, {kKey_Wrapper_StringData1, "9F1A020156"}}},
      {"session key taken", zz0([](auto& d) { d.onZiriZav0ReturnInjectSessionKeyResult(true); }),
       "PS_onReturnInjectSessionKeyResult:", Dictionary{{kKey_Wrapper_BoolStatus1, true}}},
      {"CAPK location", rez0([](auto& d) { d.onRezOvodu0ReturnCAPKLocation("31"); }), "PS_onReturnCAPKLocation:",
       Dictionary{{kKey_Wrapper_StringData1, "31"}}},
      {"error", rez0([](auto& d) { d.onRezOvodu0Error(55, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"); }),
       "PS_onError:",
       Dictionary{{kKey_Wrapper_EnumValue1, 55},
                  {kKey_Wrapper_StringData1, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"}}},
  };
  // Rows run in order on one fixture. Each raise does a fresh hand-off, and onlyEvent clears what
  // the row produced.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.raise(*this);
    Dictionary event = onlyEvent();
    EXPECT_EQ(event.get(kKey_Wrapper_CallbackName).asString(), row.callback);
    // The callback name is checked on its own and then erased, so Value compares only the
    // remaining fields.
    event.erase(kKey_Wrapper_CallbackName);
    EXPECT_EQ(Value(event), Value(row.fields));
  }
}

TEST_F(HandoffTest, DebugMessagesAndTheBareConnectedCallRaiseNothing) {
  auto zz0 = handToZiriZav0();
  zz0->onZiriZav0ReturnDebugMessage("frame");
  // The bare connected call raises no event of its own.
  zz0->onZiriZav0BTv4Connected();
  handToRezOvodu0()->onRezOvodu0ReturnDebugMessage("frame");
  // settle runs first, so any posted event would have arrived before the check.
  settle();
  EXPECT_TRUE(delegate->events.empty());
}

class RecordingOta : public VevErarizOtaController {
 public:
  void receiveOTAResponse(const Dictionary& response) override { responses.push_back(response); }
  std::vector<Dictionary> responses;
};

TEST_F(HandoffTest, DeviceInformationForAFirmwareUpdateGoesToTheUpdateControllerOnly) {
  const Dictionary info{{"firmwareVersion", "1.2"}};
  // The test runs first without an update controller, then with one. In both cases the OTA request
  // yields no delegate event.
  for (const bool withController : {false, true}) {
    SCOPED_TRACE(withController ? "with an update controller" : "without one");
    auto ota = std::make_shared<RecordingOta>();
    core->setOTAController(withController ? ota : nullptr);
    // The OTA type is set again before each device information result, since handling the result
    // clears it.
    core->cmdTempData()->with(
        [](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "getDeviceInfo_OTA"); });
    handToZiriZav0()->onZiriZav0ReturnDeviceInfo(info);
    settle();
    EXPECT_TRUE(delegate->events.empty());
    // The type is cleared whether or not a controller took the information.
    EXPECT_EQ(core->cmdTempData()->with(
                  [](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString(); }),
              "");
    const std::vector<Dictionary> expected =
        withController ? std::vector<Dictionary>{Dictionary{{"deviceInfoDict", info}, {"isTlvCommandFormat", false}}}
                       : std::vector<Dictionary>{};
    EXPECT_EQ(ota->responses, expected);
  }
  // With no controller and the type already cleared, the same information is raised as the
  // ordinary device information event.
  core->setOTAController(nullptr);
  handToZiriZav0()->onZiriZav0ReturnDeviceInfo(info);
  EXPECT_EQ(onlyEvent().get(kKey_Wrapper_CallbackName).asString(), "PS_onReturnDeviceInfo:");
}

// ---------------------------------------------------------------- routing

// The wrapper the fronts build for an APDU: padding 5 with a length, or 6.
Dictionary apdu(const std::string& text, int padding, int length) {
  return Dictionary{{kKey_Wrapper_FunctionName, "sendApdu"},
                    {kKey_Wrapper_StringData1, text},
                    {kKey_Wrapper_EnumValue1, padding},
                    {kKey_Wrapper_IntValue1, length}};
}

struct RouteRow {
  std::string what;
  std::function<void(VevErarizController&)> call;
  uint8_t id;
  // The expected data as hexText prints it: uppercase bytes separated by single spaces.
  std::string data;
};

TEST_F(HandoffTest, PublicCommandsReachTheZiriZav0DriverWithTheirArguments) {
  const std::vector<RouteRow> rows = {
      {"check card, swipe", [](auto& c) { c.checkCard(Dictionary{{"checkCardMode", 0}}); }, 0x7A, "10 02"},
      {"cancel check card", [](auto& c) { c.cancelCheckCard(); }, 0x7E, "10"},
      {"start EMV, option 1", [](auto& c) { c.startEmvWithData(Dictionary{{"emvOption", 1}}); }, 0x86, "10 01"},
      {"start EMV, option 0", [](auto& c) { c.startEmv(Dictionary{{"emvOption", 0}}); }, 0x86, "10 00"},
      {"start PIN entry", [](auto& c) { c.startPinEntry(); }, 0x70, "10"},
      {"cancel PIN entry", [](auto& c) { c.cancelPinEntry(); }, 0x0A, "FE"},
      {"bypass PIN entry", [](auto& c) { c.bypassPinEntry(); }, 0x0A, "FF"},
      {"verify ID, NO", [](auto& c) { c.sendVerifyIDResult(false); }, 0x44, "01"},
      {"server connectivity, YES", [](auto& c) { c.sendServerConnectivity(true); }, 0x0C, "00"},
      {"online result", [](auto& c) { c.sendOnlineProcessResult("8A023030"); }, 0x12, "8A 02 30 30"},
      {"final confirm, YES", [](auto& c) { c.sendFinalConfirmResult(true); }, 0x24, "00"},
      {"final confirm, NO", [](auto& c) { c.sendFinalConfirmResult(false); }, 0x24, "01"},
      {"device information", [](auto& c) { c.getDeviceInfo(); }, 0x08, "10"},
      {"key serial numbers, read with the device information", [](auto& c) { c.getKsn(); }, 0x08, "10"},
      {"card data", [](auto& c) { c.getEmvCardData(Dictionary{}); }, 0x2C, "10"},
      {"cancel amount", [](auto& c) { c.cancelSetAmount(); }, 0x04, "F4"},
      {"second of two applications",
       [](auto& c) {
         // The driver's scratch is set under its mutex. With two applications listed, choice 1
         // goes out as 02.
         auto& scratch = *ZiriZav0Controller::sharedController()->cmdTempData();
         {
           std::lock_guard lock(scratch.mutex);
           scratch.numOfApplicationList = 2;
         }
         c.selectApplication(1);
       },
       0x06, "02"},
      {"cancel the application choice", [](auto& c) { c.cancelSelectApplication(); }, 0x06, "00"},
      {"chip power on", [](auto& c) { c.powerOnIcc(); }, 0x26, "10"},
      {"chip power off", [](auto& c) { c.powerOffIcc(); }, 0x28, "10"},
      {"APDU of a given length", [](auto& c) { c.sendApdu(apdu("00A4040000", 5, 5)); }, 0x78, "00 05 00 A4 04 00 00"},
      {"APDU padded by the reader", [](auto& c) { c.sendApdu(apdu("00A4040000", 6, 0)); }, 0x78, "00 00 00 A4 04 00 00"},
      {"data encryption, blanks removed",
       [](auto& c) { c.encryptDataWithSettings(Dictionary{{"data", "12 34"}, {"encryptionMethod", 1}}); }, 0x42,
       "10 01 01 12 34"},
      {"terminal settings read", [](auto& c) { c.readTerminalSetting("9F1A"); }, 0x48, "10 9F 1A"},
      {"terminal settings update", [](auto& c) { c.updateTerminalSetting("9F1A020156"); }, 0x46, "10 9F 1A 02 01 56"},
      {"session key",
       [](auto& c) { c.injectSessionKey(Dictionary{{"index", 3}, {"encSK", "1122334455667788"}, {"kcv", "AABBCC"}}); },
       0x90, "10 A8 00 01 01 0C 03 11 22 33 44 55 66 77 88 AA BB CC"},
  };
  // Fetched before the hand-off, so the rows rely on the switch keeping this same driver.
  auto driver = ZiriZav0Controller::sharedController();
  handToZiriZav0();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Timers and scratch are reset and the state forced to idle before each row, so a command left
    // pending by the previous row cannot hold back the next.
    driver->ResetTimerAndResetTempData();
    driver->updateControllerState(ZiriZav0Controller::kIdle);
    const size_t before = driverFrames().size();
    row.call(*core);
    settle();
    advance(0.2);  // the first send has left, no resend yet
    const auto frames = driverFrames();
    // Counting from before the call, exactly one new frame is required per row.
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().id, row.id);
    EXPECT_EQ(hexText(frames.back().data), row.data);
    // The link named for the BTv4 switch.
    EXPECT_EQ(frames.back().link, "btv4");
    // The message after << is built only when the expectation fails, so front() is only called on
    // a non-empty list.
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();
  }
}

TEST_F(HandoffTest, TheAmountGoesToTheZiriZav0DriverWithItsOwnTransactionType) {
  auto driver = ZiriZav0Controller::sharedController();
  handToZiriZav0();
  EXPECT_TRUE(core->setAmount(Dictionary{{"amount", "12.50"},
                                         {"cashbackAmount", "1.00"},
                                         {"currencyCode", "156"},
                                         {"transactionType", 2},
                                         {"currencyCharacters", Array{35}}}));
  settle();
  advance(0.2);
  EXPECT_TRUE(delegate->errors().empty());
  const auto frames = driverFrames();
  ASSERT_EQ(frames.size(), 1u);
  // Only the command 7C 10 crosses now; the amount itself stays with the driver.
  EXPECT_EQ(frames[0].id, 0x7C);
  EXPECT_EQ(hexText(frames[0].data), "10");
  // The amount the driver keeps for the reader's request: the cashback type
  // (2) ends it as 02, which the driver writes only for its own value of it.
  auto& scratch = *driver->cmdTempData();
  std::lock_guard lock(scratch.mutex);
  // 12.50 becomes the six bytes 00 00 00 00 12 50, 1.00 becomes 00 00 00 00 01 00, and the
  // currency 156 becomes 01 56, ahead of the type byte.
  EXPECT_EQ(hexText(scratch.presetAmountCmdData), "00 00 00 00 12 50 00 00 00 00 01 00 01 56 02");
}

TEST_F(HandoffTest, CommandsTheZiriZav0DriverLacksAreRefusedAndSendNothing) {
  struct Row {
    std::string what;
    std::function<void(VevErarizController&)> call;
    std::vector<std::string> errors;
  };
  // The first three are refused, each with its own error text. A start EMV without an option
  // raises no error but sends nothing either.
  std::vector<Row> rows = {
      {"terminal time", [](auto& c) { c.sendTerminalTime("151231235959"); },
       {"56 ErrorType_CommandNotAvailable: ZiriZav do not support this command."}},
      {"PIN typed on the phone", [](auto& c) { c.sendPinEntryResult("1234"); },
       {"56 ErrorType_CommandNotAvailable: Command not available."}},
      {"card balance", [](auto& c) { c.getEmvCardBalance(Dictionary{}); },
       {"56 GlobalEmvEnum_ErrorType_CommandNotAvailable: Firmware do not support this function."}},
      {"start EMV without an option", [](auto& c) { c.startEmv(Dictionary{}); }, {}},
  };
  const std::string notAvailable = "56 ErrorType_CommandNotAvailable: Command not available.";
  const std::vector<std::pair<std::string, std::function<void(VevErarizController&)>>> audioOnly = {
      {"contactless power on", [](auto& c) { c.powerOnNfc(""); }},
      {"contactless power off", [](auto& c) { c.powerOffNfc(); }},
      {"contactless data", [](auto& c) { c.nfcDataExchange("00A4", 2); }},
      {"FeliCa read", [](auto& c) { c.readFelicaCardData("0102"); }},
      {"payment-application APDU", [](auto& c) { c.zozovExchangeApdu("00B0"); }},
      {"payment-application batch",
       [](auto& c) { c.zozovBatchExchangeApdu(Dictionary{{"a", Array{"1", "20260101", "00B0"}}}); }},
      {"PIN encryption", [](auto& c) { c.encryptPin("1234", "6212345678901234"); }},
      {"CAPK list", [](auto& c) { c.getCAPKList_Internal({}); }},
      {"CAPK detail", [](auto& c) { c.getCAPKDetail_Internal(Dictionary{{"location", "31"}}); }},
      {"EMV report", [](auto& c) { c.getEmvReport("01"); }},
  };
  // Each audio-only command is expected to give the one common refusal.
  for (const auto& [what, call] : audioOnly) rows.push_back({what, call, {notAvailable}});
  handToZiriZav0();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.call(*core);
    settle();
    advance(0.2);
    EXPECT_EQ(delegate->errors(), row.errors);
    // Cleared, so each row's errors are its own.
    delegate->events.clear();
  }
  // Checked over all rows together: none of them sent a frame to the link.
  EXPECT_TRUE(driverFrames().empty());
}

TEST_F(HandoffTest, PublicCommandsReachTheRezOvodu0Driver) {
  struct Row {
    std::string what;
    std::function<void(VevErarizController&)> call;
    std::string frame;  // id, then the start of the data
  };
  const std::vector<Row> rows = {
      {"check card with an order id", [](auto& c) { c.checkCard(Dictionary{{"orderID", "AB"}}); }, "7A 10 00 78 01 AB 00"},
      {"device information", [](auto& c) { c.getDeviceInfo(); }, "08 10"},
      {"PIN typed on the phone", [](auto& c) { c.sendPinEntryResult("1234"); }, "0A 01 02 03 04"},
      {"terminal time", [](auto& c) { c.sendTerminalTime("151231235959"); }, "80 0F 0C 1F 17 3B 3B"},
      {"start EMV with a time and its data",
       [](auto& c) {
         // With a terminal time the command is 87 rather than 86. Each pair of digits goes as one
         // byte, so 15 12 31 23 59 59 becomes 0F 0C 1F 17 3B 3B.
         c.startEmv(Dictionary{{"emvOption", 0},
                               {"terminalTime", "151231235959"},
                               {"checkCardTimeout", 60},
                               {"setAmountTimeout", 60},
                               {"selectApplicationTimeout", 60},
                               {"onlineProcessTimeout", 60},
                               {"finalConfirmTimeout", 60}});
       },
       "87 10 00 0F 0C 1F 17 3B 3B"},
      {"start EMV, option 1", [](auto& c) { c.startEmv(Dictionary{{"emvOption", 1}}); }, "86 10 01"},
      {"key serial numbers", [](auto& c) { c.getKsn(); }, "2A 10"},
      {"chip power on", [](auto& c) { c.powerOnIcc(); }, "26 10"},
      {"chip power off", [](auto& c) { c.powerOffIcc(); }, "28 10"},
      {"APDU of a given length", [](auto& c) { c.sendApdu(apdu("00A4040000", 5, 5)); }, "78 00 05 00 A4 04 00 00"},
      {"APDU padded by the reader", [](auto& c) { c.sendApdu(apdu("00A4040000", 6, 0)); }, "78 00 00 00 A4 04 00 00"},
      {"contactless power on", [](auto& c) { c.powerOnNfc("0102"); }, "36 10 01 02"},
      {"contactless power off", [](auto& c) { c.powerOffNfc(); }, "38 10"},
      {"contactless data", [](auto& c) { c.nfcDataExchange("00A4", 2); }, "3E 10 00 02 00 A4"},
      {"FeliCa read", [](auto& c) { c.readFelicaCardData("0102"); }, "3C 10 01 02"},
      {"payment-application APDU", [](auto& c) { c.zozovExchangeApdu("00B0"); }, "76 10 1B FF 00 00 00 02 00 B0"},
      {"payment-application batch",
       [](auto& c) { c.zozovBatchExchangeApdu(Dictionary{{"a", Array{"1", "20260101", "00B0"}}}); }, "76"},
      {"PIN encryption, blanks removed", [](auto& c) { c.encryptPin("12 34", "6212 3456 7890 1234"); },
       "40 10 10 62 12 34 56 78 90 12 34 00 00 04 12 34 00 00 00 00"},
      {"data encryption", [](auto& c) { c.encryptDataWithSettings(Dictionary{{"data", "1234"}}); }, "42 10 01 01 12 34"},
      {"terminal settings read", [](auto& c) { c.readTerminalSetting("9F1A"); }, "48 10 9F 1A"},
      {"terminal settings update", [](auto& c) { c.updateTerminalSetting("9F1A020156"); }, "46 10 9F 1A 02 01 56"},
      {"CAPK list", [](auto& c) { c.getCAPKList_Internal({}); }, "60 10"},
      {"CAPK detail as its TLV data", [](auto& c) { c.getCAPKDetail_Internal(Dictionary{{"location", "31"}}); },
       "64 10 DF 82 4A 01 31"},
      {"CAPK location as its TLV data",
       [](auto& c) { c.findCAPKLocation_Internal(Dictionary{{"rid", "A000000333"}, {"index", "02"}}); },
       "66 10 DF 82 4B 05 A0 00 00 03 33 9F 22 01 02"},
      {"EMV report list", [](auto& c) { c.getEmvReportList_Internal({}); }, "6A 10"},
      {"EMV report as its TLV data", [](auto& c) { c.getEmvReport("01"); }, "6C 10 DF 24 01 01"},
  };
  auto driver = RezOvodu0Controller::sharedController();
  handToRezOvodu0();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    driver->ResetTimerAndResetTempData();
    driver->updateControllerState(RezOvodu0Controller::kIdle);
    const size_t before = audioTransport->frames().size();
    row.call(*core);
    settle();
    advance(0.5);
    const auto frames = audioTransport->frames();
    // At least one new frame must appear, and only the first frame this row sent is checked.
    ASSERT_GT(frames.size(), before);
    // The command id is put in front of its data, so a row's expected frame reads id first.
    Bytes f{frames[before].first};
    f.insert(f.end(), frames[before].second.begin(), frames[before].second.end());
    // Only a prefix is compared, so a row can give just the start of its frame, as the batch row
    // gives only 76.
    EXPECT_EQ(hexText(f).substr(0, row.frame.size()), row.frame);
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();
  }
}

TEST_F(HandoffTest, CommandsTheRezOvodu0DriverLacksAreRefusedAndSendNothing) {
  const std::vector<std::pair<std::string, std::function<void(VevErarizController&)>>> rows = {
      {"session key",
       [](auto& c) { c.injectSessionKey(Dictionary{{"index", 3}, {"encSK", "1122334455667788"}, {"kcv", "AABBCC"}}); }},
      {"session token", [](auto& c) { c.verifySessionToken(); }},
      {"contactless data padded by the reader",
       [](auto& c) {
         // Kind 6 is the padded form, which this driver refuses for contactless data.
         c.nfcDataExchange_Internal(Dictionary{{kKey_Wrapper_StringData1, "00A4"}, {kKey_Wrapper_EnumValue1, 6}});
       }},
  };
  handToRezOvodu0();
  for (const auto& [what, call] : rows) {
    SCOPED_TRACE(what);
    call(*core);
    settle();
    advance(0.5);
    // Each refusal gives the single common error.
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{"56 ErrorType_CommandNotAvailable: Command not available."});
    delegate->events.clear();
  }
  // None of the refused commands sent a frame over the audio transport.
  EXPECT_TRUE(audioTransport->frames().empty());
}

}  // namespace
