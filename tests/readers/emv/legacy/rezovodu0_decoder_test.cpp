// The audio legacy driver's reply decoder: naming and acknowledging replies,
// stray and repeated replies, the reader's acknowledgements, pieced records,
// the transaction dialogue, the result decoders, the delayed callbacks and
// the FF61 record check.
#include "rezovodu0_test_support.h"

namespace rezovodu0test {
namespace {

using RezOvoduDecoder = DriverTest;

// Check values computed here, not by the code under test.
uint8_t crc8(const Bytes& data) {
  // CRC-8 with polynomial 0x07, start value 0, most significant bit first and no final XOR.
  uint8_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}
// CRC-16 with polynomial 0x1021 and a caller-chosen start value, most significant bit first, with
// no final XOR.
uint16_t crc16(const Bytes& data, uint16_t crc) {
  for (uint8_t b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}
// The data followed by its CRC-16 pair check byte.
Bytes withPairCheck(Bytes data) {
  // The CRC-16 values from start values 0x1234 and 0x5678 are summed in 32 bits, and the low byte
  // of sum XOR (sum >> 8) is appended.
  const uint32_t s = static_cast<uint32_t>(crc16(data, 0x1234)) + crc16(data, 0x5678);
  data.push_back(static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF));
  return data;
}
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DecoderFixture : public DriverTest {
 protected:
  // A transaction the reader has acknowledged.
  void startTransaction(int32_t option = 33) {
    // Sends start EMV, lets it leave, then answers with the reader's acknowledgement 0xF1 naming
    // 0x86 with status 00.
    driver->startEmv(option);
    advance(0.0);
    advance(0.12);
    reply(0xF1, Bytes{0x86, 0x00});
  }
  // Renders each sent command as "id: data" in spaced hex, so whole sequences can be compared.
  std::vector<std::string> sentText() {
    std::vector<std::string> out;
    for (const auto& f : commands()) out.push_back(hexText(Bytes{f.id}) + ": " + hexText(f.data));
    return out;
  }
};

using RezOvoduReplies = DecoderFixture;

TEST_F(RezOvoduReplies, AReplyOutsideTheCommandSetEndsTheSessionUnacknowledged) {
  const Dictionary set = driver->GetCmdSetDict();
  int unknown = -1;
  // Scans down from 0xFF for the first id with no command name, so the test depends on no fixed
  // unknown id.
  for (int id = 0xFF; id > 0 && unknown < 0; --id)
    if (driver->getCmdNameByCmdID(static_cast<uint8_t>(id)).empty()) unknown = id;
  ASSERT_GT(unknown, 0);
  driver->powerOnIcc();
  advance(0.0);
  advance(0.12);
  // A reply with that id gets no acknowledgement, ends the session once and is reported as
  // unrecognised.
  reply(static_cast<uint8_t>(unknown), Bytes{0x01});
  settle();
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(sessionEnds, 1);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"56 GlobalEmvEnum_ErrorType_CommandNotAvailable - API do not "
                                                        "recognize this command (RezOvodu0)"});
  // A known reply id still resolves to its name afterwards.
  EXPECT_EQ(driver->getCmdNameByCmdID(0x87), "kCmdSet_StartEMVResult_0x87");
}

TEST_F(RezOvoduReplies, ALowBatteryAcknowledgementOfACardCheckIsFollowedByTheCardWait) {
  driver->checkCard();
  advance(0.0);
  advance(0.12);
  const double acked = elapsed();
  // Acknowledging check card 0x7A with status F5 reports low battery, and the card wait follows
  // 0.2 s after the acknowledgement.
  reply(0xF1, Bytes{0x7A, 0xF5});
  advance(0.2);
  ASSERT_EQ(delegate->texts(), (std::vector<std::string>{"battery low 31", "waiting for card"}));
  EXPECT_NEAR(delegate->events[1].at - acked, 0.2, 1e-6);
  // The card wait is the time-out and 10 s: then the check ends.
  for (int i = 0; i < 13; ++i) advance(10.0);
  EXPECT_EQ(delegate->texts().back(), "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond");
  EXPECT_EQ(commands().size(), 1u);
}

TEST_F(RezOvoduReplies, AReaderWithoutTheNewStartFallsBackAndTheDriverAnswersTimeAndConnectivity) {
  driver->startEmv(34, "151231235959");
  advance(0.0);
  advance(0.12);
  // Status F1 on the acknowledgement of 0x87 makes the driver resend the start as 0x86 with the
  // same option byte 01 and no time.
  reply(0xF1, Bytes{0x87, 0xF1});
  advance(0.12);
  reply(0xF1, Bytes{0x86, 0x00});
  // The reader's time request 0x81 and connectivity request 0x0D are acknowledged as "81 00" and
  // "0D 00" and answered with 0x80 and 0x0C without asking the delegate.
  reply(0x81, Bytes{});
  advance(0.12);
  reply(0xF1, Bytes{0x80, 0x00});
  reply(0x0D, Bytes{});
  advance(0.12);
  EXPECT_EQ(sentText(), (std::vector<std::string>{"87: 10 01 0F 0C 1F 17 3B 3B 00", "86: 10 01",
                                                  "80: 0F 0C 1F 17 3B 3B", "0C: 00"}));
  EXPECT_TRUE(delegate->texts().empty());
  std::vector<std::string> acked;
  for (const auto& a : acks()) acked.push_back(hexText(a.data));
  EXPECT_EQ(acked, (std::vector<std::string>{"81 00", "0D 00"}));
}

TEST_F(RezOvoduReplies, AReaderSilentAfterAcceptingAStepEndsInTheTimeOutAndTheDriverServesAgain) {
  struct Row {
    const char* what;
    std::function<void(RezOvodu0Controller&)> send;
    uint8_t id;
  };
  const Row rows[] = {
      {"start EMV", [](auto& d) { d.startEmv(33); }, 0x86},
      {"start EMV with time", [](auto& d) { d.startEmv(34, "151231235959"); }, 0x87},
      {"amount", [](auto& d) { d.setAmount(Dictionary{{"amount", "1"}, {"currencyCode", "156"}, {"transactionType", 89}}); },
       0x04},
      {"final confirmation", [](auto& d) { d.sendFinalConfirmResult(true); }, 0x24},
      {"application choice", [](auto& d) { d.selectApplication(0); }, 0x06},
      {"PIN", [](auto& d) { d.sendPinEntryResult("1234"); }, 0x0A},
      {"connectivity", [](auto& d) { d.sendServerConnectivity(true); }, 0x0C},
      {"online result", [](auto& d) { d.sendOnlineProcessResult("8A023030"); }, 0x12},
      {"referral", [](auto& d) { d.sendReferProcessResult(97); }, 0x1C},
      {"terminal time", [](auto& d) { d.sendTerminalTime("151231235959"); }, 0x80},
      {"identity check", [](auto& d) { d.sendVerifyIDResult(true); }, 0x44},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    // These values let the amount and application rows send at all: the amount counts as asked for
    // by the reader and one application is listed.
    scratch([](auto& t) {
      t.amountDataDict.set("kKey_AmountDataDict_isRequestSetAmountByDevice", true);
      t.numOfApplicationList = 1;
    });
    row.send(*driver);
    advance(0.0);
    advance(0.12);
    // The reader accepts the step with status 00 and then stays silent.
    reply(0xF1, Bytes{row.id, 0x00});
    settle();
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kWaitingForResponse);
    // The card-check time-out (120 s unless set) and 10 s.
    advance(129.0);
    EXPECT_TRUE(delegate->texts().empty());
    advance(1.5);
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
    EXPECT_EQ(commands().size(), 1u) << "the wait resends nothing";
  }
}

TEST_F(RezOvoduReplies, AnOnlineRequestInPiecesIsOneRequestAndItsRepeatGetsTheAnswerAgain) {
  startTransaction();
  // Each piece carries the total 3 and its number; the repeated and out-of-order pieces still
  // assemble to AABBCC, reported once.
  reply(0x0F, Bytes{0x03, 0x01, 0xAA});
  reply(0x0F, Bytes{0x03, 0x01, 0xAA});  // a repeated piece
  reply(0x0F, Bytes{0x03, 0x03, 0xCC});  // out of order
  reply(0x0F, Bytes{0x03, 0x02, 0xBB});
  reply(0x0F, Bytes{0x03, 0x03, 0xCC});
  advance(0.15);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"online AABBCC"});
  driver->sendOnlineProcessResult(std::string("8A023030"));
  advance(0.0);
  advance(0.12);
  ASSERT_EQ(commands().back().id, 0x12);
  // When all three pieces come again, the stored answer 0x12 is resent after a 0.3 s pause plus
  // the 0.12 s send delay, and the delegate is not asked again.
  for (uint8_t piece : {1, 2, 3}) reply(0x0F, Bytes{0x03, piece, 0x00});
  const double repeated = elapsed();
  advance(0.3);
  advance(0.12);
  const auto sent = commands();
  ASSERT_EQ(sent.back().id, 0x12);
  EXPECT_EQ(hexText(sent.back().data), "8A 02 30 30");
  EXPECT_NEAR(sent.back().at - repeated, 0.3 + 0.12, 1e-6);  // the pause, then the send delay
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Frame& f) { return f.id == 0x12; }), 2);
  settle();
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"online AABBCC"});
}

TEST_F(RezOvoduReplies, MalformedRepliesResetTheDriverAndDeliverNothing) {
  struct Row {
    const char* what;
    uint8_t id;
    Bytes data;
  };
  const Row rows[] = {
      {"a pieced reply of one byte", 0x0F, Bytes{0x01}},
      {"a batch record of one byte", 0x15, Bytes{0x02}},
      {"a chip power-off without a result byte", 0x29, Bytes{}},
      {"a terminal setting without a status", 0x49, Bytes{}},
      {"a transaction result without a code", 0x11, Bytes{}},
      {"an acknowledgement of one byte", 0xF1, Bytes{0x86}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    startTransaction();
    scratch([](auto& t) { t.tlvHexString = "STALE"; });
    reply(row.id, row.data);
    advance(1.0);
    // Each too-short reply is reported as a length mismatch naming its id in hex, clears the
    // current command id to 0 and leaves the driver idle.
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " +
                                                          hexText(Bytes{row.id})});
    EXPECT_EQ(scratch([](auto& t) { return t.currCmdID; }), 0);
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  }
}

TEST_F(RezOvoduReplies, TransactionResultsMapToTheirValues) {
  struct Row {
    uint8_t code;
    std::string event;
  };
  // Codes 0, 9, 13 and 20 give result values 72, 81, 80 and 88; 14 is reported as invalid input
  // and 15 as unknown with its code in hex.
  const Row rows[] = {{0, "transaction 72"}, {9, "transaction 81"}, {13, "transaction 80"}, {20, "transaction 88"},
                      {14, "46 GlobalEmvEnum_ErrorType_InvalidInput"},
                      {15, "57 GlobalEmvEnum_ErrorType_Unknown - Unknown transaction result (0F)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    TearDown();
    SetUp();
    startTransaction();
    scratch([](auto& t) { t.amountDataDict.set("kKey_AmountDataDict_PresetAmountDict", Dictionary{{"amount", "1"}}); });
    reply(0x11, Bytes{row.code});
    advance(0.1);
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.event});
    // For codes below 14 the preset amount must be gone after the result; rows 14 and 15 are not
    // checked for it.
    EXPECT_FALSE(scratch([](auto& t) { return t.amountDataDict.contains("kKey_AmountDataDict_PresetAmountDict"); }) &&
                 row.code < 14);
  }
}

TEST_F(RezOvoduReplies, AResultOutsideATransactionRepeatsTheCardCheckAndIsDropped) {
  driver->checkCard();
  advance(0.0);
  advance(0.12);
  // A transaction result during a card check is acknowledged but not reported, and check card 0x7A
  // is sent again.
  reply(0x11, Bytes{0x00});
  advance(0.12);
  advance(0.2);
  EXPECT_TRUE(delegate->texts().empty());
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[1].id, 0x7A);
  ASSERT_EQ(acks().size(), 1u);  // a stray reply is acknowledged too
}

TEST_F(RezOvoduReplies, ARepeatedReplyIsAcknowledgedAgainAndDropped) {
  startTransaction();
  // The display and clear-display replies are each delivered once; the third copy of 0x23, found
  // in the history, is only acknowledged, giving three acknowledgements.
  reply(0x21, Bytes{27});
  advance(0.01);
  reply(0x23, Bytes{});
  advance(0.01);
  transport->addHistory(0x23, true);  // the reader sent it again before our acknowledgement arrived
  reply(0x23, Bytes{});               // and again
  advance(0.01);
  settle();
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"display 125", "clear display"}));
  EXPECT_EQ(acks().size(), 3u);
}

TEST_F(RezOvoduReplies, TheDialogueAsksTheDelegateAfterItsPause) {
  struct Row {
    uint8_t id;
    Bytes data;
    std::string event;  // "" none
  };
  const Row rows[] = {
      {0x21, Bytes{8}, ""},           {0x21, Bytes{31}, "display 124"}, {0x0B, Bytes{}, "PIN?"},
      {0x25, Bytes{}, "final confirm?"}, {0x81, Bytes{}, "terminal time?"}, {0x0D, Bytes{}, "connectivity?"},
      {0x05, Bytes{}, "amount?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hexText(Bytes{row.id}));
    TearDown();
    SetUp();
    startTransaction();
    reply(row.id, row.data);
    advance(0.01);
    EXPECT_EQ(delegate->texts(), row.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.event});
  }
  // After the last row, the amount request 0x05 has left the flag that the reader asked for the
  // amount set.
  EXPECT_TRUE(scratch([](auto& t) { return t.amountDataDict.get("kKey_AmountDataDict_isRequestSetAmountByDevice").asBool(); }));
}

TEST_F(RezOvoduReplies, AnApplicationListIsGatheredFromItsPieces) {
  startTransaction();
  // The first of three pieces carries no names; the second holds VISA, a zero byte and a byte that
  // is not reported; the third holds MC. The stored count is the piece total 3.
  reply(0x07, Bytes{3, 1});
  reply(0x07, concat(Bytes{3, 2}, Bytes{'V', 'I', 'S', 'A', 0, 'x'}));
  reply(0x07, concat(Bytes{3, 3}, Bytes{'M', 'C'}));
  advance(0.2);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"applications VISA MC"});
  EXPECT_EQ(scratch([](auto& t) { return t.numOfApplicationList; }), 3);
}

TEST_F(RezOvoduReplies, CardCheckCodesAndTheirResults) {
  struct Row {
    uint8_t code;
    std::string event;
  };
  // Codes 0, 1, 5 and 6 give check results 35, 36, 41 and 40 with no fields; 10 is invalid input
  // and 11 an unknown status, and every row ends idle.
  const Row rows[] = {{0, "check card 35 0 fields"}, {1, "check card 36 0 fields"}, {5, "check card 41 0 fields"},
                      {6, "check card 40 0 fields"}, {10, "46 GlobalEmvEnum_ErrorType_InvalidInput"},
                      {11, "56 GlobalEmvEnum_ErrorType_CommandNotAvailable - Unknown command status 2-0B"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    TearDown();
    SetUp();
    driver->checkCard();
    advance(0.0);
    advance(0.12);
    reply(0x7B, Bytes{row.code});
    advance(0.2);
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.event});
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  }
}

// ---- result decoders ----

TEST_F(RezOvoduReplies, DeviceInformationFieldsAndTheFirmwareVersion) {
  struct Row {
    const char* what;
    Bytes data;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // Setting byte 7 to 2 turns version 8.4 into 8.2, printed "8.2A" instead of the dotted
  // "8.4.A.5A"; setting byte 9 to 1 marks charging and leaves the percentage empty.
  const Bytes base{0x5A, 0x7B, 1, 2, 3, 4, 8, 4, 0, 0, 0x44, 0x00, 0x41, 0x10};
  Bytes old82 = base;
  old82[7] = 2;
  Bytes charging = base;
  charging[9] = 1;
  const Row rows[] = {
      {"firmware 8.4", base,
       {{"firmwareVersion", "8.4.A.5A"}, {"hardwareVersion", "1.2"}, {"bootLoaderVersion", "3.04"},
        {"batteryLevel", "3.744"}, {"batteryPercentage", "53"}, {"isSupportedTrack3", "1"},
        {"isSupportedNfc", "1"}, {"pinKsn", "(none)"}}},
      {"firmware 8.2", old82, {{"firmwareVersion", "8.2A"}}},
      {"charging", charging, {{"batteryPercentage", ""}, {"isCharging", "1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    driver->getDeviceInfo();
    advance(0.0);
    advance(0.12);
    reply(0x09, row.data);
    settle();
    ASSERT_EQ(delegate->texts(), std::vector<std::string>{"device info"});
    for (const auto& [key, value] : row.fields) {
      // A missing key is shown as "(none)", which checks that pinKsn is absent.
      const platform::Value* v = delegate->lastInfo.find(key);
      EXPECT_EQ(v ? v->asString() : "(none)", value) << key;
    }
  }
}

TEST_F(RezOvoduReplies, AnElevenByteDeviceInformationIsAnError) {
  driver->getDeviceInfo();
  advance(0.0);
  advance(0.12);
  // An 11-byte reply, against the 14 bytes that decode in the previous test, is refused as a
  // length mismatch.
  reply(0x09, Bytes(11, 0));
  settle();
  EXPECT_EQ(delegate->texts(),
            std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 2"});
}

TEST_F(RezOvoduReplies, KeySerialNumbersAndThePlaceholderPinKey) {
  // Four fields: PIN, track and EMV key serials of 10 bytes each, then a 12-byte UID, 42 bytes in
  // all.
  Bytes data = H("88 88 88 11 22 33 44 55 66 77");      // PIN
  data = concat(data, H("AA AA AA AA AA AA AA AA AA AA"));  // track
  data = concat(data, H("FF FF 98 76 54 32 10 00 00 01"));  // EMV
  data = concat(data, Bytes(12, 0x01));                           // UID
  driver->getKsn();
  advance(0.0);
  advance(0.12);
  reply(0x2B, data);
  settle();
  ASSERT_EQ(delegate->texts(), std::vector<std::string>{"ksn 5 fields"});
  // The PIN serial is reported with its first three bytes 88 88 88 replaced by FF FF 01; the EMV
  // serial passes as sent.
  EXPECT_EQ(delegate->lastInfo.get("pinKsn").asString(), "FFFF0111223344556677");
  EXPECT_EQ(delegate->lastInfo.get("emvKsn").asString(), "FFFF9876543210000001");

  driver->getKsn();
  advance(0.0);
  advance(0.12);
  // At 41 bytes every field is dropped.
  data.pop_back();
  reply(0x2B, data);  // 41 bytes
  settle();
  EXPECT_EQ(delegate->texts().back(), "ksn 0 fields");
}

TEST_F(RezOvoduReplies, ApduRecordsAreReportedByTheirLengthWord) {
  struct Row {
    const char* what;
    bool pkcs7;
    Bytes word;
    std::string event;
  };
  // Word 0x0012 is a plain length, 18; 0x8010 is read as PKCS#7; 0xC000 lies above those words and
  // is read as the plain length 49152; a plain word also counts as PKCS#7 when the command was
  // sent for PKCS#7.
  const Row rows[] = {
      {"plain length", false, Bytes{0x00, 0x12}, "apdu YES 9000 18"},
      {"plain length, sent for PKCS#7", true, Bytes{0x00, 0x12}, "apdu pkcs7 YES 9000"},
      {"PKCS#7 word", false, Bytes{0x80, 0x10}, "apdu pkcs7 YES 9000"},
      {"above the PKCS#7 words", false, Bytes{0xC0, 0x00}, "apdu YES 9000 49152"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    if (row.pkcs7)
      driver->sendApduWithPkcs7Padding("00A4");
    else
      driver->sendApdu("00A4", 2);
    advance(0.0);
    advance(0.12);
    // The record is the length word, status 90 00 and the pair check byte, split over the two
    // pieces of a 2-piece reply.
    const Bytes record = withPairCheck(concat(row.word, Bytes{0x90, 0x00}));
    reply(0x79, concat(Bytes{0x02, 0x01}, Bytes(record.begin(), record.begin() + 2)));
    reply(0x79, concat(Bytes{0x02, 0x02}, Bytes(record.begin() + 2, record.end())));
    settle();
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.event});
  }
  // Flipping the check byte makes a one-piece record fail as a length mismatch.
  Bytes bad = withPairCheck(Bytes{0x00, 0x02, 0x90, 0x00});
  bad.back() ^= 0xFF;
  reply(0x79, concat(Bytes{0x01, 0x01}, bad));
  settle();
  EXPECT_EQ(delegate->texts().back(), "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 7");
}

TEST_F(RezOvoduReplies, FF61RecordsAreUnwrappedOrRefusedByTheirCheckValue) {
  const Bytes body = H("61 00 02 AB CD");
  // The record is FF, the body 61 00 02 AB CD and the body's CRC-8.
  const std::string good = "FF" + hexText(body) + hexText(Bytes{crc8(body)});
  auto noSpaces = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  EXPECT_EQ(RezOvodu0Controller::validateFormat61(noSpaces(good)), "ABCD");
  std::string wrong = noSpaces("FF" + hexText(body) + hexText(Bytes{static_cast<uint8_t>(crc8(body) ^ 1)}));
  EXPECT_EQ(RezOvodu0Controller::validateFormat61(wrong), "Invalid FID 61 checksum");
  // A string not starting FF61 passes through unchanged.
  EXPECT_EQ(RezOvodu0Controller::validateFormat61("9F02060000"), "9F02060000");
  EXPECT_EQ(RezOvodu0Controller::validateFormat61("FF61FFFF00"), "Invalid FID 61 checksum");

  startTransaction();
  // Inside a transaction the good record on 0x19 reaches the delegate as a reversal, while the bad
  // one on 0x15 is reported as a comm error.
  reply(0x19, concat(Bytes{0x01, 0x01}, H(good)));
  reply(0x15, concat(Bytes{0x01, 0x01}, H(wrong)));
  settle();
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"reversal ABCD",
                                                         "55 GlobalEmvEnum_ErrorType_CommError - Invalid FID 61 checksum"}));
}

TEST_F(RezOvoduReplies, CardNumberModeReportsTagC4WithoutItsFillDigit) {
  driver->getEmvCardNumber();
  advance(0.0);
  advance(0.12);
  // Tag C4 holds 10 bytes, 20 digits, ending in the fill digit F; the 19 digits before it are
  // reported.
  reply(0x2D, H("01 01 C4 0A 12 34 56 78 90 12 34 56 78 9F"));
  settle();
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"card number 1234567890123456789"});
  // The card-number mode ends with its reply, so the next card-data request reports the raw record
  // 5A0112.
  EXPECT_FALSE(driver->isUsingGetEmvCardNumber());
  driver->getEmvCardData();
  advance(0.0);
  advance(0.12);
  reply(0x2D, H("01 01 5A 01 12"));
  settle();
  EXPECT_EQ(delegate->texts().back(), "card data 5A0112");
}

TEST_F(RezOvoduReplies, AZozovBatchGoesOutInOrderAndReportsOnceKeyedByTheCallersKeys) {
  // Entries go out in the order of their first element (1, 02, 03), not in dictionary order, and
  // "1" is sent as 01; the report keeps the caller's keys.
  driver->zozovBatchExchangeApdu(Dictionary{{"second", Array{"1", "00", "B0"}},
                                            {"first", Array{"02", "00", "C0D0"}},
                                            {"third", Array{"03", "", ""}}});
  std::vector<std::string> responses = {"A1", "B2", "C3"};
  for (size_t i = 0; i < 3; ++i) {
    advance(0.0);
    advance(0.12);
    ASSERT_EQ(commands().size(), i + 1);
    // Each response is 21 00, the data and 90, followed by the pair check byte.
    reply(0x77, withPairCheck(concat(Bytes{0x21, 0x00}, concat(H(responses[i]), Bytes{0x90}))));
  }
  settle();
  EXPECT_EQ(sentText(), (std::vector<std::string>{"76: 10 21 FF 00 00 00 09 01 00 B0",
                                                  "76: 10 21 FF 00 00 00 0A 02 00 C0 D0", "76: 10 21 FF 00 00 00 08 03"}));
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"zozov batch second=A1 first=B2 third=C3"});
}

TEST_F(RezOvoduReplies, TheFormatProbeEndsInTheOldFormatAndSendsTheCommandItHeldBack) {
  struct Row {
    const char* what;
    std::function<void(DecoderFixture&)> answer;
  };
  // Whether the probe 0x50 is answered with 0x51, acknowledged with status F1 or left 7 s
  // unanswered, the driver settles on format 0.
  const Row rows[] = {
      {"the probe's answer", [](auto& f) { f.reply(0x51, Bytes{0x00}); }},
      {"the probe not known", [](auto& f) { f.reply(0xF1, Bytes{0x50, 0xF1}); }},
      {"no answer", [](auto& f) {
         for (int i = 0; i < 70; ++i) f.advance(0.1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    // The first check returns false, holds the 0x08 command back and sends the probe 50 with data
    // 10 01 00.
    EXPECT_FALSE(driver->isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"));
    advance(0.0);
    advance(0.12);
    ASSERT_EQ(sentText(), std::vector<std::string>{"50: 10 01 00"});
    row.answer(*this);
    advance(0.12);
    const auto sent = sentText();
    // Once settled, the held command goes out and later checks pass.
    EXPECT_EQ(sent.back(), "08: 10");
    EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("commandFormat").asInt(); }), 0);
    EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("productName").asString(); }), "RezOvodu");
    EXPECT_TRUE(driver->isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"));
    settle();
    EXPECT_TRUE(delegate->texts().empty());
  }
}

TEST_F(RezOvoduReplies, SmallResultsAreCutFromTheirReplies) {
  struct Row {
    const char* what;
    std::function<void(RezOvodu0Controller&)> send;
    uint8_t id;
    Bytes data;
    std::string event;
  };
  const Bytes ksn = H("FF FF 98 76 54 32 10 E0 00 01");
  // The chip reply is the 10-byte serial, a length word and that many ATR bytes: 00 02 3B 6E gives
  // ATR 3B6E, while 00 11 with no ATR bytes still reports 17. An empty reply means not powered,
  // and 11 bytes are too short.
  const Row rows[] = {
      {"chip powered, no ATR", [](auto& d) { d.powerOnIcc(); }, 0x27, concat(ksn, Bytes{0x00, 0x11}),
       "power on YES FFFF9876543210E00001 '' 17"},
      {"chip powered with an ATR", [](auto& d) { d.powerOnIcc(); }, 0x27, concat(ksn, Bytes{0x00, 0x02, 0x3B, 0x6E}),
       "power on YES FFFF9876543210E00001 '3B6E' 2"},
      {"chip not powered", [](auto& d) { d.powerOnIcc(); }, 0x27, Bytes{}, "power on NO  '' 0"},
      {"chip reply too short", [](auto& d) { d.powerOnIcc(); }, 0x27, Bytes(11, 0),
       "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 4"},
      {"chip off", [](auto& d) { d.powerOffIcc(); }, 0x29, Bytes{0x00}, "power off YES"},
      {"contactless data", [](auto& d) { d.nfcDataExchange("00", 1); }, 0x3B, H("00 02 90 00"),
       "nfc 203 '9000' 2"},
      {"contactless, no card", [](auto& d) { d.nfcDataExchange("00", 1); }, 0x3B, Bytes{0x00}, "nfc 205 '' 0"},
      {"contactless 00 01 02", [](auto& d) { d.nfcDataExchange("00", 1); }, 0x3B, H("00 01 02"), "nfc 204 '' 0"},
      {"setting read", [](auto& d) { d.readTerminalSetting("9F1A"); }, 0x49, H("00 9F 1A 02 01 56"),
       "read setting 186 '9F1A020156'"},
      {"setting not read", [](auto& d) { d.readTerminalSetting("9F1A"); }, 0x49, H("05"), "read setting 187 ''"},
      {"setting updated", [](auto& d) { d.updateTerminalSetting("9F1A020156"); }, 0x47, H("02"),
       "update setting 189"},
      {"setting update refused", [](auto& d) { d.updateTerminalSetting("9F1A020156"); }, 0x47, H("FF"),
       "update setting 187"},
      {"PIN block", [](auto& d) { d.encryptPin("1234", "4000123412341234"); }, 0x41,
       concat(ksn, H("11 22 33 44 55 66 77 88")), "pin block 1122334455667788 ksn FFFF9876543210E00001"},
      {"PIN block cut short", [](auto& d) { d.encryptPin("1234", "4000123412341234"); }, 0x41, ksn,
       "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 41"},
      {"CAPK taken", [](auto& d) { d.updateCAPK(Bytes{0x01}); }, 0x69, Bytes{0x00}, "update CAPK YES"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.send(*driver);
    advance(0.0);
    advance(0.12);
    reply(row.id, row.data);
    settle();
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.event});
    // Every small result leaves the driver idle.
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  }
}

TEST_F(RezOvoduReplies, ReportBlocksAreJoinedOnceEachAndAMissingBlockIsAnError) {
  driver->getEmvReport(Bytes{0x01});
  advance(0.0);
  advance(0.12);
  reply(0x6D, H("03 01 AA"));
  reply(0x6D, H("03 02 BB"));
  // Block 2 arrives twice but is joined once.
  reply(0x6D, H("03 02 BB"));
  reply(0x6D, H("03 03 CC"));
  settle();
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"report AABBCC"});
  driver->getEmvReport(Bytes{0x01});
  advance(0.0);
  advance(0.12);
  reply(0x6D, H("02 01 AA"));
  // The last block of the second report has no data byte, so the report ends in a length mismatch
  // naming 6D.
  reply(0x6D, H("02 02"));
  settle();
  EXPECT_EQ(delegate->texts().back(), "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 6D");
}

TEST_F(RezOvoduReplies, BatteryPercentageFollowsTheVoltageCurve) {
  // 3.397 V gives 0 and 4.2 V gives 100; 3.744 V, the voltage in the device-information test,
  // gives 53.
  EXPECT_EQ(RezOvodu0Controller::batteryVoltageToPercentage("3.397"), "0");
  EXPECT_EQ(RezOvodu0Controller::batteryVoltageToPercentage("3.744"), "53");
  EXPECT_EQ(RezOvodu0Controller::batteryVoltageToPercentage("4.2"), "100");
}

}  // namespace
}  // namespace rezovodu0test
