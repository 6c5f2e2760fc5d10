// The audio legacy driver's commands and amount commands: the bytes they hand
// to the transport and the input they refuse.
#include "rezovodu0_test_support.h"

namespace rezovodu0test {
namespace {

using RezOvoduCommands = DriverTest;

// One command call with the frame id and spaced-hex data it must produce.
struct PayloadRow {
  const char* what;
  std::function<void(RezOvodu0Controller&)> call;
  uint8_t id;
  std::string data;  // spaced hex
};

TEST_F(RezOvoduCommands, EachCommandSendsItsPayload) {
  const std::string pan16 = "1234567890123456";
  // Fields are length-prefixed: order id "AB" gives 01 AB, time-out 120 gives 00 78, 65535 gives
  // FF FF, and an absent order id or random number gives 00. Terminal time 151231235959 is one
  // byte per two-digit field: 0F 0C 1F 17 3B 3B. startEmv sends 01 for 34 and 00 for 33, and
  // adding a time moves the id from 0x86 to 0x87.
  const PayloadRow rows[] = {
      {"device information", [](auto& d) { d.getDeviceInfo(); }, 0x08, "10"},
      {"card check with an order id", [](auto& d) { d.checkCard(Dictionary{{"orderID", "AB"}}); }, 0x7A,
       "10 00 78 01 AB 00"},
      {"card check with a time-out and a random number",
       [](auto& d) { d.checkCard(Dictionary{{"checkCardTimeout", 65535}, {"randomNumber", "0102"}}); }, 0x7A,
       "10 FF FF 00 02 01 02"},
      {"start EMV 34", [](auto& d) { d.startEmv(34); }, 0x86, "10 01"},
      {"start EMV 33", [](auto& d) { d.startEmv(33); }, 0x86, "10 00"},
      {"start EMV with time", [](auto& d) { d.startEmv(33, "151231235959"); }, 0x87, "10 00 0F 0C 1F 17 3B 3B 00"},
      {"start EMV with data, no random number",
       [](auto& d) {
         // The time-outs go as two-byte words in the order 30, 60, 20, 90, 10 (00 1E 00 3C 00 14
         // 00 5A 00 0A), then option 2 is not in that list but in the second byte (10 02), then
         // order id 02 A1 B2, then 00 for the missing random number.
         d.startEmvWithData(Dictionary{{"terminalTime", "151231235959"}, {"checkCardTimeout", 60},
                                       {"setAmountTimeout", 30}, {"selectApplicationTimeout", 20},
                                       {"onlineProcessTimeout", 90}, {"finalConfirmTimeout", 10},
                                       {"emvOption", 2}, {"orderID", "A1B2"}});
       },
       0x87, "10 02 0F 0C 1F 17 3B 3B 00 01 00 1E 00 3C 00 14 00 5A 00 0A 02 A1 B2 00"},
      {"PIN digits", [](auto& d) { d.sendPinEntryResult("1234"); }, 0x0A, "01 02 03 04"},
      {"bypass PIN", [](auto& d) { d.bypassPinEntry(); }, 0x0A, "FF"},
      {"cancel PIN", [](auto& d) { d.cancelPinEntry(); }, 0x0A, "FE"},
      {"connected", [](auto& d) { d.sendServerConnectivity(true); }, 0x0C, "00"},
      {"online result", [](auto& d) { d.sendOnlineProcessResult(std::string("8A023030")); }, 0x12, "8A 02 30 30"},
      {"no online result", [](auto& d) { d.sendOnlineProcessResult(std::nullopt); }, 0x12, ""},
      {"referral approved", [](auto& d) { d.sendReferProcessResult(97); }, 0x1C, "01"},
      {"referral declined", [](auto& d) { d.sendReferProcessResult(96); }, 0x1C, "00"},
      {"final confirm", [](auto& d) { d.sendFinalConfirmResult(true); }, 0x24, "00"},
      {"ID verified", [](auto& d) { d.sendVerifyIDResult(true); }, 0x44, "00"},
      {"terminal time", [](auto& d) { d.sendTerminalTime("151231235959"); }, 0x80, "0F 0C 1F 17 3B 3B"},
      {"encrypt PIN", [pan16](auto& d) { d.encryptPin("1234", pan16); }, 0x40,
       "10 10 12 34 56 78 90 12 34 56 00 00 04 12 34 00 00 00 00"},
      {"APDU", [](auto& d) { d.sendApdu("00A40400", 4); }, 0x78, "00 04 00 A4 04 00"},
      {"APDU for PKCS#7", [](auto& d) { d.sendApduWithPkcs7Padding("00A4"); }, 0x78, "00 00 00 A4"},
      {"contactless exchange", [](auto& d) { d.nfcDataExchange("0102", 9); }, 0x3E, "10 00 09 01 02"},
      {"CAPK detail", [](auto& d) { d.getCAPKDetail(Bytes{0x05}); }, 0x64, "10 05"},
      {"ZOZOV APDU", [](auto& d) { d.zozovExchangeApdu("00B0"); }, 0x76, "10 1B FF 00 00 00 02 00 B0"},
      {"cancel amount", [](auto& d) { d.cancelSetAmount(); }, 0x04, "F4"},
  };
  for (const PayloadRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh fixture so only its own frame is counted.
    TearDown();
    SetUp();
    row.call(*driver);
    // The zero step runs work already due; the 0.12 s more lets the queued frame reach the
    // transport.
    advance(0.0);
    advance(0.12);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, row.id);
    EXPECT_EQ(hexText(sent[0].data), row.data);
    settle();
    // A valid command reports nothing to the delegate.
    EXPECT_TRUE(delegate->texts().empty());
  }
}

// A call the driver must refuse, the one error it reports and the state it is left in.
struct RefusalRow {
  const char* what;
  std::function<void(RezOvodu0Controller&)> call;
  std::string error;
  int32_t state;  // after the refusal
};

TEST_F(RezOvoduCommands, InputThatCannotBeSentAsGivenIsRefused) {
  // Check-card time-outs travel as two bytes, so 65536 and -1 fall outside 0..65535 and are
  // refused.
  const std::string outOfRange = "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: timeout is out of range.";
  const Dictionary fullStart{{"terminalTime", "151231235959"}, {"checkCardTimeout", 60}, {"setAmountTimeout", 30},
                             {"selectApplicationTimeout", 20}, {"onlineProcessTimeout", 90},
                             {"finalConfirmTimeout", 10}};
  // Copies the full start dictionary with one key replaced, so each row breaks exactly one field.
  auto startWith = [fullStart](const char* key, platform::Value v) {
    Dictionary d = fullStart;
    d.set(key, std::move(v));
    return d;
  };
  // Odd-length hex for the random number or order id is refused, ending 1 and 2 telling which;
  // terminal time is refused at 10 characters or with a letter; an APDU must be whole bytes with a
  // length in 0..65535.
  const RefusalRow rows[] = {
      {"card check time-out 65536", [](auto& d) { d.checkCard(Dictionary{{"checkCardTimeout", 65536}}); }, outOfRange, 1},
      {"card check time-out -1", [](auto& d) { d.checkCard(Dictionary{{"checkCardTimeout", -1}}); }, outOfRange, 1},
      {"card data time-out -1", [](auto& d) { d.getEmvCardData(Dictionary{{"checkCardTimeout", -1}}); }, outOfRange, 1},
      {"odd random number", [](auto& d) { d.checkCard(Dictionary{{"randomNumber", "ABC"}}); },
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid hex format 1", 1},
      {"odd order id", [](auto& d) { d.checkCard(Dictionary{{"orderID", "ABC"}}); },
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid hex format 2", 1},
      {"PIN with a letter", [](auto& d) { d.sendPinEntryResult("12a4"); },
       "47 GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric", 1},
      {"short terminal time", [](auto& d) { d.sendTerminalTime("1512312359"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.", 1},
      {"terminal time with a letter", [](auto& d) { d.startEmv(33, "15123123595X"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.", 1},
      {"start with option 4", [startWith](auto& d) { d.startEmvWithData(startWith("emvOption", 4)); },
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid emvOption", 1},
      {"start with a negative time-out", [startWith](auto& d) { d.startEmvWithData(startWith("setAmountTimeout", -5)); },
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid setAmountTimeout", 1},
      {"start without a final-confirmation time-out",
       [fullStart](auto& d) {
         // Removing the key, rather than giving it a bad value, shows a missing time-out is
         // refused like an invalid one.
         Dictionary in = fullStart;
         in.erase("finalConfirmTimeout");
         d.startEmvWithData(in);
       },
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Invalid finalConfirmTimeout", 1},
      {"application beyond the list", [](auto& d) { d.selectApplication(0); },
       "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange", 1},
      {"APDU of odd length", [](auto& d) { d.sendApdu("00A", 2); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.", 2},
      {"APDU length 65536", [](auto& d) { d.sendApdu("00", 65536); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.", 2},
      {"Felica data of odd length", [](auto& d) { d.readFelicaCardData("ABC"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid byte length.", 1},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    // Each refusal starts from the waiting state; most rows expect state 1 afterwards, the APDU
    // rows state 2.
    driver->updateControllerState(RezOvodu0Controller::kWaitingForResponse);
    row.call(*driver);
    settle();
    // 0.2 s is past the send pause, so an empty command list shows nothing was queued.
    advance(0.2);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.error});
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), row.state);
  }
}

TEST_F(RezOvoduCommands, AnApplicationIsChosenOnceFromTheReadersList) {
  // With two applications listed, index 1 is valid and sent as 02, one more than the index; the
  // identical second call is refused as out of range, so one selection goes out.
  scratch([](auto& t) { t.numOfApplicationList = 2; });
  driver->selectApplication(1);
  driver->selectApplication(1);
  settle();
  advance(0.12);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(hexText(commands()[0].data), "02");
  EXPECT_EQ(delegate->texts(),
            std::vector<std::string>{"48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange"});
}

TEST_F(RezOvoduCommands, DataIsEncryptedInBlocksOf240Bytes) {
  struct Row {
    size_t digits;
    size_t blocks;  // 0: refused
    size_t lastBlockBytes;
  };
  // Digits are packed two per byte: 480 digits are 240 bytes, one full block; 481 need a second
  // block of 1 byte; 122400 digits fill 255 blocks of 240 bytes, and one digit more is refused.
  const Row rows[] = {{480, 1, 240}, {481, 2, 1}, {122400, 255, 240}, {122401, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.digits);
    TearDown();
    SetUp();
    std::string data(row.digits, '1');
    driver->encryptData(data);
    advance(0.0);
    advance(0.12);
    if (row.blocks == 0) {
      settle();
      EXPECT_TRUE(commands().empty());
      EXPECT_EQ(delegate->texts(),
                std::vector<std::string>{"49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long."});
      continue;
    }
    // The reader takes each block with its reply 0x43; the last one carries the result.
    for (size_t b = 1; b <= row.blocks; ++b) {
      ASSERT_EQ(commands().size(), b);
      const Frame block = commands().back();
      ASSERT_GE(block.data.size(), 3u);
      // Each block starts 10, then the block count, then its 1-based number.
      EXPECT_EQ(block.data[0], 0x10);
      EXPECT_EQ(block.data[1], row.blocks);
      EXPECT_EQ(block.data[2], b);
      if (b == row.blocks) {
        EXPECT_EQ(block.data.size() - 3, row.lastBlockBytes);
        if (row.digits == 481) {
          EXPECT_EQ(block.data[3], 0x01);  // "1" read as "01"
        }
      }
      // The answer echoes the block count and number, the first also carries ten 0x99 bytes, and
      // each ends with its block number; the ten 0x99 bytes come back as the key serial in the
      // result.
      Bytes answer{static_cast<uint8_t>(row.blocks), static_cast<uint8_t>(b)};
      if (b == 1) answer.insert(answer.end(), 10, 0x99);
      answer.push_back(static_cast<uint8_t>(b));
      reply(0x43, answer);
      advance(0.12);
    }
    settle();
    ASSERT_EQ(delegate->texts().size(), 1u);
    EXPECT_EQ(delegate->texts()[0].rfind("encrypted 01", 0), 0u) << delegate->texts()[0];
    EXPECT_NE(delegate->texts()[0].find("ksn 99999999999999999999"), std::string::npos);
  }
}

// ---- amount ----

struct AmountRow {
  const char* what;
  Dictionary amount;
  std::string data;   // spaced hex, or "" when refused
  std::string error;  // when refused
  int32_t state;      // state after (starting from WaitingForResponse)
};

TEST_F(RezOvoduCommands, AmountDataAndItsRefusals) {
  // Currency 156 allows two decimal places, so 1.234 is refused with this text.
  const std::string places =
      "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid decimal places. Maximum decimal places of "
      "currency code 156 is 2.";
  // Amount 12.34 in currency 156 becomes 000000001234, packed as 00 00 00 00 12 34, then six
  // cashback bytes, currency 01 56 and a type byte: 89 gives 04, 90 gives 08, 91 gives 02, 93
  // gives 10. "1,5" gives 150 minor units. The zero-amount and zero-cashback refusals keep state
  // 2; the other refusals return to 1.
  const AmountRow rows[] = {
      {"sale", Dictionary{{"amount", "12.34"}, {"currencyCode", "156"}, {"transactionType", 89}},
       "00 00 00 00 12 34 00 00 00 00 00 00 01 56 04", "", 2},
      {"comma separator", Dictionary{{"amount", "1,5"}, {"currencyCode", "156"}, {"transactionType", 89}},
       "00 00 00 00 01 50 00 00 00 00 00 00 01 56 04", "", 2},
      {"three decimals", Dictionary{{"amount", "1.234"}, {"currencyCode", "156"}, {"transactionType", 89}}, "",
       places, 1},
      {"two separators", Dictionary{{"amount", "1.2.3"}, {"currencyCode", "156"}, {"transactionType", 89}}, "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Only accept one '.' or ','.", 1},
      {"no amount for a no-amount type", Dictionary{{"currencyCode", "156"}, {"transactionType", 90}},
       "00 00 00 00 00 00 00 00 00 00 00 00 01 56 08", "", 2},
      {"amount for a no-amount type", Dictionary{{"amount", "1"}, {"currencyCode", "156"}, {"transactionType", 90}},
       "", "50 GlobalEmvEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType", 1},
      {"cashback on a sale",
       Dictionary{{"amount", "1"}, {"cashbackAmount", "1"}, {"currencyCode", "156"}, {"transactionType", 89}}, "",
       "51 GlobalEmvEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType", 1},
      {"cashback", Dictionary{{"amount", "10"}, {"cashbackAmount", "2.5"}, {"currencyCode", "156"}, {"transactionType", 91}},
       "00 00 00 00 10 00 00 00 00 00 02 50 01 56 02", "", 2},
      {"no cashback on a cashback sale",
       Dictionary{{"amount", "1"}, {"cashbackAmount", "0"}, {"currencyCode", "156"}, {"transactionType", 91}}, "",
       "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Cashback must be larger than zero.", 2},
      {"zero amount", Dictionary{{"amount", "0"}, {"currencyCode", "156"}, {"transactionType", 89}}, "",
       "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Amount must be larger than zero.", 2},
      {"two-digit currency", Dictionary{{"amount", "1"}, {"currencyCode", "15"}, {"transactionType", 89}}, "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3", 1},
      {"currency 10000", Dictionary{{"amount", "1"}, {"currencyCode", "10000"}, {"transactionType", 89}}, "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 1", 1},
      {"currency letters", Dictionary{{"amount", "1"}, {"currencyCode", "USD"}, {"transactionType", 89}}, "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 2", 1},
      {"unknown currency", Dictionary{{"amount", "1"}, {"currencyCode", "999"}, {"transactionType", 89}}, "",
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '999'.", 1},
      {"yen without decimals", Dictionary{{"amount", "89"}, {"currencyCode", "392"}, {"transactionType", 93}},
       "00 00 00 00 00 89 00 00 00 00 00 00 03 92 10", "", 2},
  };
  for (const AmountRow& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    driver->updateControllerState(RezOvodu0Controller::kWaitingForResponse);
    // The call returns the packed data, or nothing with the error reported to the delegate.
    const auto data = driver->getAmountCommandData(row.amount);
    // Time is moved on before reading the delegate so any queued report has been delivered.
    advance(0.0);
    advance(0.03);
    settle();
    if (row.data.empty()) {
      EXPECT_FALSE(data.has_value());
      EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.error});
    } else {
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(hexText(*data), row.data);
      EXPECT_TRUE(delegate->texts().empty());
    }
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), row.state);
  }
}

TEST_F(RezOvoduCommands, AmountDigitsAreMinorUnitsInTwelveDigits) {
  // The amount is scaled to the currency's minor units and padded to 12 digits: 12.5 in 156 is
  // 1250, in 48 it is 12500, and in 392, with no minor units, it comes out as 13.
  EXPECT_EQ(RezOvodu0Controller::appendLeadingZeroForSetAmount("12.5", 156), "000000001250");
  EXPECT_EQ(RezOvodu0Controller::appendLeadingZeroForSetAmount("12.5", 48), "000000012500");  // 3 minor digits
  EXPECT_EQ(RezOvodu0Controller::appendLeadingZeroForSetAmount("12.5", 392), "000000000013");
}

TEST_F(RezOvoduCommands, APresetIsKeptWithoutTouchingTheCommandInFlightAndSentWhenAsked) {
  const Dictionary sale{{"amount", "12.34"}, {"currencyCode", "156"}, {"transactionType", 89}};
  // The key request is in flight when setAmount is called; the call only stores the preset and
  // returns true.
  driver->getKsn();
  advance(0.0);
  advance(0.12);
  EXPECT_TRUE(driver->setAmount(sale));  // stored: the key request still times out
  // Over 2 s the key request goes out three times in all and ends in one no-response report, so
  // storing the preset did not disturb its timer.
  for (int i = 0; i < 20; ++i) advance(0.1);
  EXPECT_EQ(commands().size(), 3u);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond"});

  // The start command carries the preset.
  driver->startEmv(33, "151231235959");
  advance(0.0);
  advance(0.12);
  // With a preset, the start data carries 01 and the 15 amount bytes after the time, where it
  // carried 00 without one.
  EXPECT_EQ(hexText(commands().back().data),
            "10 00 0F 0C 1F 17 3B 3B 01 00 00 00 00 12 34 00 00 00 00 00 00 01 56 04");
  // The reader asks for the amount anyway: the preset answers.
  transport->addHistory(0xF1, true);
  reply(0x05, Bytes{});
  advance(0.12);
  EXPECT_EQ(commands().back().id, 0x04);
  EXPECT_EQ(hexText(commands().back().data), "00 00 00 00 12 34 00 00 00 00 00 00 01 56 04");
}

TEST_F(RezOvoduCommands, AnAmountAfterTheReadersRequestIsSentAtOnce) {
  // With this flag set, setAmount sends 0x04 at once and then clears the flag.
  scratch([](auto& t) { t.amountDataDict.set("kKey_AmountDataDict_isRequestSetAmountByDevice", true); });
  EXPECT_TRUE(driver->setAmount(Dictionary{{"amount", "1"}, {"currencyCode", "156"}, {"transactionType", 89}}));
  advance(0.0);
  advance(0.12);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].id, 0x04);
  EXPECT_FALSE(scratch([](auto& t) { return t.amountDataDict.contains("kKey_AmountDataDict_isRequestSetAmountByDevice"); }));
  // A non-numeric amount makes setAmount return false; the NotNumeric report arrives once time
  // moves on.
  EXPECT_FALSE(driver->setAmount(Dictionary{{"amount", "x"}, {"currencyCode", "156"}, {"transactionType", 89}}));
  settle();
  advance(0.03);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"47 GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric"});
}

}  // namespace
}  // namespace rezovodu0test
