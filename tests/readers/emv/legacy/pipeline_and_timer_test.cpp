// The driver's link modes, transport events, gate, send pauses,
// acknowledgements and resend timer, on the manual clock.
#include "legacy_test_support.h"
#include "platform/foundation/lifecycle.h"
#include "readers/emv/core/VevErariz_CmdTempData.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/transport/generic_audio_controller.h"

namespace legacytest {
namespace {

using Pipeline = DriverTest;

// Checks that each frame left at its expected time, to a microsecond, and that only the first
// frame is a first send, so every later frame must be flagged as a resend.
void expectTimes(const std::vector<Sent>& sent, const std::vector<double>& expected) {
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_NEAR(sent[i].at, expected[i], 1e-6) << "frame " << i;
    EXPECT_EQ(sent[i].isResend, i > 0) << "frame " << i;
  }
}

TEST_F(Pipeline, AFreshDriverIsIdleOnBluetoothLeAndRegistersWithTheTransport) {
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
  EXPECT_EQ(driver->commMode(), 3);
  EXPECT_EQ(transport->delegate(), driver);
  const auto calls = transport->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setClientCode 7"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setCmdSetDictForValidation 83"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setDetectDeviceChange YES"), calls.end());
  EXPECT_EQ(ZiriZav0Controller::getControllerStateString(4), "Uncatched State");

  // Clearing the driver's delegate is passed on to the transport, which then holds no delegate.
  driver->setDelegate({});
  EXPECT_EQ(transport->delegate(), nullptr);
}

TEST_F(Pipeline, LinkModesAndPresence) {
  driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
  // Neither a forced waiting state nor delegate setting 7 changes link mode 3, and the setting
  // update leaves the driver idle rather than waiting.
  driver->updateControllerDelegateSetting(7);
  EXPECT_EQ(driver->commMode(), 3);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);

  // On link mode 3 audio cannot start: startAudio returns false and one invalid-function error is
  // reported once queued work settles, while stopAudio adds no report.
  EXPECT_FALSE(driver->startAudio());
  driver->stopAudio();
  settle();
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"65 GlobalEmvEnum_ErrorType_InvalidFunctionInBTv4Mode"});
  EXPECT_EQ(driver->commMode(), 3);
  EXPECT_TRUE(driver->isDevicePresent());
  // Presence follows the link mode: true on mode 3, false once mode 0 is set.
  driver->setCommMode(0);
  EXPECT_FALSE(driver->isDevicePresent());

  // With the transport refusing to start audio, the attempt on mode 0 fails, keeps mode 0 and
  // leaves the link marked uninitialized.
  transport->audioStarts = false;
  EXPECT_FALSE(driver->startAudio());
  EXPECT_EQ(driver->commMode(), 0);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kCommLinkUninitialized);
}

TEST_F(Pipeline, TheGateRefusesUnknownNamesAndASwitchedOffRadio) {
  // A command name left in the scratch data is cleared when the gate refuses a name, and the
  // refusal returns false.
  scratch([](auto& t) { t.currCmdName = "kCmdSet_PowerOnIcc_0x26"; });
  EXPECT_FALSE(driver->isPassedCheckingBeforeSendCommand("kCmdSet_GetNewDeviceInfo_0x50"));
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdName; }), "");
  // With the radio off, power-on never reaches the transport; the delegate gets the comm error
  // first and the request to enable Bluetooth second.
  transport->poweredOff = true;
  driver->powerOnIcc();
  settle();
  EXPECT_EQ(delegate->texts(),
            (std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError: Err_URCID_1", "enable Bluetooth"}));
  EXPECT_TRUE(transport->sent().empty());
}

TEST_F(Pipeline, UnansweredCommandsAreResentAndAbandonedPerCommand) {
  struct Row {
    const char* what;
    std::function<void(ZiriZav0Controller&)> send;
    int stateWhileWaiting;
    std::vector<double> frames;
    // Seconds after the send at which the driver gives up; 0 means no wait is started.
    double abandonedAt;
    std::string event;  // "" for none
  };
  // Resends follow 1.05 s apart: power-on sends at 0, 1.05 … 7.05, eight frames, and gives up at
  // 8; card check adds one more and gives up at 9; print data resends at 3.55 and 7.05 and gives
  // up at 10.5; the forced disconnect sends one frame and nothing follows.
  const Row rows[] = {
      {"power on the chip card", [](auto& d) { d.powerOnIcc(); }, 2,
       {0, 1.05, 2.05, 3.05, 4.05, 5.05, 6.05, 7.05}, 8, "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"},
      {"card check", [](auto& d) { d.checkCard(Dictionary{{"checkCardMode", 0}}); }, 2,
       {0, 1.05, 2.05, 3.05, 4.05, 5.05, 6.05, 7.05, 8.05}, 9,
       "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"},
      {"print data", [](auto& d) { d.sendPrintData(Bytes(10, 0x41)); }, 3, {0, 3.55, 7.05}, 10.5,
       "55 GlobalEmvEnum_ErrorType_CommError - PrinterNoRespond"},
      {"PIN entry", [](auto& d) { d.bypassPinEntry(); }, 2, {0, 1.05, 2.05, 3.05, 4.05, 5.05, 6.05, 7.05}, 8,
       "55 GlobalEmvEnum_ErrorType_CommError - Do not receive PIN result."},
      {"cancel the card check", [](auto& d) { d.cancelCheckCard(); }, 2,
       {0, 1.05, 2.05, 3.05, 4.05, 5.05, 6.05, 7.05}, 8, "cancel check card NO"},
      {"cancel the phone number", [](auto& d) { d.cancelGetPhoneNumber(); }, 2,
       {0, 1.05, 2.05, 3.05, 4.05, 5.05, 6.05, 7.05}, 8, "phone number 194 ''"},
      {"power off", [](auto& d) { d.BTv4PowerOff(); }, 1, {0, 1.05, 2.05, 3.05}, 4, ""},
      {"forced Bluetooth disconnect", [](auto& d) { d.forceDisconnectBTv2_OldCmdFormat(); }, 1, {0}, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh fixture so frames, events and timers from the previous row
    // cannot leak in.
    TearDown();
    SetUp();
    // Event times are compared relative to this instant.
    const double start = elapsed();
    row.send(*driver);
    settle();
    EXPECT_EQ(driver->getZiriZav0ControllerState(), row.stateWhileWaiting);
    if (row.abandonedAt > 0) {
      // Stopping 10 ms short of the give-up time proves nothing is reported early, then the last
      // 10 ms crosses it.
      advance(row.abandonedAt - 0.01);
      EXPECT_TRUE(delegate->events.empty());
      EXPECT_EQ(driver->getZiriZav0ControllerState(), row.stateWhileWaiting);
      advance(0.01);
    }
    settle();
    // A long quiet stretch shows that no resend or report comes after giving up.
    advance(20.0);  // nothing more comes
    expectTimes(commands(), row.frames);
    EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
    if (row.event.empty()) {
      EXPECT_TRUE(delegate->events.empty());
    } else {
      ASSERT_EQ(delegate->events.size(), 1u);
      EXPECT_EQ(delegate->events[0].text, row.event);
      // The single event must land exactly at the give-up time.
      EXPECT_NEAR(delegate->events[0].at - start, row.abandonedAt, 1e-6);
    }
  }
  // The power-off time-out drops the Bluetooth LE link instead of reporting.
  TearDown();
  SetUp();
  // The power-off row gives up at 4 s with no event; 5 s is past that, and by then the Bluetooth
  // LE link must have been asked to disconnect.
  driver->BTv4PowerOff();
  advance(5.0);
  const auto calls = transport->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "disconnectBTv4"), calls.end());
}

// Quitting ends every thread of the stack before the process destroys its
// statics: an unanswered command's resends, still due on the driver's
// threads, once ran into the transport the process was destroying.
TEST_F(Pipeline, QuittingEndsTheStacksThreadsAndTheResendsStillDue) {
  // The handles are taken before quitting so the threads can still be inspected afterwards; they
  // cover both shared instances, the driver's own scratch data and the audio controller.
  const std::shared_ptr<platform::Thread> threads[] = {
      VevErariz_CmdTempData::sharedInstance()->timerThread(),
      VevErariz_CmdTempData::sharedInstance()->sendAndDecodeThread(),
      RezOvodu0Controller::sharedController()->timerThread(),
      RezOvodu0Controller::sharedController()->sendAndDecodeThread(),
      driver->cmdTempData()->timerThread(),
      driver->cmdTempData()->sendAndDecodeThread(),
      GA_GenericAudioController::sharedController()->validationThread(),
  };
  driver->powerOnIcc();
  settle();
  // One power-on frame is out and its resend is still pending.
  ASSERT_EQ(commands().size(), 1u);
  platform::stopAllForExit();
  for (size_t i = 0; i < std::size(threads); ++i) {
    ASSERT_TRUE(threads[i]) << i;
    EXPECT_TRUE(threads[i]->isFinished()) << threads[i]->name();
  }
  // Moving well past the 1.05 s resend time shows the pending resend was dropped.
  advance(20.0);
  EXPECT_EQ(commands().size(), 1u) << "no resend went out after quitting";
}

TEST_F(Pipeline, ACheckExactlyAtTheWaitResends) {
  driver->powerOnIcc();
  settle();
  // The resend check falls due exactly 1.0 s after the send; it must resend rather than wait
  // again, so by 1.05 s a second, resend-flagged frame is out and the command still waits.
  advance(1.0);  // the check falls due exactly at the wait
  advance(0.05);
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_TRUE(commands()[1].isResend);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kWaitingForResponse);
}

TEST_F(Pipeline, AnAcknowledgementArmsAndStopsNothing) {
  // While idle: the acknowledgement goes out and no timer follows it.
  driver->queueAckForReply(0x7B);
  settle();
  advance(10.0);
  ASSERT_EQ(transport->sent().size(), 1u);
  EXPECT_EQ(transport->sent()[0].id, 0xF1);
  EXPECT_EQ(hexText(transport->sent()[0].data), "7B 00");
  EXPECT_FALSE(transport->sent()[0].isResend);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);

  // While a command waits: its resends keep their times.
  driver->powerOnIcc();
  settle();
  const double sentAt = elapsed();
  advance(0.5);
  // An acknowledgement queued 0.5 s into the wait must not restart the command's timer: the resend
  // still lands 1.05 s after the original send.
  driver->queueAckForReply(0x27);
  settle();
  advance(0.6);
  const auto frames = commands();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NEAR(frames[1].at - sentAt, 1.05, 1e-6);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kWaitingForResponse);
}

TEST_F(Pipeline, SendPausesDependOnTheLink) {
  // On link mode 2 a frame leaves only after a 0.12 s pause: at 0.11 s nothing has gone, at 0.12 s
  // one frame has.
  driver->setCommMode(2);
  driver->powerOnIcc();
  settle();
  advance(0.11);
  EXPECT_TRUE(transport->sent().empty());
  advance(0.01);
  ASSERT_EQ(transport->sent().size(), 1u);
  const Sent first = transport->sent()[0];
  EXPECT_EQ(first.link, "btv2");
  EXPECT_EQ(first.btv2.get("blockSize").asInt(), -1);
  EXPECT_EQ(first.btv2.get("sendNextBlockDelay").asDouble(), -1.0);
  // The resend falls 1.12 s after the first frame: the 1 s wait plus the same 0.12 s send pause.
  advance(1.0);  // wait t + 1 after the frame left
  advance(0.12);
  ASSERT_EQ(transport->sent().size(), 2u);
  EXPECT_NEAR(transport->sent()[1].at - first.at, 1.12, 1e-6);

  // Firmware blocks over Bluetooth LE go without response when the reader offers it.
  driver->setCommMode(3);
  transport->withoutResponseFound = true;
  driver->ziriZav0Ota("0102");
  settle();
  EXPECT_FALSE(transport->sent().back().withResponse);
}

TEST_F(Pipeline, TransportEvents) {
  driver->powerOnIcc();
  settle();
  driver->onEvent(13);  // a format error does not reset the command in flight
  driver->onDevicePlugged();  // nor does a plug event on Bluetooth LE
  settle();
  // The command survived both events, so by 1.05 s it has been resent once.
  advance(1.05);
  EXPECT_EQ(commands().size(), 2u);
  EXPECT_EQ(delegate->texts(),
            (std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError: Command format error 1.", "plugged"}));

  driver->onEvent(12);  // a bad check value does
  settle();
  // After the reset, 10 s pass with no further resend.
  advance(10.0);
  EXPECT_EQ(commands().size(), 2u);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
  EXPECT_EQ(delegate->texts().back(), "55 GlobalEmvEnum_ErrorType_CommError: CRC");

  // Events 2 and 5 together drop the link to mode 0 and report an interruption.
  driver->onEvent(2);
  driver->onEvent(5);
  settle();
  EXPECT_EQ(driver->commMode(), 0);
  EXPECT_EQ(delegate->texts().back(), "interrupted");
}

TEST_F(Pipeline, DuplicateRepliesAndCardChecksFromTheHistory) {
  // Builds a transport history of received ids in the order given.
  const auto history = [](std::vector<int> ids) {
    Array out;
    for (int id : ids) out.push_back(Dictionary{{"cCmdID", id}, {"isReceived", true}});
    return out;
  };
  struct Row {
    std::vector<int> history;
    const char* reply;
    uint8_t resendByte;
    bool duplicate;
  };
  // A reply counts as duplicate only with resend byte 1 and the history showing it twice, each
  // followed by 0xF1; resend byte 0 or a history without the last 0xF1 makes it new, and the
  // pieced check-card status reply is not counted for the same history.
  const Row rows[] = {
      {{0x09, 0xF1, 0x09, 0xF1}, "kCmdSet_GetDeviceInfo_0x09", 1, true},
      {{0x09, 0xF1, 0x09, 0xF1}, "kCmdSet_GetDeviceInfo_0x09", 0, false},
      {{0x09, 0xF1, 0x09}, "kCmdSet_GetDeviceInfo_0x09", 1, false},
      {{0x7B, 0xF1, 0x7B, 0xF1}, "kCmdSet_CheckCardStatus_0x7B", 1, false},  // a pieced reply
  };
  for (const auto& row : rows) {
    transport->setHistory(history(row.history));
    EXPECT_EQ(driver->isReceivedDuplicatedCmd(row.reply, row.resendByte), row.duplicate) << row.history.size();
  }
  // A card check counts as done with the history 0x26, 0x7A, 0xF1 in that order; swapping the
  // first two makes it not done.
  transport->setHistory(history({0x26, 0x7A, 0xF1}));
  EXPECT_TRUE(driver->isAlreadyCheckCard());
  EXPECT_FALSE(driver->isReceivedIncorrectCmd("kCmdSet_PowerOnIcc_0x27"));
  transport->setHistory(history({0x7A, 0x26, 0xF1}));
  EXPECT_FALSE(driver->isAlreadyCheckCard());
  EXPECT_FALSE(driver->isReceivedIncorrectCmd("kCmdSet_Ack_0xF1"));
}

TEST_F(Pipeline, AReplyWithoutDelegateIsDroppedAndOneWithIsHandedToTheDecoderThread) {
  // With a delegate, the reply's id and resend byte are stored in the scratch data; without one,
  // the second reply leaves them unchanged.
  driver->onDataReceived(0x27, Bytes{1}, 1);
  EXPECT_EQ(scratch([](auto& t) { return t.currReceivedCmdID; }), 0x27);
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdResendByte; }), 1);
  driver->setDelegate({});
  driver->onDataReceived(0x29, Bytes{1}, 0);
  EXPECT_EQ(scratch([](auto& t) { return t.currReceivedCmdID; }), 0x27);
}

TEST_F(Pipeline, TheCardWaitRunsTheCheckCardTimeOutPlusTenSeconds) {
  driver->checkCard();
  settle();
  // The wait length comes from the scratch time-out: 5 s plus 10 s gives 15 s.
  scratch([](auto& t) { t.tempCheckCardTimeout = 5; });
  driver->performSelector_onWaitingForCard();
  settle();
  // Starting the wait returns the state to idle.
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
  // At 14.99 s only the card-check frame is out and no event has come; at 15 s the no-response
  // error arrives.
  advance(14.99);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_TRUE(delegate->events.empty());
  advance(0.01);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});
}

}  // namespace
}  // namespace legacytest
