// The reply decoder's entry (naming, acknowledgement, repeats, dispatch), the
// replies in pieces, the reader's acknowledgement of a command and the
// mapping-byte format, with the fake transport on the manual clock.
#include "decoder_test_support.h"

namespace legacytest {
namespace {

using Decoder = DecoderTest;

Array historyOf(std::vector<int> ids) {
  Array out;
  for (int id : ids) out.push_back(Dictionary{{"cCmdID", id}, {"isReceived", true}});
  return out;
}

TEST_F(Decoder, AnUnknownReplyIsReportedAtOnceAndNotAcknowledged) {
  driver->getDeviceInfo();
  settle();
  driver->onDataReceived(0xEE, H("01"), 0);
  // Reported on the decoding thread, before any main-queue work ran.
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError: Command not available, please update API."});
  settle();
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdName; }), "");
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
}

TEST_F(Decoder, AKnownReplyWithoutARuleIsAcknowledgedThenResets) {
  inFlight("kCmdSet_GetDeviceInfo_0x08");
  reply(0x52);
  EXPECT_EQ(acks(), Lines{"52 00"});
  EXPECT_EQ(lines(), Lines{"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1000 WP1"});
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdName; }), "");
}

TEST_F(Decoder, PowerDownIsNotAcknowledgedAndLeavesTheTimerRunning) {
  driver->getDeviceInfo();
  settle();
  ASSERT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kWaitingForResponse);
  reply(0x4E);
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
  advance(1.1);
  EXPECT_EQ(commands().size(), 2u) << "the resend timer still runs";
}

TEST_F(Decoder, ARepeatIsAcknowledgedAgainAndDecodedOnce) {
  const std::string info = "00 0C 01 00 01 00 01 00 00 00 40 00";
  // After the reader's reply, our acknowledgement and its repeat: a repeat
  // when the reader marked it as one.
  transport->setHistory(historyOf({0x09, 0xF1, 0x09, 0xF1}));
  reply(0x09, info, 1);
  advance(0.5);
  EXPECT_EQ(acks(), Lines{"09 00"});
  EXPECT_TRUE(lines().empty());

  transport->setHistory(historyOf({0x09, 0xF1, 0x09, 0xF1}));
  reply(0x09, info, 0);
  advance(0.5);
  EXPECT_EQ(lines(), Lines{"device info"});

  // A repeated check-card reply comes in pieces and is never a repeat here.
  fresh();
  transport->setHistory(historyOf({0x7B, 0xF1, 0x7B, 0xF1}));
  reply(0x7B, "01 01 00", 1);
  EXPECT_EQ(lines(), Lines{"check card 35"});
}

TEST_F(Decoder, RepliesDecodedBeforeTheFirstAcknowledgementWentOutAreEachAcknowledged) {
  // Two replies decoded in one run of the decoding thread, before the first
  // queued acknowledgement goes out: each acknowledgement names its own reply.
  const auto decode = [this](uint8_t id, const Bytes& data) {
    scratch([&](auto& t) {
      t.currReceivedCmdID = id;
      t.currCmdResendByte = 0;
      return 0;
    });
    driver->ZiriZav0DecodeCommandData(data);
  };
  platform::performOn(
      driver->cmdTempData()->sendAndDecodeThread(),
      [&] {
        decode(0x21, H("08"));
        decode(0x52, {});
      },
      true);
  settle();
  EXPECT_EQ(acks(), (Lines{"21 00", "52 00"}));
}

TEST_F(Decoder, PiecesAreJoinedOnceInOrder) {
  struct Row {
    const char* what;
    std::vector<std::string> pieces;  // data of 0x0F replies
    Lines events;
  };
  const Row rows[] = {
      {"three in order", {"03 01 AA", "03 02 BB", "03 03 CC"}, {"online AABBCC"}},
      {"piece 3 after piece 1", {"03 01 AA", "03 03 CC"}, {}},
      {"a copy of piece 1", {"03 01 AA", "03 01 AA", "03 02 BB", "03 03 CC"}, {"online AABBCC"}},
      {"piece 3 again after completion", {"03 01 AA", "03 02 BB", "03 03 CC", "03 03 CC"}, {"online AABBCC"}},
      {"one of one", {"01 01 DD"}, {"online DD"}},
      {"one byte", {"01"}, {"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 0F"}},
  };
  for (const auto& row : rows) {
    fresh();
    // Text left by an earlier reply must never be handed on.
    scratch([](auto& t) { return t.tlvHexString = "EE"; });
    for (const auto& p : row.pieces) reply(0x0F, p);
    EXPECT_EQ(lines(), row.events) << row.what;
  }
}

TEST_F(Decoder, AnAwaitedPieceArmsAFourSecondWait) {
  driver->getDeviceInfo();
  settle();
  reply(0x0F, "02 01 AA");
  advance(3.9);
  EXPECT_TRUE(lines().empty());
  advance(0.1);
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});
}

TEST_F(Decoder, TheReadersAcknowledgementByCommandInFlight) {
  struct Row {
    const char* command;
    const char* ack;  // detail, status
    Lines events;
    int state;
  };
  const Row rows[] = {
      {"kCmdSet_CancelCheckCard_0x7E", "7E F5", {"battery low 31", "cancel check card YES"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_CancelCheckCard_0x7E", "7E F1", {"cancel check card NO"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_EnableInputAmount_0x5C", "5C 00", {"enable input YES"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_DisableInputAmount_0x5C", "5C 00", {"disable input YES"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_CancelGetPhoneNumber_0x74", "74 F1", {"phone number 194 ''"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_GetDeviceInfo_0x08", "00 F1", {"55 GlobalEmvEnum_ErrorType_CommError - Err00"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_GetDeviceInfo_0x08", "08 F6", {"battery low 32"}, ZiriZav0Controller::kIdle},
      {"kCmdSet_GetDeviceInfo_0x08", "08 F4", {}, ZiriZav0Controller::kIdle},
      {"kCmdSet_GetDeviceInfo_0x08", "08 F7", {}, ZiriZav0Controller::kWaitingForResponse},
      {"kCmdSet_GetDeviceInfo_0x08", "08 F0", {}, ZiriZav0Controller::kWaitingForResponse},
      {"kCmdSet_GetDeviceInfo_0x08", "08 42",
       {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1"}, ZiriZav0Controller::kIdle},
  };
  for (const auto& row : rows) {
    fresh();
    inFlight(row.command);
    driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
    reply(0xF1, row.ack);
    EXPECT_EQ(lines(), row.events) << row.command << " " << row.ack;
    EXPECT_EQ(driver->getZiriZav0ControllerState(), row.state) << row.command << " " << row.ack;
    EXPECT_TRUE(acks().empty()) << "an acknowledgement is not acknowledged";
  }
}

TEST_F(Decoder, AnAcceptedAmountWaits190SecondsWithoutResends) {
  inFlight("kCmdSet_SetAmount_0x04");
  driver->GenerateCommandUsingTempDataWithIsResendStatus(false);
  settle();
  reply(0xF1, "04 00");
  advance(189.9);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_TRUE(lines().empty());
  advance(0.1);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});
}

// After these the reader goes on by itself: a reader fallen silent then ends
// in the time-out, as long after as a card check would, and the driver
// serves again instead of refusing every later command.
TEST_F(Decoder, AReaderSilentAfterAcceptingAStepEndsInTheTimeOutAndTheDriverServesAgain) {
  const char* const steps[] = {
      "kCmdSet_StartEMV_0x86",        "kCmdSet_RequestCheckOnlineConnectivity_0x0C",
      "kCmdSet_GetDataFromServer_0x12", "kCmdSet_Referral_0x1C",
      "kCmdSet_FinalConfirm_0x24",    "kCmdSet_VerifyID_0x44",
      "kCmdSet_TerminalTime_0x80",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    fresh();
    const size_t before = commands().size();
    inFlight(step);
    driver->GenerateCommandUsingTempDataWithIsResendStatus(false);
    settle();
    const uint8_t id = *driver->getCmdIdByCmdName(step);
    reply(0xF1, hexText(Bytes{id, 0x00}));
    EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kWaitingForResponse);
    // The card-check time-out (120 s unless set) and 10 s.
    advance(129.9);
    EXPECT_TRUE(lines().empty());
    advance(0.2);
    EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});
    EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
    EXPECT_EQ(commands().size(), before + 1) << "the wait resends nothing";
  }
}

TEST_F(Decoder, ARefusalEndsTheCommandOnlyOnItsLastTry) {
  driver->getDeviceInfo();
  settle();
  reply(0xF1, "42 F1");
  EXPECT_TRUE(lines().empty());
  advance(8.5);  // eight resends, one second apart
  ASSERT_EQ(commands().size(), 9u);
  reply(0xF1, "42 F1");
  EXPECT_EQ(lines(), Lines{"56 GlobalEmvEnum_ErrorType_CommandNotAvailable 42"});
  advance(5.0);
  EXPECT_EQ(commands().size(), 9u);
}

TEST_F(Decoder, AnAcceptedPowerOffResetsAndSendsNothingMore) {
  driver->BTv4PowerOff();
  settle();
  ASSERT_EQ(commands().size(), 1u);
  reply(0xF1, "34 00");
  advance(10.0);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdName; }), "");
  EXPECT_TRUE(lines().empty());
}

TEST_F(Decoder, FirmwareVersionReplyMarksTheOldReaderAndAnnouncesTheLink) {
  reply(0x51, "00 00 00 00 00 00 03 22");
  EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("firmwareVersion").asString(); }), "03.34");
  EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("productName").asString(); }), "ZiriZav0");
  EXPECT_EQ(lines(), (Lines{"BTv4 connected", "BTv4 connected with peripheral"}));

  fresh();
  transport->btv4Connected = false;
  reply(0x51, "00 00 00 00 00 00 03");
  EXPECT_EQ(scratch([](auto& t) { return t.unifiedDeviceInfoDict.get("firmwareVersion").asString(); }), "0");
  EXPECT_TRUE(lines().empty());
}

TEST(DecoderHex, SubstringsOfHexText) {
  EXPECT_EQ(ZiriZav0Controller::substringWithHexString("0102", {1, 2, 1}), (std::vector<std::string>{"01", "", "02"}));
  EXPECT_TRUE(ZiriZav0Controller::substringWithHexString("", {1}).empty());
}

// Mapping-byte replies: one map byte, fields in list order.
TEST_F(Decoder, ASplitCheckCardReplyInTheMappingByteFormat) {
  // status, total, current, then a length-prefixed piece: map 0111 1000.
  const auto piece = [](const std::string& status, int current, const std::string& data) {
    Bytes b{0x01, static_cast<uint8_t>(status.empty() ? 0x38 : 0x78)};
    if (!status.empty()) b.push_back(H(status)[0]);
    b.push_back(0x03);
    b.push_back(static_cast<uint8_t>(current));
    const Bytes d = H(data);
    b.push_back(static_cast<uint8_t>(d.size()));
    b.insert(b.end(), d.begin(), d.end());
    return b;
  };
  const std::string name = "kCmdSet_CheckCardStatus_0x7B";
  driver->decodeMappingByteCommandFormatData(name, piece("00", 1, "AA"));
  driver->decodeMappingByteCommandFormatData(name, piece("", 2, "BB"));
  settle();
  EXPECT_TRUE(lines().empty());
  driver->decodeMappingByteCommandFormatData(name, piece("", 3, "CC"));
  settle();
  EXPECT_EQ(lines(), Lines{"check card 35"});
  EXPECT_EQ(driver->getCommandConcatenatedDataString(), "AABBCC");

  // The last piece with the second missing cannot be joined.
  fresh();
  scratch([](auto& t) { return t.currReceivedCmdName = "kCmdSet_CheckCardStatus_0x7B"; });
  driver->decodeMappingByteCommandFormatData(name, piece("00", 1, "AA"));
  driver->decodeMappingByteCommandFormatData(name, piece("", 3, "CC"));
  settle();
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 7B"});
}

TEST_F(Decoder, MappingByteRules) {
  struct Row {
    const char* name;
    const char* data;
    Lines events;
  };
  const Row rows[] = {
      // currency code and amount present: map 0110 0000
      {"kCmdSet_DeviceReturnAmount_0x57", "01 60 01 56 00 00 00 00 12 34", {"amount 12.34 0156"}},
      {"kCmdSet_DeviceReturnAmount_0x57", "01 60 09 99 00 00 00 00 12 34",
       {"46 GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '0999'."}},
      {"kCmdSet_DeviceReturnAmount_0x57", "01 40 01 56", {"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 57"}},
      {"kCmdSet_UpdateTerminalSetting_0x47", "01 40 04", {"update setting 190"}},
      {"kCmdSet_ReadTerminalSetting_0x49", "01 40 04", {"read setting 187 ''"}},
      {"kCmdSet_ReadTerminalSetting_0x49", "01 00", {"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 49"}},
      {"kCmdSet_GetPhoneNumber_0x73", "01 60 00 03 31 32 33", {"phone number 191 '123'"}},
      {"kCmdSet_AmountConfirm_0x30", "01 40 01", {"amount confirmed NO"}},
      {"kCmdSet_OutputTransactionResult_0x11", "01 40 09",
       {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 11"}},
      {"kCmdSet_getEmvCardData_0x2D", "01 40 02 5A 01", {"emv card data '5A01'"}},
      {"kCmdSet_FinalConfirm_0x25", "", {"final confirm"}},
  };
  for (const auto& row : rows) {
    fresh();
    driver->decodeMappingByteCommandFormatData(row.name, H(row.data));
    settle();
    EXPECT_EQ(lines(), row.events) << row.name << " " << row.data;
  }
  // Status 13 (0x0D) of a transaction result is 80, after 0.2 s.
  fresh();
  driver->decodeMappingByteCommandFormatData("kCmdSet_OutputTransactionResult_0x11", H("01 40 0D"));
  advance(0.2);
  EXPECT_EQ(lines(), Lines{"transaction result 80"});
}

// The reader asks for the amount in the mapping-byte format while one is set
// beforehand: the amount goes out at once, the preset is used up, and the
// confirmation follows 0.3 s later. Using up the preset runs under the driver
// lock the reply already holds.
TEST_F(Decoder, AMappingByteAmountRequestSendsThePresetAmount) {
  scratch([](auto& t) {
    t.presetAmountCmdData = H("10 01");
    t.tempAmountDataDict.set("amount", "000000000100");
    return 0;
  });
  driver->decodeMappingByteCommandFormatData("kCmdSet_SetAmount_0x05", H(""));
  settle();
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].id, 0x04);
  EXPECT_TRUE(scratch([](auto& t) { return t.presetAmountCmdData.empty() && t.tempAmountDataDict.empty(); }));
  advance(0.3);
  EXPECT_EQ(lines(), Lines{"confirm amount"});
}

}  // namespace
}  // namespace legacytest
