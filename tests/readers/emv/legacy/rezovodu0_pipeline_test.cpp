// The audio legacy driver's lifecycle, audio and plug events, background stop,
// gate, send delays and frequencies, acknowledgements and resend timer, on a
// fake jack and the manual clock.
#include <algorithm>

#include "platform/ui/application.h"
#include "rezovodu0_test_support.h"

namespace rezovodu0test {
namespace {

using RezOvoduPipeline = DriverTest;

// Tests the legacy audio driver against a fake transport on a manual clock: registration, audio
// start, the send gate, resend timing and time-outs, audio restarts, send frequencies and delays,
// acknowledgements, audio and plug events, and the background stop. The DriverTest fixture
// supplies the driver, the fake transport, the recording delegate and the clock helpers;
// commands() and acks() read back what the transport played. Table tests call TearDown and SetUp
// per row so every row starts from a fresh driver and transport. After each send the tests advance
// by 0.0 to run queued work, then by 0.12 to reach the first play. expectTimes checks that the
// frames match the expected play times within 1e-5 s and that every frame but the first is a
// resend.
void expectTimes(const std::vector<Frame>& frames, const std::vector<double>& expected) {
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].at, expected[i], 1e-5) << "frame " << i;
    EXPECT_EQ(frames[i].isResend, i > 0) << "frame " << i;
  }
}

TEST_F(RezOvoduPipeline, RegistersOnTheJackWithClientCodeFourAndDetachesOnANilDelegate) {
  // Before startAudio the fixture's driver is registered but stopped.
  EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kAudioStopped);
  EXPECT_EQ(transport->delegate(), driver);
  EXPECT_GE(transport->countCalls("setClientCode 4"), 1u);
  EXPECT_GE(transport->countCalls("setDetectDeviceChange YES"), 1u);
  const size_t commands = driver->GetCmdSetDict().size();
  // The size sent for validation must match the driver's own command dictionary.
  EXPECT_GE(transport->countCalls("setCmdSetDictForValidation " + std::to_string(commands)), 1u);

  driver->setDelegate({});
  EXPECT_EQ(transport->delegate(), nullptr);
  driver->setDelegate(delegate);
  EXPECT_EQ(transport->delegate(), driver);
}

TEST_F(RezOvoduPipeline, StartingTheAudioKeepsAnAwaitedReplyAndAFailedStartStopsTheDriver) {
  EXPECT_TRUE(driver->startAudio());
  EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  driver->updateControllerState(RezOvodu0Controller::kWaitingForResponse);
  // A second start while a reply is awaited keeps kWaitingForResponse rather than falling back to
  // idle.
  EXPECT_TRUE(driver->startAudio());
  EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kWaitingForResponse);
  transport->audioStarts = false;
  // A failed start both returns false and moves the driver to kAudioStopped.
  EXPECT_FALSE(driver->startAudio());
  EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kAudioStopped);
}

TEST_F(RezOvoduPipeline, TheGateRefusesReleasedAudioAMissingMicrophoneAndUnknownNames) {
  scratch([](auto& t) { t.currCmdName = "kCmdSet_PowerOnIcc_0x26"; });
  // An unknown name fails the gate and clears the current command name that was seeded just above.
  EXPECT_FALSE(driver->isPassedCheckingBeforeSendCommand("kCmdSet_NoSuchCommand_0x00"));
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdName; }), "");
  transport->microphone = false;
  driver->getDeviceInfo();
  transport->released = true;
  driver->getDeviceInfo();
  settle();
  // One error per refused attempt in order: the unknown name, the missing microphone, then the
  // released audio; no frame is played for any of them.
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError: Err_URCID_1",
                                                         "70 GlobalEmvEnum_ErrorType_AudioRecordingPermissionDenied",
                                                         "69 GlobalEmvEnum_ErrorType_AudioNotYetStarted 1"}));
  EXPECT_TRUE(transport->frames().empty());
}

TEST_F(RezOvoduPipeline, UnansweredCommandsAreResentAndEndedPerCommand) {
  struct Row {
    const char* what;
    std::function<void(RezOvodu0Controller&)> send;
    std::vector<double> frames;
    double endedAt;
    std::string event;
  };
  // Each row gives a command's expected play times and when it ends; for card data the first
  // resend comes 0.92 s after the first play, the later ones 0.8 s apart, and the time-out lands
  // 0.68 s after the last play at 5.04.
  const Row rows[] = {
      {"card data, 0.8 s apart", [](auto& d) { d.getEmvCardData(); },
       {0.12, 1.04, 1.84, 2.64, 3.44, 4.24, 5.04}, 5.72, "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"},
      {"key serial numbers, two resends", [](auto& d) { d.getKsn(); }, {0.12, 0.64, 1.04}, 1.32,
       "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"},
      {"presence probe", [](auto& d) { d.isDeviceHere(); }, {0.12, 0.74, 1.24}, 1.62, "device here NO"},
      {"cancel card check", [](auto& d) { d.cancelCheckCard(); },
       {0.12, 1.14, 2.04, 2.94, 3.84, 4.74, 5.64}, 6.42, "cancel check card NO"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    const double start = elapsed();
    row.send(*driver);
    advance(0.0);
    advance(0.12);
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kWaitingForResponse);
    // Eight more seconds is past the latest end of any row (6.42 s).
    for (int i = 0; i < 80; ++i) advance(0.1);
    expectTimes(commands(), row.frames);
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0].text, row.event);
    // The event is expected about 0.08 s after the row's end time, within 0.1 s.
    EXPECT_NEAR(delegate->events[0].at - start, row.endedAt + 0.08, 0.1);
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  }
}

TEST_F(RezOvoduPipeline, AudioIsRestartedBeforeTheFourthResendAndAtTheTimeOut) {
  driver->getEmvCardData();
  for (int i = 0; i < 70; ++i) advance(0.1);
  std::vector<std::string> order;
  for (const auto& c : transport->calls())
    if (c == "forceReset" || c.rfind("frame", 0) == 0) order.push_back(c);
  // Four plays (the first and three resends), a reset, three more resends, then a reset at the
  // time-out.
  const std::vector<std::string> expected = {"frame 2C", "frame 2C", "frame 2C", "frame 2C", "forceReset",
                                             "frame 2C", "frame 2C", "frame 2C", "forceReset"};
  EXPECT_EQ(order, expected);
}

TEST_F(RezOvoduPipeline, FirstSendsGoFastUntilAResendAndSlowUntilAStartWithTime) {
  // The fake reports the reader's last answer as 7350 Hz.
  transport->received = 7350;
  driver->getDeviceInfo();
  advance(0.0);
  advance(0.12);
  driver->getDeviceInfo();  // the new command replaces the first one
  advance(0.0);
  advance(0.12);
  for (int i = 0; i < 7; ++i) advance(0.1);  // one resend
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  driver->startEmv(33, "151231235959");
  advance(0.0);
  advance(0.12);
  driver->powerOffIcc();
  advance(0.0);
  advance(0.12);
  std::vector<std::string> seen;
  for (const auto& f : commands()) seen.push_back(hexText({f.id}) + (f.isResend ? " again " : " ") + std::to_string(f.hz));
  // The first two sends go at 11025 Hz; after the resend, plays drop to 3000 Hz until the command
  // started with a time, which returns to 11025 Hz along with the command after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"08 11025", "08 11025", "08 again 3000", "26 3000", "87 11025", "28 11025"}));

  TearDown();
  SetUp();
  transport->received = 3000;
  driver->readFelicaCardData("00");
  advance(0.0);
  advance(0.12);
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  seen.clear();
  for (const auto& f : commands()) seen.push_back(hexText({f.id}) + " " + std::to_string(f.hz));
  // With a reply at 3000 Hz and no resend, the first command still goes at 11025 Hz but the next
  // goes at 3000 Hz.
  EXPECT_EQ(seen, (std::vector<std::string>{"3C 11025", "26 3000"}));
}

TEST_F(RezOvoduPipeline, SendDelaysDependOnTheRateTheReaderLastAnsweredAt) {
  struct Row {
    int32_t code;
    double fast;
    double other;
  };
  // Codes 1000 to 1008 have their own delays per column, while 999 and 1009 give 0 in both; for
  // example 1004 waits 0 s in the fast column and 0.25 s otherwise.
  const Row rows[] = {{1000, 0, 0.03}, {1001, 0.12, 0.12}, {1002, 0.12, 0.12}, {1003, 0, 0.18}, {1004, 0, 0.25},
                      {1005, 0.03, 0.03}, {1006, 0.15, 0.18}, {1007, 0.10, 0.20}, {1008, 0, 0}, {999, 0, 0},
                      {1009, 0, 0}};
  for (const Row& r : rows) {
    // The test expects 7350.7 Hz to get the fast column, not only exactly 7350.
    EXPECT_DOUBLE_EQ(RezOvodu0Controller::getDelayByReceivedFrequency(7350.7, r.code), r.fast) << r.code;
    EXPECT_DOUBLE_EQ(RezOvodu0Controller::getDelayByReceivedFrequency(11025, r.code), r.other) << r.code;
  }
}

TEST_F(RezOvoduPipeline, AnAcknowledgementArmsNoTimerAndANewCommandEndsTheOldOnesTimer) {
  driver->getDeviceInfo();
  advance(0.0);
  advance(0.12);
  // A reply at 7350 Hz is acknowledged at once with its id followed by 00, and no resend timer is
  // armed: ten seconds later only the one command was played.
  reply(0x09, Bytes(12, 0x01));  // acknowledged at once at 7350 Hz
  ASSERT_EQ(acks().size(), 1u);
  EXPECT_EQ(hexText(acks()[0].data), "09 00");
  for (int i = 0; i < 20; ++i) advance(0.5);
  EXPECT_EQ(commands().size(), 1u);

  driver->getKsn();
  advance(0.0);
  advance(0.12);
  driver->powerOnIcc();  // replaces the key request before its first resend
  for (int i = 0; i < 100; ++i) advance(0.1);
  std::vector<uint8_t> ids;
  for (const auto& f : commands()) ids.push_back(f.id);
  // The key request was played once only; the power-on replacing it was played 7 times, the first
  // play and its resends.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x2A), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x26), 7);
}

TEST_F(RezOvoduPipeline, ACommandSentAsAReplyIsAcknowledgedSetsTheTransportOnlyOnTheSendThread) {
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  const size_t before = transport->clientCodeThreads().size();
  // The reply's acknowledgement is built at once on the send thread (7350 Hz)
  // while the app, told of the reply, sends its next command from main.
  transport->reply(0x27, Bytes(22, 0x01));
  // Sent from main right after the reply, while the acknowledgement is built on the send thread.
  driver->sendApdu("00A404000E315041592E5359532E444446303100", 20);
  settle();
  advance(0.12);
  const auto threads = transport->clientCodeThreads();
  ASSERT_GT(threads.size(), before);
  // Every transport settings change after the reply happened on the driver's send thread, none on
  // main.
  for (size_t i = before; i < threads.size(); ++i) EXPECT_EQ(threads[i], "RezOvodu0.sendAndDecode") << i;
  ASSERT_EQ(acks().size(), 1u);
  EXPECT_EQ(commands().back().id, 0x78);
}

// The acknowledgement due at once is played at the frequency of the command
// it follows, even when the settings update of the app's next command is
// queued on the send thread right behind it (the app heard the reply first).
TEST_F(RezOvoduPipeline, AnAcknowledgementDueAtOnceIsBuiltBeforeTheNextCommandsSettingsUpdate) {
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  ASSERT_EQ(commands().back().hz, 11025);
  // The decoder reads the history after it has queued the acknowledgement:
  // the next command's gate queues its settings update there and then.
  transport->onNextHistoryRead([this] { driver->isPassedCheckingBeforeSendCommand("kCmdSet_APDU_Send_0x78"); });
  transport->reply(0x27, Bytes(22, 0x01));
  settle();
  advance(0.0);
  ASSERT_EQ(acks().size(), 1u);
  EXPECT_EQ(hexText(acks()[0].data), "27 00");
  // The acknowledgement keeps the 11025 Hz of the command it follows even though the next
  // command's update was already queued.
  EXPECT_EQ(acks()[0].hz, 11025) << "built after the client code reset the output";
}

TEST_F(RezOvoduPipeline, AudioEventsEndTheCommandInFlightAndReportTheirError) {
  struct Row {
    int32_t code;
    bool stops;
    std::string event;  // "" none
  };
  // Each code gives whether the driver stops and the single text reported, if any; code 8 reports
  // nothing.
  const Row rows[] = {
      {0, false, "no device"},
      {1, true, "60 GlobalEmvEnum_ErrorType_AudioFailToStart: Initialization fail"},
      {2, true, "60 GlobalEmvEnum_ErrorType_AudioFailToStart: Err_FTS_1"},
      {3, false, "57 ERROR: Failed to stop audio session."},
      {5, false, "interrupted"},
      {6, false, "69 GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_2"},
      {7, false, "69 GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_3"},
      {8, false, ""},
      {10, true, "57 GlobalEmvEnum_ErrorType_Unknown: Err_UKN_4"},
      {11, true, "71 GlobalEmvEnum_ErrorType_AudioFailToStart_OtherAudioIsPlaying"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    TearDown();
    SetUp();
    driver->startAudio();
    driver->powerOnIcc();
    advance(0.0);
    advance(0.12);
    driver->onEvent(row.code);
    settle();
    // Every listed event clears the command in flight.
    EXPECT_EQ(scratch([](auto& t) { return t.currCmdID; }), 0);
    // The state is compared as the raw values 0 and 1.
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), row.stops ? 0 : 1);
    EXPECT_EQ(delegate->texts(), row.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.event});
    for (int i = 0; i < 20; ++i) advance(0.5);
    // Ten seconds later no resend was played, so the event also ended the command's timer.
    EXPECT_EQ(commands().size(), 1u);
  }
  const size_t before = delegate->events.size();
  // These codes must report nothing at all.
  for (int32_t code : {4, 9, 12, 13, 14}) {
    driver->onEvent(code);
    settle();
  }
  EXPECT_EQ(delegate->events.size(), before);
}

TEST_F(RezOvoduPipeline, StartAndStopFailuresInTheBackgroundAreIgnored) {
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  platform::ui::Application::shared()->enterBackground();  // the stop comes 10 s later
  settle();
  // While in the background, start and stop failures neither report nor disturb the awaited reply.
  driver->onEvent(2);
  driver->onEvent(3);
  settle();
  EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kWaitingForResponse);
  EXPECT_TRUE(delegate->texts().empty());
  // Returns to the foreground so the background state does not carry into the next test.
  platform::ui::Application::shared()->enterForeground();
}

TEST_F(RezOvoduPipeline, PluggingClearsTheCommandThePresetAndTheFormatAndReportsOnlyWhenDetecting) {
  // Sets a command format so the reset to -1 on plugging can be seen.
  driver->setCommandFormat(0);
  scratch([](auto& t) { t.amountDataDict.set("kKey_AmountDataDict_PresetAmountDict", Dictionary{{"amount", "1"}}); });
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  driver->setDetectDeviceChange(false);
  driver->onDevicePlugged();
  settle();
  // With detection off, the plug clears the command, the preset amount and the command format but
  // reports nothing.
  EXPECT_TRUE(delegate->texts().empty());
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdID; }), 0);
  EXPECT_FALSE(scratch([](auto& t) { return t.amountDataDict.contains("kKey_AmountDataDict_PresetAmountDict"); }));
  EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("commandFormat").asInt(); }), -1);
  driver->setDetectDeviceChange(true);
  driver->onDeviceUnplugged();
  settle();
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"unplugged"});
}

TEST_F(RezOvoduPipeline, GoingToTheBackgroundStopsTheAudioAndEndsTheSession) {
  struct Row {
    const char* what;
    std::vector<uint8_t> history;
    double stopAfter;
    std::vector<std::string> events;
  };
  // Each row gives the exchange history, the delay before the background stop and the texts it
  // reports; only a started transaction reports the background time-out.
  const Row rows[] = {
      {"nothing exchanged", {}, 0.1, {}},
      {"a transaction started", {0x86, 0xF1}, 10.0, {"68 GlobalEmvEnum_ErrorType_AudioBackgroundTimeout"}},
      {"a device query", {0x08, 0x09}, 10.0, {}},
  };
  auto app = [] { return platform::ui::Application::shared(); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (int back : {0, 1}) {  // back: return to the foreground just before the stop
      TearDown();
      SetUp();
      driver->startAudio();
      for (uint8_t id : row.history) transport->addHistory(id, false);
      app()->enterBackground();
      advance(0.0);
      // Stops 0.01 s short of the stop; the 0.02 s advance below then crosses it, after an
      // optional return to the foreground.
      advance(row.stopAfter - 0.01);
      if (back) app()->enterForeground();
      advance(0.02);
      settle();
      const bool stopped = !back;
      // Returning to the foreground before the stop cancels it: no session end, the driver stays
      // in its started state and nothing is reported.
      EXPECT_EQ(sessionEnds, stopped ? 1 : 0);
      EXPECT_EQ(driver->getRezOvodu0ControllerState(), stopped ? 0 : 1);
      EXPECT_EQ(delegate->texts(), stopped ? row.events : std::vector<std::string>{});
      if (stopped) {
        // A stop that happens also clears the command history.
        EXPECT_TRUE(transport->commandHistory().empty());
      }
      app()->enterForeground();
    }
  }
}

}  // namespace
}  // namespace rezovodu0test
