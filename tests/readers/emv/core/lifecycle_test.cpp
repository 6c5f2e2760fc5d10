// Comm modes, audio events, background stops, resets and the routing by product.
#include "core_test_support.h"

#include "platform/ui/application.h"

namespace emvcoretest {
namespace {

class Lifecycle : public CoreTest {};

// While a Bluetooth LE link is up, startAudio refuses with 65 and the mode stays 0. Once the link
// is down, it switches to mode 1 and leaves the core Idle.
TEST_F(Lifecycle, StartingAudioWhileABluetoothLeReaderIsConnectedIsRefused) {
  core->setCommMode(0);
  EXPECT_FALSE(core->startAudio());
  settle();
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"65 VevErarizErrorType_InvalidFunctionInBTv4Mode"});
  EXPECT_EQ(core->getCurrentCommMode(), 0);
  transport->btv4Connected = false;
  EXPECT_TRUE(core->startAudio());
  EXPECT_EQ(core->getCurrentCommMode(), 1);
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

// Each audio event code runs on a fresh audio session and expects an error or a named event, plus
// the mode afterwards. Codes 1, 2 and 11 drop the mode to 0, only 11 also stops audio, and 8 and
// 99 report nothing.
TEST_F(Lifecycle, AudioEvents) {
  const struct {
    int code;
    std::string error;
    std::string event;
    int modeAfter;
  } cases[] = {
      {0, "", "PS_onAudioNoDeviceDetected:", 1},
      {1, "60 VevErarizErrorType_AudioFailToStart: Initialization fail", "", 0},
      {2, "60 VevErarizErrorType_AudioFailToStart: Err_FTS_1", "", 0},
      {5, "", "PS_onAudioInterrupted:", 1},
      {6, "69 VevErarizErrorType_AudioNotYetStarted: Err_FTS_2", "", 1},
      {7, "69 VevErarizErrorType_AudioNotYetStarted: Err_FTS_3", "", 1},
      {8, "", "", 1},
      {10, "57 VevErarizErrorType_Unknown: Err_UKN_4", "", 1},
      {11, "71 ErrorType_AudioFailToStart_OtherAudioIsPlaying", "", 0},
      {12, "55 VevErarizErrorType_CommError: CRC", "", 1},
      {13, "55 VevErarizErrorType_CommError: Command format error 1.", "", 1},
      {14, "55 VevErarizErrorType_CommError: Command format error 2.", "", 1},
      {99, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    transport->btv4Connected = false;
    core->setCommMode(0);
    ASSERT_TRUE(core->startAudio());
    core->onEvent(c.code);
    settle();
    EXPECT_EQ(delegate->errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    if (!c.event.empty()) {
      EXPECT_EQ(delegate->named(c.event).size(), 1u);
    }
    EXPECT_EQ(core->getCurrentCommMode(), c.modeAfter);
    const auto calls = transport->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopAudio"), c.code == 11 ? 1 : 0);
  }
}

// In the fixture's default mode, event 0 raises no delegate event at all.
TEST_F(Lifecycle, NoDeviceOnBluetoothLeResetsWithoutAnEvent) {
  core->onEvent(0);
  settle();
  EXPECT_TRUE(delegate->events.empty());
}

// Going to the background stops audio after a grace of 3 s with an empty history, or 10 s after a
// card check. The 68 error is raised only in the card-check case. Coming back one tick early keeps
// the link.
TEST_F(Lifecycle, BackgroundStopsTheAudioLinkAfterItsGrace) {
  const struct {
    const char* what;
    bool cardCheckSent;
    bool comeBack;
    double grace;
    std::vector<std::string> errors;
  } cases[] = {
      {"empty history", false, false, 3.0, {}},
      {"after a card check", true, false, 10.0, {"68 ErrorType_AudioBackgroundTimeout"}},
      {"back in time", true, true, 10.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    transport->btv4Connected = false;
    core->setCommMode(0);
    ASSERT_TRUE(core->startAudio());
    if (c.cardCheckSent) core->addCommandHistory_Sent("HostCmd_CheckCardMode_0x8100");
    auto app = platform::ui::Application::shared();
    app->enterBackground();
    settle();
    advance(c.grace - 0.001);
    if (c.comeBack) app->enterForeground();
    EXPECT_EQ(core->getCurrentCommMode(), 1);
    advance(0.001);
    const auto calls = transport->calls();
    const bool stopped = std::count(calls.begin(), calls.end(), "stopAudio") == 1;
    EXPECT_EQ(stopped, !c.comeBack);
    EXPECT_EQ(delegate->errors(), c.errors);
    EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
    // The shared application is returned to the foreground so its state does not carry into the
    // next case.
    if (!c.comeBack) app->enterForeground();
  }
}

// After 251 adds the history is trimmed to between 100 and 200 entries. The card-flow flag stays
// set through the trimming, and only clearCommandHistory resets it.
TEST_F(Lifecycle, ACappedHistoryStillRemembersTheCardCheck) {
  auto temp = core->cmdTempData();
  temp->addCommandHistory_Sent("HostCmd_StartEmv_0x8200");
  for (int i = 0; i < 250; ++i) temp->addCommandHistory_Sent("HostCmd_Echo_0x800E");
  const auto fields = temp->snapshot();
  EXPECT_LT(fields.commandHistoryArray_Sent.size(), 200u);
  EXPECT_GE(fields.commandHistoryArray_Sent.size(), 100u);
  EXPECT_TRUE(fields.isCardFlowSentSinceClear);
  temp->clearCommandHistory();
  EXPECT_FALSE(temp->snapshot().isCardFlowSentSinceClear);
}

// Passing true forgets the product, and false keeps it.
TEST_F(Lifecycle, ResetKeepsOrForgetsTheProduct) {
  core->resetVevErarizController(false);
  EXPECT_FALSE(core->isUnknownProduct());
  core->resetVevErarizController(true);
  EXPECT_TRUE(core->isUnknownProduct());
}

// ResetTimerAndResetTempData leaves the controller state as it was, while the
// WithoutCancelPerformSelector variant returns it to Idle. State 2 is named WaitingForResponse,
// and 7 falls to "Uncatched State".
TEST_F(Lifecycle, ResetsAndStates) {
  core->updateControllerState(VevErarizController::kCommLinkUninitialized);
  core->ResetTimerAndResetTempData();
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kCommLinkUninitialized);
  core->ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  EXPECT_EQ(VevErarizController::getControllerStateString(2), "WaitingForResponse");
  EXPECT_EQ(VevErarizController::getControllerStateString(7), "Uncatched State");
}

// An empty delegate detaches the core from the transport. Setting one again re-registers it, and
// the last transport call is setClientCode 13.
TEST_F(Lifecycle, DetachingTheDelegateDetachesTheTransportAndANewOneRegistersAgain) {
  EXPECT_EQ(transport->receiver(), core);
  core->setDelegate({});
  EXPECT_EQ(transport->receiver(), nullptr);
  core->setDelegate(delegate);
  EXPECT_EQ(transport->receiver(), core);
  const auto calls = transport->calls();
  EXPECT_EQ(calls.back(), "setClientCode 13");
}

// The two old-firmware IDs select engines 3 and 1. Every other ID, including "" and "1234",
// selects 10. Only 0B000001 changes the pin-entry key source, to 206.
TEST_F(Lifecycle, EngineAndProductDefaults) {
  const struct {
    std::string id;
    int core;
    int pinKeySource;
  } cases[] = {
      {kProductID_OldFW_ZiriZav, 3, 207}, {kProductID_OldFW_RezOvodu, 1, 207}, {"03000001", 10, 207},
      {"0B000001", 10, 206},              {"0C000001", 10, 207},              {"1234", 10, 207},
      {"", 10, 207},
  };
  for (const auto& c : cases) {
    setProduct(c.id, 100);
    EXPECT_EQ(core->getApiCoreFormat(), c.core) << c.id;
    EXPECT_EQ(core->getDefaultValueByProductID_pinEntryKeySource(), c.pinKeySource) << c.id;
  }
  forgetProduct();
  EXPECT_EQ(core->getApiCoreFormat(), 10);
}

// Both worker threads run as soon as the core exists, and the connect time-out starts at 10.
TEST_F(Lifecycle, ThreadsRunFromTheStart) {
  const auto temp = core->cmdTempData();
  settle();  // the clock lets threads that were started reach their loops
  EXPECT_TRUE(temp->timerThread()->isExecuting());
  EXPECT_TRUE(temp->sendAndDecodeThread()->isExecuting());
  EXPECT_EQ(temp->snapshot().connectBTv4Timeout, 10);
}

}  // namespace
}  // namespace emvcoretest
