// The swiper driver's gate, waits, time-outs, transport events, versions,
// commands and blocking getters, over the fake transport on the manual clock.
#include "platform/ui/application.h"
#include "zudorar_test_support.h"

namespace zudorartest {
namespace {

using Core = DriverTest;

// Right after construction the driver is already the transport's delegate, has registered client
// code 0 and a 59-entry command set, and is idle.
TEST_F(Core, RegistersAsClientZeroWithItsCommandSet) {
  EXPECT_EQ(transport->delegate.lock(), driver);
  EXPECT_NE(std::find(transport->calls.begin(), transport->calls.end(), "client code 0"), transport->calls.end());
  EXPECT_NE(std::find(transport->calls.begin(), transport->calls.end(), "command set 59"), transport->calls.end());
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  const std::string build = driver->getApiBuildNumber();
  EXPECT_EQ(build, "E1.D1.267.A1B0B1.1137.T0.ELV1");
  EXPECT_EQ(ZUdorarController::getApiVersion(), "2.20.1");
  EXPECT_EQ(ZUdorarController::getControllerStateString(4), "Uncatched State");
}

// getFirmwareVersion leaves the driver in kWaitingForDevice; while it waits, getBatteryVoltage is
// refused with "illegal state" and sends nothing, but sendPINKeyLocation passes the gate and goes
// out as a plain command with id 0x20, making two frames in all.
TEST_F(Core, TheGateLetsOneCommandRunAndOnlyThePinKeyLocationPass) {
  driver->getFirmwareVersion();
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kWaitingForDevice);
  driver->getBatteryVoltage();
  driver->sendPINKeyLocation(0);
  // pump delivers queued callbacks before the event list is compared.
  pump();
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(last().way, "command");
  EXPECT_EQ(last().id, 0x20);
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"waiting for device", "illegal state"}));
}

TEST_F(Core, RefusalsBeforeAnythingIsSent) {
  // An unknown name, and no microphone (which is reported before the busy check).
  EXPECT_FALSE(driver->isPassedCheckingBeforeSendCommand("kCmdSet_Nothing_0x77"));
  EXPECT_EQ(driver->cmdTempData().currCmdName, "");
  driver->getFirmwareVersion();
  // Only the firmware frame goes out; the battery request fails on the microphone check and adds
  // -16 after "waiting for device".
  transport->microphone = false;
  driver->getBatteryVoltage();
  pump();
  EXPECT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"-1 ERROR: Err_URCID_1", "waiting for device",
                                                         "-16 ERROR_AUDIO_RECORDING_PERMISSION_DENIED"}));
}

// silentFor and then count from t0, the moment the command starts; the driver must still be busy
// at silentFor and idle with the report at then. E.g. "keys, ack": ack at 1.0 s, busy at 18.49 s,
// timed out at 18.5 s.
struct TimeoutCase {
  const char* what;
  std::function<void(ZUdorarController&)> start;
  std::vector<std::pair<uint8_t, Bytes>> replies;  // delivered at 1.0 s
  double silentFor;                                 // after the last event, nothing happens this long...
  double then;                                      // ...and this is when the time-out comes
  std::string report;                               // "" for none
};

TEST_F(Core, TimeOutsEndTheCommandRestartAudioAndReport) {
  // An acknowledgement lengthens the wait: the key command times out at 2.0 s without one but at
  // 18.5 s after an ack at 1.0 s, and the amount command at 31.5 s.
  const std::vector<TimeoutCase> cases = {
      {"firmware", [](auto& d) { d.getFirmwareVersion(); }, {}, 1.99, 2.0, "-4 ERROR_FAIL_TO_GET_FIRMWARE_VERSION"},
      {"probe", [](auto& d) { d.isDeviceHere(); }, {}, 1.99, 2.0, ""},
      {"keys, no ack", [](auto& d) { d.startZUdorar(0, nullptr, nullptr); }, {}, 1.99, 2.0,
       "-7 ERROR_WORKING_KEYS_RECEIVE_FAILED"},
      {"keys, ack", [](auto& d) { d.startZUdorar(0, nullptr, nullptr); }, {{0xF1, {0x01, 0x00}}}, 18.49, 18.5,
       "timeout"},
      {"amount, ack", [](auto& d) { d.startZUdorar("1.00", 0, 0, nullptr, nullptr); }, {{0xF1, {0x01, 0x00}}},
       31.49, 31.5, "timeout"},
      {"set key", [](auto& d) { d.setKey(3); }, {}, 1.99, 2.0, "timeout"},
      {"tone swipe", [](auto& d) { d.startZUdorarWithPinEntry(); }, {}, 17.49, 17.5, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs on a fresh fixture, so frame counts and events start from zero.
    TearDown();
    SetUp();
    const double t0 = elapsed();
    c.start(*driver);
    ASSERT_EQ(transport->sent.size(), 1u);
    if (!c.replies.empty()) {
      advance(1.0);
      for (const auto& [id, data] : c.replies) reply(id, data);
    }
    // Cleared after the replies, so only what the time-out itself does to the transport is
    // compared.
    transport->calls.clear();
    // Advancing by t0 + target − elapsed() lands on times counted from the start however long the
    // replies took; e.g. t0 0 with 1.0 s passed and silentFor 18.49 advances 17.49 s.
    advance(t0 + c.silentFor - elapsed());
    EXPECT_NE(driver->getZUdorarState(), ZUdorarController::kIdle);
    // Only events from here on count, so the "waiting for device" from the start is left out.
    const size_t before = delegate->events.size();
    advance(t0 + c.then - elapsed());
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
    std::vector<std::string> after;
    for (size_t i = before; i < delegate->events.size(); ++i) after.push_back(delegate->events[i].text);
    EXPECT_EQ(after, c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
    // The probe reports nothing and is still checked: a silent time-out must leave audio alone,
    // while a reported one logs "force reset" then "start".
    if (!c.report.empty() || std::string(c.what) == "probe") {
      const std::vector<std::string> restart{"force reset", "start"};
      EXPECT_EQ(transport->calls, c.report.empty() ? std::vector<std::string>{} : restart);
    }
    // The next command is accepted.
    driver->getBatteryVoltage();
    EXPECT_EQ(transport->sent.size(), 2u);
  }
}

// Transport event 12 is reported as a CRC failure of the KSN command while that command runs and
// as "decode error 1" otherwise; either way the driver goes idle.
TEST_F(Core, ABadCheckValueNamesTheKsnCommandOnly) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { driver->getZUdorarKsn(); }, "-3 ERROR_FAIL_TO_GET_KSN: CRC"},
      {[&] { driver->getFirmwareVersion(); }, "decode error 1"},
  };
  for (const auto& [start, report] : cases) {
    // Events are cleared per case and only the last one is compared.
    delegate->events.clear();
    start();
    driver->onEvent(12);
    pump();
    EXPECT_EQ(delegate->texts().back(), report);
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  }
}

// Each transport event ends the running firmware command, returns the driver to idle and gives its
// own report, e.g. event 1 gives the start failure -2.
TEST_F(Core, TransportEventsResetAndReport) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "no device"},
      {1, "-2 ERROR_FAIL_TO_START: Initialization fail"},
      {5, "interrupted"},
      {11, "-17 ERROR_OTHER_AUDIO_IS_PLAYING"},
      {13, "decode error 2"},
  };
  for (const auto& [event, report] : cases) {
    delegate->events.clear();
    driver->getFirmwareVersion();
    driver->onEvent(event);
    pump();
    EXPECT_EQ(delegate->texts().back(), report) << event;
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle) << event;
  }
  // The audio stop after coming to the foreground is swallowed once.
  platform::NotificationCenter::defaultCenter().post(platform::ui::kWillEnterForegroundNotification);
  pump();
  driver->getFirmwareVersion();
  driver->onEvent(8);
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kWaitingForDevice);
  driver->onEvent(8);
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
}

// On an idle driver stopZUdorar reports nothing; on a busy one it reports "interrupted" and
// cancels the command's wait, so no time-out follows within 5 s.
TEST_F(Core, StopInterruptsOnlyABusyDriver) {
  driver->stopZUdorar();
  driver->getFirmwareVersion();
  driver->stopZUdorar();
  pump();
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"waiting for device", "interrupted"}));
  advance(5.0);
  EXPECT_EQ(delegate->events.size(), 2u);  // the wait went with the command
}

// ---- commands ----

using Commands = DriverTest;

// way is how the driver handed the frame to the transport, id the command id and payload its data
// as spaced hex.
TEST_F(Commands, PayloadsOfTheCommands) {
  struct Case {
    const char* what;
    std::function<void(ZUdorarController&)> run;
    const char* way;
    uint8_t id;
    const char* payload;
  };
  // Each key goes in as an index byte (00, 01), its 8 key bytes and 3 KCV bytes, after the header
  // 00 00 02 giving the count.
  const std::vector<std::string> keys{"1111111111111111", "2222222222222222"};
  const std::vector<std::string> kcvs{"AAAAAA", "BBBBBB"};
  // Amounts go out as digits packed two per byte and padded with FF on the left, so "12.34"
  // becomes FF FF 12 34 and key length 16 becomes 10; setKey keeps only the low byte, so 0x105
  // gives 05.
  const std::vector<Case> cases = {
      {"firmware", [](auto& d) { d.getFirmwareVersion(); }, "tone+command", 0x00, "00 00"},
      {"start", [](auto& d) { d.startZUdorar(); }, "tone+command", 0x07, "00 00 00"},
      {"keys", [&](auto& d) { d.startZUdorar(2, &keys, &kcvs); }, "tone+command", 0x07,
       "00 00 02 00 11 11 11 11 11 11 11 11 AA AA AA 01 22 22 22 22 22 22 22 22 BB BB BB"},
      {"PIN mode 5", [](auto& d) { d.startPINEntry(5); }, "tone+command", 0x10, "00 00 00"},
      {"PIN mode 2", [](auto& d) { d.startPINEntry(2); }, "tone+command", 0x10, "00 00 02"},
      {"location 10", [](auto& d) { d.sendPINKeyLocation(10); }, "command", 0x20, "00 00 07"},
      {"location 12", [](auto& d) { d.sendPINKeyLocation(12); }, "command", 0x20, "00 00 00"},
      {"amount", [](auto& d) { d.startZUdorar("12.34", 0, 16, nullptr, nullptr); }, "tone+command", 0x1E,
       "00 00 FF FF 12 34 10 00"},
      {"amount 999999.99", [](auto& d) { d.startZUdorar("999999.99", 0, 0, nullptr, nullptr); }, "tone+command", 0x1E,
       "00 00 99 99 99 99 00 00"},
      {"PIN-pad swipe", [](auto& d) { d.startZUdorarWithPinEntry(0, 0, nullptr, nullptr); }, "tone+command", 0x1D,
       "00 00 00 00"},
      {"random number", [](auto& d) { d.startZUdorarWithRandomNumber(std::string("A1B2")); }, "tone+command", 0x1C,
       "00 00 A1 B2"},
      {"APDU", [](auto& d) { d.exchangeAPDU("00A4040000"); }, "tone+command", 0x1B, "00 00 00 05 00 A4 04 00 00"},
      {"master key 24", [](auto& d) { d.setMasterKey("0102", 24); }, "tone+command", 0x1F, "00 00 01 02"},
      {"master key 40", [](auto& d) { d.setMasterKey("0102", 40); }, "tone+command", 0x1F, "00 00 01 02"},
      {"set key", [](auto& d) { d.setKey(0x105); }, "tone+command", 0x23, "00 00 05"},
      {"encrypt with WK", [](auto& d) { d.encryptData(std::string(32, '1'), "ABCDEF"); }, "tone+command", 0x1A,
       "00 00 AB CD EF 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11"},
      {"generic M0", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 1},
                                    {"encryptionPaddingMethod", 0}, {"data", "0102"}});
       }, "tone+generic", 0x22, "01 04 01 02 01 08 04 02 01 02"},
      {"generic M4 S5", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 4}, {"encryptionKeySource", 5},
                                    {"encryptionPaddingMethod", 1}, {"macLength", 4}, {"keyUsage", 2},
                                    {"data", "AA"}, {"initialVector", "00000000000000000000000000000000"}});
       }, "tone+generic", 0x22, "01 04 05 06 02 04 04 01 AA 08 01 03"},
      {"master keys 0x22", [](auto& d) {
         // One 32-digit key with an 8-digit KCV at key length 16 goes out through the generic path
         // in format 4.
         const std::vector<std::string> k{"00112233445566778899AABBCCDDEEFF"}, c{"ABCDEF01"};
         d.setMasterKey(1, 16, &k, &c);
       }, "tone+generic", 0x22, "01 10 01 00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF AB CD EF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an idle driver with isWaitingKeyPinAck cleared, so the earlier PIN key
    // location does not hold back the next.
    driver->stopZUdorar();
    driver->isWaitingKeyPinAck = false;
    const size_t before = transport->sent.size();
    c.run(*driver);
    ASSERT_EQ(transport->sent.size(), before + 1);
    EXPECT_EQ(last().way, c.way);
    EXPECT_EQ(last().id, c.id);
    EXPECT_EQ(hexText(last().data), c.payload);
    // Every way except a plain command starts with a 1000 Hz tone.
    if (std::string(c.way) != "command") {
      EXPECT_EQ(last().hz1, 1000);
    }
    if (std::string(c.way) == "tone+generic") {
      // Format 4 for the master-key generic frame, 2 for the encryption ones.
      EXPECT_EQ(last().format, std::string(c.what) == "master keys 0x22" ? 4 : 2);
    }
  }
  // Tone-started swipes play 1000 Hz and the swipe tone.
  driver->stopZUdorar();
  driver->startZUdorarWithPinEntry();
  EXPECT_EQ(last().way, "tones");
  EXPECT_EQ(last().hz2, 5000);
}

// After the PIN entry is acknowledged, the first location goes out and a second waits for its
// acknowledgement; a refusing one (first byte 02) also releases it and is reported as "-1 Ack
// error". Frames: 1, 2, still 2, then 3.
TEST_F(Commands, ASecondKeyLocationWaitsForTheAcknowledgement) {
  driver->startPINEntry();
  reply(0xF1, {0x01, 0x00});
  driver->sendPINKeyLocation(3);
  driver->sendPINKeyLocation(4);
  EXPECT_EQ(transport->sent.size(), 2u);
  reply(0xF1, {0x02, 0x00});  // refused: the next location may go
  driver->sendPINKeyLocation(4);
  EXPECT_EQ(transport->sent.size(), 3u);
  EXPECT_TRUE(delegate->has("-1 Ack error"));
}

// Each input error is the only event, comes before anything is sent, and leaves the driver idle.
TEST_F(Commands, InputErrors) {
  // One key with an empty KCV list for the missing-KCV case.
  const std::vector<std::string> one{"11111111"}, none;
  struct Case {
    const char* what;
    std::function<void(ZUdorarController&)> run;
    std::string error;
  };
  const std::string bad = "-12 ERROR_INVALID_INPUT_DATA";
  // The key-length check comes before the amount check: "1,00" with key length 12 reports the
  // working-key error, not the amount format.
  const std::vector<Case> cases = {
      {"comma", [](auto& d) { d.startZUdorar("1,00", 0, 0, nullptr, nullptr); }, bad + " - Invalid amount format 1."},
      {"two points", [](auto& d) { d.startZUdorar("1.0.0", 0, 0, nullptr, nullptr); }, bad + " - Invalid amount format 1."},
      {"letters", [](auto& d) { d.startZUdorar("12a", 0, 0, nullptr, nullptr); }, bad + " - Amount is not numerical."},
      {"nine digits", [](auto& d) { d.startZUdorar("123456789", 0, 0, nullptr, nullptr); }, bad + " - Amount out of range 1."},
      {"zero", [](auto& d) { d.startZUdorar("0", 0, 0, nullptr, nullptr); }, bad + " - Amount out of range 2."},
      {"too much", [](auto& d) { d.startZUdorar("1000000.0", 0, 0, nullptr, nullptr); }, bad + " - Amount out of range 2."},
      {"key length 12 before amount", [](auto& d) { d.startZUdorar("1,00", 0, 12, nullptr, nullptr); },
       "-8 ERROR_WORKING_KEYS_INPUT_ERROR"},
      {"four keys", [](auto& d) { d.startZUdorarWithPinEntry(4, 8, nullptr, nullptr); }, "-8 ERROR_WORKING_KEYS_INPUT_ERROR"},
      {"missing KCV", [&](auto& d) { d.startZUdorar(1, &one, &none); }, "-8 ERROR_WORKING_KEYS_INPUT_ERROR"},
      {"master key 23", [](auto& d) { d.setMasterKey("01", 23); }, bad},
      {"master key 41", [](auto& d) { d.setMasterKey("01", 41); }, bad},
      {"random null", [](auto& d) { d.startZUdorarWithRandomNumber(std::nullopt); }, bad + ": Random number is null."},
      {"random odd", [](auto& d) { d.startZUdorarWithRandomNumber(std::string("ABC")); }, bad + ": Invalid hex format."},
      {"data odd", [](auto& d) { d.encryptData(std::string("ABC")); }, bad + ": Invalid hex format."},
      {"WK data", [](auto& d) { d.encryptData("AB", "ABCDEF"); }, bad + ": Wrong data length."},
      {"M5 no mac", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 5}, {"encryptionKeySource", 1},
                                    {"encryptionPaddingMethod", 0}, {"data", "01"}});
       }, bad + ": Invalid macLength 1."},
      {"mac 5", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 1},
                                    {"encryptionPaddingMethod", 0}, {"macLength", 5}, {"data", "01"}});
       }, bad + ": Invalid macLength, must be 3, 4 or 8 bytes"},
      {"S3 short key", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 3},
                                    {"encryptionPaddingMethod", 0}, {"encWorkingKey", std::string(16, '0')},
                                    {"kcvOfWorkingKey", "000000"}, {"data", "01"}});
       }, bad + ": Invalid encWorkingKey length, must be 16 bytes"},
      {"no padding", [](auto& d) {
         d.encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 1}});
       }, bad + ": Require encryptionPaddingMethod."},
      {"key length mismatch", [](auto& d) {
         const std::vector<std::string> k{"0011223344556677"}, c{"ABCDEF"};
         d.setMasterKey(1, 16, &k, &c);
       }, bad + ": The length of encWorkingKeys[0] not match keyLength=16"},
  };
  // sent is never cleared, so the empty check also covers every earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->events.clear();
    c.run(*driver);
    pump();
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{c.error});
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  }
}

// The data is hex, so 254 digits are 127 bytes: up to 127 one length byte (7F), 128 becomes 81 80
// and 300 becomes 82 01 2C.
TEST_F(Commands, TlvLengthForms) {
  EXPECT_EQ(ZUdorarController::getGenericCommandTlv("04", std::string(2 * 127, 'A')).substr(0, 4), "047F");
  EXPECT_EQ(ZUdorarController::getGenericCommandTlv("04", std::string(2 * 128, 'A')).substr(0, 6), "048180");
  EXPECT_EQ(ZUdorarController::getGenericCommandTlv("04", std::string(2 * 300, 'A')).substr(0, 8), "0482012C");
}

// Input errors caught before the command gate leave the running swipe alone: it stays recording
// under its own command name and still times out on its own wait.
TEST_F(Commands, ABadInputCheckBeforeTheGateLeavesARunningSwipeAlone) {
  driver->startZUdorar(0, nullptr, nullptr);
  reply(0xF1, {0x01, 0x00});
  ASSERT_EQ(driver->getZUdorarState(), ZUdorarController::kRecording);
  driver->encryptData(std::string("ABC"));
  driver->encryptData(std::nullopt);
  pump();
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kRecording);
  EXPECT_EQ(driver->cmdTempData().currCmdName, "kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07");
  advance(17.5);  // the swipe's own wait still runs
  EXPECT_EQ(delegate->texts().back(), "timeout");
}

// A batch sends one exchange per entry, each after the previous reply, and reports once with the
// status words by key. The first frame carries entry "a": index "1" as 01, the date as 20 26 01
// 01, then 00 A4.
TEST_F(Commands, ABatchSendsEveryEntryAndReportsOnce) {
  platform::Dictionary batch{{"a", platform::Array{"1", "20260101", "00A4"}},
                             {"b", platform::Array{"02", "20260102", "00B0"}},
                             {"c", platform::Array{"03", "", "00C0"}}};
  driver->batchExchangeAPDU(batch);
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(hexText(last().data), "00 00 00 0A 01 20 26 01 01 00 A4");
  reply(0x21, {0x90, 0x00});
  reply(0x21, {0x6A, 0x82});
  reply(0x21, {0x61, 0x10});
  ASSERT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"waiting for device", "batch 3"}));
  EXPECT_EQ(delegate->cards.back(), (Dictionary{{"a", "9000"}, {"b", "6A82"}, {"c", "6110"}}));
}

// ---- blocking getters ----

using BlockingGetters = DriverTest;

TEST_F(BlockingGetters, ASilentReaderGivesAnEmptyAnswerAfterTheWaitWithTheErrorStillQueued) {
  // The clock hand goes past the wait and past the getter's next step, so the
  // answer does not depend on which of the two due at 2.0 s runs first.
  kuvaro::testing::TestThread clockHand([this] {
    if (waitForClockWaiters("the getter turning the main loop")) clock->advance(2.3);
  });
  // The getter blocks, turning the main loop, until the clock hand moves 2.3 s past its 2.0 s
  // wait; it returns "" while the firmware error waits in the queue until pump.
  const std::string answer = driver->getFirmwareVersion_BlockMode();
  clockHand.join("the clock hand");
  EXPECT_EQ(answer, "");
  pump();
  EXPECT_TRUE(delegate->has("-4 ERROR_FAIL_TO_GET_FIRMWARE_VERSION"));
  EXPECT_FALSE(driver->cmdTempData().isRunningBlockFunction);
}

TEST_F(BlockingGetters, AnAnswerComesBackAsTheResultAndNotToTheDelegate) {
  // The reply is due at 0.5 s and the clock moves 0.7 s, so it arrives while the getter turns the
  // loop; data 01 02 03 04 comes back to the caller as "1.2.3" and never reaches the delegate.
  platform::RunLoop::main()->performAfter(this, "reply", [this] {
    transport->frame = H("00 04 01 02 03 04");
    driver->onDataReceived(0x00, H("01 02 03 04"), {});
  }, platform::fromSeconds(0.5));
  kuvaro::testing::TestThread clockHand([this] {
    if (waitForClockWaiters("the getter turning the main loop")) clock->advance(0.7);
  });
  const std::string answer = driver->getFirmwareVersion_BlockMode();
  clockHand.join("the clock hand");
  EXPECT_EQ(answer, "1.2.3");
  pump();
  EXPECT_FALSE(delegate->has("firmware 1.2.3"));
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
}

TEST_F(BlockingGetters, AGetterWhileAnotherRunsAnswersAtOnce) {
  std::string inner = "unset";
  // The battery getter runs from the main loop while the KSN getter waits; it is refused at once
  // with "" and "illegal state", so only the KSN frame goes out and it times out with its own
  // error.
  platform::RunLoop::main()->perform([&] { inner = driver->getBatteryVoltage_BlockMode(); });
  kuvaro::testing::TestThread clockHand([this] {
    if (waitForClockWaiters("the getter turning the main loop")) clock->advance(2.3);
  });
  EXPECT_EQ(driver->getZUdorarKsn_BlockMode(), "");
  clockHand.join("the clock hand");
  EXPECT_EQ(inner, "");
  EXPECT_EQ(transport->sent.size(), 1u);
  pump();
  EXPECT_TRUE(delegate->has("illegal state"));
  EXPECT_TRUE(delegate->has("-3 ERROR_FAIL_TO_GET_KSN"));
}

TEST_F(BlockingGetters, NoReaderEndsTheGetterAtOnce) {
  transport->plugged = false;
  // With no reader plugged the getter returns "" with no clock movement at all; pump then delivers
  // "no device".
  EXPECT_EQ(driver->getFirmwareVersion_BlockMode(), "");
  pump();
  EXPECT_TRUE(delegate->has("no device"));
}

}  // namespace
}  // namespace zudorartest
