// What the driver's operations send, and what they refuse.
#include "legacy_test_support.h"

namespace legacytest {
namespace {

using Operations = DriverTest;

struct Outcome {
  std::string id;      // "" when nothing may be sent
  std::string data;    // spaced hex
  std::string error;   // "" when none
  int state;           // after the call
};

Outcome outcome(DriverTest& t) {
  t.settle();
  t.advance(0.2);  // every first send has left, no resend yet
  Outcome o{"", "", "", t.driver->getZiriZav0ControllerState()};
  const auto sent = t.commands();
  if (!sent.empty()) {
    char id[3];
    std::snprintf(id, sizeof id, "%02X", sent[0].id);
    o.id = id;
    o.data = hexText(sent[0].data);
  }
  const auto texts = t.delegate->texts();
  if (!texts.empty()) o.error = texts.back();
  return o;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string spacedRepeat(const std::string& byte, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + byte;
  return out;
}

TEST_F(Operations, PayloadsAndRefusals) {
  struct Row {
    const char* what;
    std::function<void(DriverTest&)> call;
    Outcome expected;
  };
  const auto apps = [](int n) { return [n](DriverTest& t) { t.scratch([n](auto& s) { s.numOfApplicationList = n; }); }; };
  const std::string tooLong = "ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";
  const Row rows[] = {
      {"check card, swipe", [](auto& t) { t.driver->checkCard(Dictionary{{"checkCardMode", 0}}); }, {"7A", "10 02", "", 2}},
      {"check card, insert", [](auto& t) { t.driver->checkCard(Dictionary{{"checkCardMode", 1}}); }, {"7A", "10 01", "", 2}},
      {"check card, mode 3", [](auto& t) { t.driver->checkCard(Dictionary{{"checkCardMode", 3}}); }, {"7A", "10", "", 2}},
      {"start EMV 34", [](auto& t) { t.driver->startEmv(34); }, {"86", "10 01", "", 2}},
      {"start EMV 35", [](auto& t) { t.driver->startEmv(35); }, {"86", "10 00", "", 2}},
      {"select 2 of 3",
       [&](auto& t) {
         apps(3)(t);
         t.driver->selectApplication(2);
       },
       {"06", "03", "", 2}},
      {"select 2 of 2",
       [&](auto& t) {
         apps(2)(t);
         t.driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
         t.driver->selectApplication(2);
       },
       {"", "", "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange 06", 1}},
      {"terminal time", [](auto& t) { t.driver->sendTerminalTime("150918093005"); }, {"80", "0F 09 12 09 1E 05", "", 2}},
      {"terminal time of 10 digits",
       [](auto& t) {
         t.driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
         t.driver->sendTerminalTime("1509180930");
       },
       {"", "", "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat", 1}},
      {"terminal time with a point",
       [](auto& t) { t.driver->sendTerminalTime("15091809.005"); },
       {"", "", "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat", 1}},
      {"APDU of 5 bytes", [](auto& t) { t.driver->sendApdu("00A4040000", 5); }, {"78", "00 05 00 A4 04 00 00", "", 2}},
      {"APDU of length 70,000", [](auto& t) { t.driver->sendApdu("00A4040000", 70000); },
       {"", "", "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.", 1}},
      {"APDU of a negative length", [](auto& t) { t.driver->sendApdu("00A4040000", -1); },
       {"", "", "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.", 1}},
      {"APDU with padding", [](auto& t) { t.driver->sendApduWithPkcs7Padding("0102"); }, {"78", "00 00 01 02", "", 2}},
      {"encrypt 960 characters", [](auto& t) { t.driver->encryptData(repeat("AB", 480)); },
       {"42", "10 02 01 " + spacedRepeat("AB", 240), "", 2}},
      {"encrypt 122,401 characters",
       [](auto& t) {
         t.driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
         t.driver->encryptData(std::string(122401, 'A'));
       },
       {"", "", "49 " + tooLong, 1}},
      {"encrypt 122,400 characters", [](auto& t) { t.driver->encryptData(std::string(122400, '1')); },
       {"42", "10 FF 01 " + spacedRepeat("11", 240), "", 2}},
      {"a name outside the set",
       [](auto& t) { t.driver->isPassedCheckingBeforeSendCommand("kCmdSet_GetNewDeviceInfo_0x50"); },
       {"", "", "55 GlobalEmvEnum_ErrorType_CommError: Err_URCID_1", 1}},
      {"update 240 characters", [](auto& t) { t.driver->updateTerminalSetting(repeat("9F", 120)); },
       {"46", "10 " + spacedRepeat("9F", 120), "", 2}},
      {"update 242 characters", [](auto& t) { t.driver->updateTerminalSetting(repeat("9F", 121)); },
       {"", "", "48 ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.", 1}},
      {"read an empty tag list", [](auto& t) { t.driver->readTerminalSetting(""); },
       {"", "", "48 ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.", 1}},
      {"read odd hex", [](auto& t) { t.driver->readTerminalSetting("9F3"); },
       {"", "", "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.", 1}},
      {"phone number", [](auto& t) { t.driver->startGetPhoneNumber(); }, {"72", "", "", 2}},
      {"cancel phone number", [](auto& t) { t.driver->cancelGetPhoneNumber(); }, {"74", "02", "", 2}},
      {"online result of nothing", [](auto& t) { t.driver->sendOnlineProcessResult(std::nullopt); }, {"12", "", "", 2}},
      {"online result", [](auto& t) { t.driver->sendOnlineProcessResult("8A023030"); }, {"12", "8A 02 30 30", "", 2}},
      {"bypass PIN", [](auto& t) { t.driver->bypassPinEntry(); }, {"0A", "FF", "", 2}},
      {"cancel PIN", [](auto& t) { t.driver->cancelPinEntry(); }, {"0A", "FE", "", 2}},
      {"server reachable", [](auto& t) { t.driver->sendServerConnectivity(true); }, {"0C", "00", "", 2}},
      {"referral 97", [](auto& t) { t.driver->sendReferProcessResult(97); }, {"1C", "01", "", 2}},
      {"cancel referral", [](auto& t) { t.driver->cancelReferProcess(); }, {"1C", "02", "", 2}},
      {"final confirm NO", [](auto& t) { t.driver->sendFinalConfirmResult(false); }, {"24", "01", "", 2}},
      {"session key",
       [](auto& t) { t.driver->injectSessionKey(Dictionary{{"encSK", "11223344"}, {"kcv", "AABB"}, {"index", 2}}); },
       {"90", "10 A8 00 01 01 07 02 11 22 33 44 AA BB", "", 2}},
      {"key injection", [](auto& t) { t.driver->keyInjection("0102"); }, {"90", "01 02", "", 2}},
      {"firmware block", [](auto& t) { t.driver->ziriZav0Ota("0A0B"); }, {"90", "10 0A 0B", "", 2}},
      {"cancel amount", [](auto& t) { t.driver->cancelSetAmount(); }, {"04", "F4", "", 2}},
      {"device information", [](auto& t) { t.driver->getDeviceInfo(); }, {"08", "10", "", 2}},
      {"start swipe", [](auto& t) { t.driver->startSwipe(); }, {"FA", "10", "", 2}},
      {"start printing", [](auto& t) { t.driver->startPrinting(1, 0x0102, 0x0304); }, {"52", "10 01 01 02 03 04", "", 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.call(*this);
    const Outcome o = outcome(*this);
    EXPECT_EQ(o.id, row.expected.id);
    EXPECT_EQ(o.data, row.expected.data);
    EXPECT_EQ(o.error, row.expected.error);
    EXPECT_EQ(o.state, row.expected.state);
  }
}

TEST_F(Operations, TheSwipeFlagFollowsTheCheckCardMode) {
  const std::pair<Dictionary, bool> rows[] = {
      {Dictionary{{"checkCardMode", 0}}, true},   {Dictionary{{"checkCardMode", 7}}, true},  // unchanged
      {Dictionary{{"checkCardMode", 1}}, false},  {Dictionary{{"checkCardMode", 0}}, true},
      {Dictionary{{"checkCardMode", "1"}}, true},  // unchanged
      {Dictionary{{"checkCardMode", 3}}, false},
  };
  for (const auto& [options, swipe] : rows) {
    driver->checkCard(options);
    EXPECT_EQ(scratch([](auto& t) { return t.isWaitingForCardInSwipeMode; }), swipe) << options.get("checkCardMode").debugDescription();
    EXPECT_EQ(scratch([](auto& t) { return t.currCmdPieceNum; }), -10000);
  }
}

TEST_F(Operations, ReceiptsAreCutIntoBlocksOf240Bytes) {
  struct Row {
    size_t bytes;
    size_t blocks;  // 0: refused
    size_t lastBlockBytes;
  };
  for (const Row row : {Row{240, 1, 240}, Row{241, 2, 1}, Row{61200, 255, 240}, Row{61201, 0, 0}}) {
    SCOPED_TRACE(row.bytes);
    TearDown();
    SetUp();
    driver->sendPrintData(Bytes(row.bytes, 0x33));
    settle();
    advance(0.2);
    if (!row.blocks) {
      EXPECT_TRUE(commands().empty());
      EXPECT_EQ(delegate->texts(),
                std::vector<std::string>{"49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long."});
      EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);
      continue;
    }
    ASSERT_EQ(commands().size(), 1u);
    const Bytes first = commands()[0].data;
    EXPECT_EQ(commands()[0].id, 0x5E);
    EXPECT_EQ(first[0], 0x10);
    EXPECT_EQ(first[1], row.blocks);
    EXPECT_EQ(first[2], 1);
    EXPECT_EQ(first.size(), 3 + std::min<size_t>(row.bytes, 240));
    EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kPrinting);
    // The decoder moves on block by block; here the test stands in for it.
    scratch([&](auto& t) { t.currSendPrinterSplittedDataIndex = static_cast<int32_t>(row.blocks); });
    driver->sendCommand_sendPrintData(static_cast<int32_t>(row.blocks));
    settle();
    EXPECT_EQ(commands().back().data.size(), 3 + row.lastBlockBytes);
  }
  TearDown();
  SetUp();
  driver->sendCommand_sendPrintData(1);  // before any receipt
  driver->sendPrintData(platform::Value("text"));
  settle();
  advance(0.2);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(delegate->texts(),
            std::vector<std::string>{"49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Not array of NSData."});
}

TEST_F(Operations, AmountEntryOnTheReaderAddsTheEntryTypeFromFirmware334) {
  const std::string glyphA = "00 00 E0 3F 10 02 08 02 04 02 04 02 FC 3F 00 00";
  struct Row {
    const char* firmware;  // nullptr: no entry
    std::string data;
  };
  const Row rows[] = {
      {"03.33", "10 00 01 56 02 01 " + glyphA},
      {"03.34", "10 00 01 56 02 01 " + glyphA + " 02"},
      {nullptr, "10 00 01 56 02 01 " + glyphA},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.firmware ? row.firmware : "none");
    TearDown();
    SetUp();
    if (row.firmware) scratch([&](auto& t) { t.unifiedDeviceInfoDict.set("firmwareVersion", row.firmware); });
    driver->enableInputAmount(
        Dictionary{{"currencyCode", "156"}, {"currencyCharacters", Array{134}}, {"amountInputType", 11}});
    const Outcome o = outcome(*this);
    EXPECT_EQ(o.id, "5C");
    EXPECT_EQ(o.data, row.data);
  }
  // A character part that fails sends nothing.
  TearDown();
  SetUp();
  driver->enableInputAmount("156", Array{999});
  const Outcome o = outcome(*this);
  EXPECT_EQ(o.id, "");
  EXPECT_EQ(o.error, "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid CurrencyCharacter.");
  EXPECT_EQ(o.state, 1);

  TearDown();
  SetUp();
  driver->disableInputAmount();
  settle();
  advance(10.0);
  EXPECT_EQ(hexText(commands()[0].data), "10 01");
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"disable input NO"});
}

TEST_F(Operations, BatteryCurveAndTwelveDigitAmounts) {
  const std::pair<const char*, const char*> battery[] = {{"3.402", "0"}, {"3.403", "0"}, {"3.5", "0"},
                                                         {"3.562", "5"}, {"4.002", "90"}, {"4.01", "95"},
                                                         {"4.045", "100"}};
  for (const auto& [volts, percent] : battery) EXPECT_EQ(ZiriZav0Controller::batteryVoltageToPercentage(volts), percent) << volts;

  struct Amount {
    const char* amount;
    int code;
    const char* digits;
  };
  const Amount amounts[] = {{"1.25", 48, "000000001250"},   // three minor units
                            {"7", 392, "000000000007"},     // none
                            {"12.5", 999, "000000001250"},  // a code the table does not know
                            {"12.34", 156, "000000001234"}};
  for (const auto& a : amounts) EXPECT_EQ(ZiriZav0Controller::appendLeadingZeroForSetAmount(a.amount, a.code), a.digits);
  EXPECT_EQ(ZiriZav0Controller::getCurrencyCharacterHexString(140), "0000F81F0420042004220422081e0000");
  EXPECT_EQ(ZiriZav0Controller::getCurrencyCharacterHexString(169), ZiriZav0Controller::getCurrencyCharacterHexString(172));
  EXPECT_EQ(ZiriZav0Controller::getCurrencyCharacterHexString(173), "NotFound");
}

TEST_F(Operations, DeferredDeliveries) {
  scratch([](auto& t) { t.tlvHexString = "5F2A020156"; });
  driver->setDelegate({});
  driver->performSelector_onRequestVerifyID();
  settle();
  EXPECT_EQ(scratch([](auto& t) { return t.tlvHexString; }), "");

  driver->setDelegate(delegate);
  driver->triggerCallback_onZiriZav0BTv4Connected();
  settle();
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"BTv4 connected", "BTv4 connected with peripheral"}));
}

}  // namespace
}  // namespace legacytest
