// The gate, the unknown-product hold with its replay, and command generation.
#include "core_test_support.h"

namespace emvcoretest {
namespace {

class Gate : public CoreTest {};

// With no product known, echo sends btv4Init first (data 10 03 E8, with response), holds the echo
// and leaves the core Idle. After the Init result is decoded and a product is set,
// continuePreviousCommandAfterInit replays the echo as 800E carrying the original data. The core
// is then WaitingForResponse.
TEST_F(Gate, WithTheProductUnknownInitGoesFirstAndTheHeldCallIsReplayedAfterItsResult) {
  forgetProduct();
  const Bytes data = H("0102030405");
  core->echo(Dictionary{{kKey_Wrapper_NSDataData, data}});
  settle();
  auto sent = transport->commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "btv4Init");
  EXPECT_EQ(hexText(sent[0].data), "10 03 E8");
  EXPECT_TRUE(sent[0].command.get("isWithResponse").asBool());
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);  // Init leaves the core Idle

  // The reader's Init result reaches the decoder; here the test stands in for it.
  receive(channelFrame(apiFrame(0x5001, 0, H("D3 04 0D000001 DF3A 02 0100"))));
  ASSERT_EQ(decodedFrames().size(), 1u);
  EXPECT_EQ(decodedFrames()[0].get(kApiCommandID).asString(), "5001");
  // The product is set before the replay, so the held echo goes out as an ordinary 800E command.
  setProduct("0D000001", 256);
  core->continuePreviousCommandAfterInit("Received 0x5001");
  settle();
  sent = transport->commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].code(), "800E");
  EXPECT_EQ(*sent[1].command.get(kApiCommandData).bytes(), data);
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kWaitingForResponse);
}

// The held call's name lives in deviceProductDict under kKey_Wrapper_FunctionName. A name the
// replay does not recognise is logged as "ERROR - API Selector Error 1" and nothing is sent.
TEST_F(Gate, AReplayOfAnOperationOutsideTheTableIsDroppedWithALogLine) {
  std::vector<std::string> lines;
  // The sink captures messages into a local vector. It is cleared before the asserts so later
  // logging cannot reach the vector once it is gone.
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  core->cmdTempData()->with([](auto& f) { f.deviceProductDict.set(kKey_Wrapper_FunctionName, "noSuchOperation:"); });
  core->continuePreviousCommandAfterInit("test");
  settle();
  platform::log::setSink(nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR - API Selector Error 1"), lines.end());
  EXPECT_TRUE(transport->sent().empty());
}

// The rows show the order of the checks. An audio-jack microphone refusal wins although the radio
// is also off. Radio off wins over busy. A start-up in flight gets its own message instead of
// busy. Busy wins over an unknown name. Each row expects a refusal, exactly one report and nothing
// sent.
TEST_F(Gate, RefusesInItsOwnOrder) {
  struct Row {
    const char* what;
    std::function<void(Gate&)> arrange;
    const char* name;
    std::string expected;  // an error, or the enable-Bluetooth request
  };
  const Row rows[] = {
      {"no microphone on the audio jack",
       [](Gate& t) {
         t.core->setCommMode(1);
         t.transport->microphone = false;
         t.transport->poweredOff = true;
       },
       "HostCmd_Echo_0x800E", "70 ErrorType_AudioRecordingPermissionDenied"},
      {"no link", [](Gate& t) { t.core->setCommMode(0); }, "HostCmd_Echo_0x800E",
       "54 VevErarizErrorType_CommLinkUninitialized"},
      {"radio off",
       [](Gate& t) {
         t.transport->poweredOff = true;
         t.core->updateControllerState(VevErarizController::kWaitingForResponse);
       },
       "HostCmd_Echo_0x800E", "enable Bluetooth"},
      {"start-up in flight",
       [](Gate& t) {
         t.core->cmdTempData()->with([](auto& f) { f.allCommandDataDict.set(kApiCommandName, "kCmdSet_BluetoothStartUp_0x55"); });
         t.core->updateControllerState(VevErarizController::kWaitingForResponse);
       },
       "HostCmd_Echo_0x800E", "54 ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed."},
      {"link down", [](Gate& t) { t.core->updateControllerState(VevErarizController::kCommLinkUninitialized); },
       "HostCmd_Echo_0x800E", "54 VevErarizErrorType_CommLinkUninitialized"},
      {"busy", [](Gate& t) { t.core->updateControllerState(VevErarizController::kWaitingForResponse); },
       "HostCmd_NoSuchCommand", "53 VevErarizErrorType_IllegalStateException"},
      {"not in the table", [](Gate&) {}, "HostCmd_NoSuchCommand", "55 VevErarizErrorType_CommError: Err_URCID_1"},
      {"printing",
       [](Gate& t) { t.core->cmdTempData()->with([](auto& f) { f.printModeDict.set("isCalledStartPrinting", true); }); },
       "HostCmd_Echo_0x800E", "59 GlobalEmvEnum_ErrorType_DeviceBusy: Printing operation has not yet completed."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The fixture is rebuilt per row, so one arrangement's state cannot leak into the next.
    TearDown();
    SetUp();
    row.arrange(*this);
    EXPECT_FALSE(core->isAllowToSendCommand(row.name, "test:", nullptr));
    settle();
    std::vector<std::string> seen = delegate->errors();
    // The enable-Bluetooth request is a delegate callback, not an error, so it is folded into the
    // seen list under a fixed string.
    if (!delegate->named("PS_onRequestEnableBluetoothInSettings:").empty()) seen.push_back("enable Bluetooth");
    EXPECT_EQ(seen, std::vector<std::string>{row.expected});
    EXPECT_TRUE(transport->sent().empty());
  }
  // A print command passes in print mode.
  EXPECT_TRUE(core->isAllowToSendCommand("HostCmd_SendPrintData_0x8116", "test:", nullptr));
}

// A legacy driver reporting controller states 1 and 2 makes the gate refuse with
// IllegalStateException.
TEST_F(Gate, ALegacyDriverWaitingForItsReaderRefusesTheCommand) {
  struct Legacy : VevErarizLegacyDrivers {
    int32_t getRezOvodu0ControllerState() override { return 1; }
    int32_t getZiriZav0ControllerState() override { return 2; }
    void updateRezOvodu0ControllerState(int32_t) override {}
    void updateZiriZav0ControllerState(int32_t) override {}
    void switchToRezOvodu0() override {}
    void switchToZiriZav0(int32_t) override {}
  };
  VevErarizController::installLegacyDrivers(std::make_shared<Legacy>());
  EXPECT_FALSE(core->isAllowToSendCommand("HostCmd_Echo_0x800E", "test:", nullptr));
  settle();
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"53 VevErarizErrorType_IllegalStateException"});
}

TEST_F(Gate, ALegacyEngineWithoutTheCommandAnswersCommandNotAvailable) {
  // An old-firmware product selects the ZiriZav0 engine. That engine has no echo, so the call
  // answers CommandNotAvailable and sends nothing.
  setProduct(kProductID_OldFW_ZiriZav, 100);
  EXPECT_EQ(core->getApiCoreFormat(), VevErarizController::kApiCoreZiriZav0);
  core->echo({});
  settle();
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"56 ErrorType_CommandNotAvailable: Command not available."});
  EXPECT_TRUE(transport->sent().empty());
}

// Each command's time-out and tries, with nothing answering.
TEST_F(Gate, SilentReaderTimeOutsAndTries) {
  // Each case lists send times in seconds, the give-up time, whether sends expect a response, and
  // the final error. E.g. echo goes at 0, 2, 4 and 6 and gives up at 8. Force disconnect goes at 0
  // and 0.3 and gives up silently at 0.6.
  const struct {
    const char* name;
    std::vector<double> sends;
    double end;
    bool withResponse;
    std::string error;
  } cases[] = {
      {"HostCmd_Echo_0x800E", {0, 2, 4, 6}, 8, true, "55 VevErarizErrorType_CommError - DeviceNoRespond"},
      {"HostCmd_ForceDisconnectBT_0x802A", {0, 0.3}, 0.6, true, ""},
      {"kCmdSet_BluetoothStartUp_0x55", {0, 1, 2, 3}, 4, true,
       "62 VevErarizErrorType_BTv4FailToStart: Startup command no response"},
      {"HostCmd_StartEmv_0x8200", {0, 3, 6}, 9, true, "55 VevErarizErrorType_CommError - DeviceNoRespond"},
      {"HostCmd_OTA_GenericCmd_0x8300", {0, 6, 12, 18}, 24, false, "55 VevErarizErrorType_CommError - DeviceNoRespond"},
      {"HostCmd_SendPrintData_0x8116", {0, 2, 4, 6}, 8, false, "55 VevErarizErrorType_CommError - DeviceNoRespond"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The lambda supplies empty command data.
    core->runPublicCommand(c.name, "test:", nullptr, [] { return std::optional<Bytes>(Bytes{}); });
    settle();
    // One tick before the end nothing has given up yet; at the end it has.
    advance(c.end - 0.001);
    EXPECT_TRUE(delegate->errors().empty());
    advance(0.001);
    std::vector<double> at;
    for (const auto& s : transport->commands()) {
      at.push_back(s.at);
      EXPECT_EQ(s.command.get("isWithResponse").asBool(), c.withResponse);
    }
    ASSERT_EQ(at.size(), c.sends.size());
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.sends[i], 1e-6);
    EXPECT_EQ(delegate->errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
    const auto calls = transport->calls();
    // Only the start-up command's give-up drops the Bluetooth link. The bool compares as 0 or 1
    // against the count.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnectBTv4"), std::string(c.name) == "kCmdSet_BluetoothStartUp_0x55");
    // Thirty more seconds with no new sends show nothing resends after giving up.
    advance(30.0);
    EXPECT_EQ(transport->commands().size(), c.sends.size());
  }
}

// Init goes at 0, 1, 2 and 3 s and reports no response at 4 s.
TEST_F(Gate, InitIsTriedFourTimesASecondApart) {
  forgetProduct();
  core->init0x50();
  settle();
  advance(3.999);
  advance(0.001);
  std::vector<double> at;
  for (const auto& s : transport->commands()) at.push_back(s.at);
  EXPECT_EQ(at, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"});
}

// The tone check plays 9000 Hz for 0.8 s, then 5000 Hz for 0.1 s, at decoder rate 2000. With
// nothing heard it answers "not here" at exactly 1.9 s and never resends.
TEST_F(Gate, AHeldToneCheckPlaysTwoTonesAndTimesOutAsNoDevice) {
  forgetProduct();
  core->isDeviceHere2();
  settle();
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "tone");
  EXPECT_EQ(sent[0].command, (Dictionary{{"f1", 9000.0}, {"t1", 0.8}, {"f2", 5000.0}, {"t2", 0.1}}));
  EXPECT_EQ(transport->clientOptions(), (Dictionary{{"decoderDataRate2", 2000}}));
  advance(1.899);
  EXPECT_TRUE(delegate->events.empty());
  advance(0.001);
  const auto here = delegate->named("PS_onReturnDeviceHere:");
  ASSERT_EQ(here.size(), 1u);
  EXPECT_FALSE(here[0].get(kKey_Wrapper_BoolStatus1).asBool());
  EXPECT_EQ(transport->sent().size(), 1u);
}

// A card check that stays silent gives no error. After 8 s it yields a card-check result of 35
// with an empty dictionary.
TEST_F(Gate, ASilentCardCheckEndsInAnEmptyCardCheckResult) {
  core->runPublicCommand("HostCmd_CheckCardMode_0x8100", "checkCard:", nullptr, {});
  settle();
  advance(8.0);
  EXPECT_TRUE(delegate->errors().empty());
  const auto result = delegate->named("PS_onReturnCheckCardResult:");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].get(kKey_Wrapper_EnumValue1), Value(35));
  EXPECT_EQ(result[0].get(kKey_Wrapper_DictData), Value(Dictionary{}));
}

// The reply lands at 2 s, after the second send and before a third. Only two commands go out, no
// error follows, and the core returns to Idle.
TEST_F(Gate, AReplyBetweenTwoSendsStopsTheResends) {
  echo(4);
  advance(2.0);
  receive(channelFrame(apiFrame(0x000F, 0, H("00010203"))));
  advance(20.0);
  EXPECT_EQ(transport->commands().size(), 2u);
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

}  // namespace
}  // namespace emvcoretest
