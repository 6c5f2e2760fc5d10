// The sale commands by the frames they hand to the transport: card check, start
// EMV and the answers to the reader's requests, amounts, and device queries.
#include "core_test_support.h"

#include "platform/foundation/decimal.h"

namespace emvcoretest {
namespace {

class SaleCommands : public CoreTest {
 public:
  // The data of the last command handed out, or "" when none was.
  std::string lastData() {
    // Reads the data item of the last command as spaced hex. A command without a data item, such
    // as the forced disconnection, also gives an empty string.
    const auto sent = transport->commands();
    if (sent.empty()) return "";
    const Bytes* data = sent.back().command.get(kApiCommandData).bytes();
    return data ? hexText(*data) : "";
  }
  // Rebuilds the whole API frame of the last command with the core's own framing, so the code and
  // the length are checked as well as the data. With nothing given, the check card frame is 81 00,
  // then 00 00 0E for its fourteen data bytes, then the data and one closing byte.
  std::string lastFrame() {
    const auto sent = transport->commands();
    return sent.empty() ? "" : hexText(transport->getChannelData_C11(sent.back().command));
  }
  std::string lastCode() {
    const auto sent = transport->commands();
    return sent.empty() ? "" : sent.back().code();
  }
  // Sets the size of the offered application list, which selectApplication checks its index
  // against. With 2 offered, index 1 is sent and index 2 is refused as out of range.
  void offerApplications(int n) {
    core->cmdTempData()->with([&](auto& f) { f.numOfApplicationList = n; });
  }
  // A request in currency 156, with transaction type 0 unless another is given. In the rows below,
  // type 1 takes no amount and type 2 takes a cashback.
  static Dictionary sale(const char* amount, int type = 0) {
    return Dictionary{{"amount", amount}, {"currencyCode", "156"}, {"transactionType", type}};
  }
};

// 16 glyph bytes of the symbol 35.
std::string glyph35() { return hexText(H(VevErarizController::getCurrencyCharacterHexString(35))); }

// Drives one core call per row and compares the command code and the data handed to the transport,
// with no error raised. Worked values: the amount 12.5 in currency 156 becomes the twelve digits
// 000000001250, sent as the six BCD bytes 00 00 00 00 12 50 under 9F 02. The terminal time
// 151231235959 becomes one byte per two decimal digits, 0F 0C 1F 17 3B 3B under DF 04.
TEST_F(SaleCommands, EachCommandSendsItsCodeAndItems) {
  struct Row {
    const char* what;
    std::function<void(SaleCommands&)> act;
    std::string code;
    std::string data;  // the command's data, or (with frame) the whole API frame
    bool frame = false;
  };
  // Check card mode 7 and no mode both give DF 0E 01 03, while mode 2 gives 04. Time-outs go as
  // four BCD digits: 240 as 02 40 and 30 as 00 30. When no check-card time-out is given, DF 60
  // carries 01 20. Transaction type 0 and the unknown 9 both give 9C 01 04, type 2 gives 02 and
  // type 1 gives 08.
  const Row rows[] = {
      {"check card with nothing given", [](SaleCommands& t) { t.core->checkCard({}); }, "8100",
       "81 00 00 00 0E DF 39 02 03 E8 DF 0E 01 03 DF 60 02 01 20 ED", true},
      {"check card mode 2", [](SaleCommands& t) { t.core->checkCard(Dictionary{{"checkCardMode", 2}}); }, "8100",
       "DF 39 02 03 E8 DF 0E 01 04 DF 60 02 01 20"},
      {"check card mode 7", [](SaleCommands& t) { t.core->checkCard(Dictionary{{"checkCardMode", 7}}); }, "8100",
       "DF 39 02 03 E8 DF 0E 01 03 DF 60 02 01 20"},
      {"check card with an amount written with a comma",
       [](SaleCommands& t) { t.core->checkCard(Dictionary{{"checkCardTimeout", 240}, {"amount", "1,50"}}); }, "8100",
       "DF 39 02 03 E8 DF 0E 01 03 DF 60 02 02 40 9F 02 06 00 00 00 00 01 50"},
      {"start EMV with option, type and terminal time",
       [](SaleCommands& t) {
         // DF 20 for the option and DF 04 for the time come before 9C. The type item 9C is present
         // in every start EMV row, even when no type is given.
         t.core->startEmvWithData(
             Dictionary{{"emvOption", 1}, {"transactionType", 0}, {"terminalTime", "151231235959"}});
       },
       "8200", "DF 39 02 03 E8 DF 20 01 01 DF 04 06 0F 0C 1F 17 3B 3B 9C 01 04"},
      {"start EMV with an unknown type and the time-outs",
       [](SaleCommands& t) {
         // checkCardTimeout goes under DF 60, as in the check card rows, so DF 67 carries the
         // online time-out.
         t.core->startEmv(Dictionary{{"transactionType", 9}, {"onlineProcessTimeout", 30}, {"checkCardTimeout", 30}});
       },
       "8200", "DF 39 02 03 E8 9C 01 04 DF 60 02 00 30 DF 67 02 00 30"},
      {"start EMV with a repeated tag in a tag list",
       [](SaleCommands& t) {
         // The list with 5A twice goes out with 5A once.
         t.core->startEmv(Dictionary{{"encOnlineMessageTags", platform::Array{"5A", "5A"}}});
       },
       "8200", "DF 39 02 03 E8 9C 01 04 DF DF 02 01 5A"},
      {"amount of a sale on a ZiriZav", [](SaleCommands& t) { EXPECT_TRUE(t.core->setAmount(sale("12.5"))); }, "8206",
       "82 06 00 00 1E 9F 02 06 00 00 00 00 12 50 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 5F 36 01 02 9C 01 04 C6",
       true},
      {"amount with the yuan sign",
       [](SaleCommands& t) {
         // Each known symbol adds its 16 glyph bytes under DF 32 10, between the minor-unit item
         // 5F 36 and the type item.
         Dictionary in = sale("12.5");
         in.set("currencyCharacters", platform::Array{35});
         EXPECT_TRUE(t.core->setAmount(in));
       },
       "8206",
       "9F 02 06 00 00 00 00 12 50 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 5F 36 01 02 DF 32 10 " + glyph35() +
           " 9C 01 04"},
      {"amount with cashback",
       [](SaleCommands& t) {
         // Type 2 takes a cashback. The 5 goes under 9F 03 as 00 00 00 00 05 00 where a plain sale
         // sends zeros, and the type item becomes 9C 01 02.
         Dictionary in = sale("10", 2);
         in.set("cashbackAmount", "5");
         EXPECT_TRUE(t.core->setAmount(in));
       },
       "8206",
       "9F 02 06 00 00 00 00 10 00 9F 03 06 00 00 00 00 05 00 5F 2A 02 01 56 5F 36 01 02 9C 01 02"},
      {"amount of a type that takes none", [](SaleCommands& t) { EXPECT_TRUE(t.core->setAmount(sale("0", 1))); },
       "8206",
       "9F 02 06 00 00 00 00 00 00 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 5F 36 01 02 9C 01 08"},
      {"amount in a currency of three places",
       [](SaleCommands& t) {
         // Currency 048 has three minor digits, so 12.345 is padded to 000000012345 and 5F 36
         // carries 03. With no transactionType, the type item is 9C 01 04, as for type 0.
         EXPECT_TRUE(t.core->setAmount(Dictionary{{"amount", "12.345"}, {"currencyCode", "048"}}));
       },
       "8206",
       "9F 02 06 00 00 00 01 23 45 9F 03 06 00 00 00 00 00 00 5F 2A 02 00 48 5F 36 01 03 9C 01 04"},
      {"cancel of the amount", [](SaleCommands& t) { t.core->cancelSetAmount(); }, "8010", "DF 59 02 82 06"},
      {"keypad amount",
       [](SaleCommands& t) {
         // The keypad amount sends only the currency items and the glyphs, with no amount and no
         // type.
         t.core->enableInputAmount(
             Dictionary{{"amountInputType", 2}, {"currencyCode", "156"}, {"currencyCharacters", platform::Array{35}}});
       },
       "8202", "5F 2A 02 01 56 5F 36 01 02 DF 32 10 " + glyph35()},
      {"terminal time", [](SaleCommands& t) { t.core->sendTerminalTime("151231235959"); }, "8114",
       "DF 04 06 0F 0C 1F 17 3B 3B"},
      {"application choice",
       [](SaleCommands& t) {
         t.offerApplications(2);
         t.core->selectApplication(1);
       },
       "820C", "DF 24 01 01"},
      {"PIN entered on the phone", [](SaleCommands& t) { t.core->sendPinEntryResult("1234"); }, "8214",
       "DF 28 04 01 02 03 04"},
      {"PIN bypassed", [](SaleCommands& t) { t.core->bypassPinEntry(); }, "8214", "DF 28 00"},
      {"PIN on the reader after a swipe", [](SaleCommands& t) { t.core->startPinEntry(); }, "8104", "DF 61 02 01 20"},
      {"cancel of a PIN requested during EMV", [](SaleCommands& t) { t.core->cancelPinEntry(); }, "8010",
       "DF 59 02 82 14"},
      {"cancel of a PIN entry started after a swipe",
       [](SaleCommands& t) {
         // The PIN entry is settled and the core is put back to Idle before the cancel. The cancel
         // then carries 81 04, the swipe PIN command, under DF 59, instead of the 82 14 it carries
         // during EMV. Every cancel row sends 8010 with the code of the command it ends.
         t.core->startPinEntry();
         t.settle();
         t.core->updateControllerState(VevErarizController::kIdle);
         t.core->cancelPinEntry();
       },
       "8010", "DF 59 02 81 04"},
      {"online answer", [](SaleCommands& t) { t.core->sendOnlineProcessResult("8A023030"); }, "8218",
       "DF 3B 04 8A 02 30 30"},
      {"final confirmation", [](SaleCommands& t) { t.core->sendFinalConfirmResult(true); }, "822A", "DE 01 00"},
      {"identity refused", [](SaleCommands& t) { t.core->sendVerifyIDResult(false); }, "822C", "DE 01 01"},
      {"cancel of the card check", [](SaleCommands& t) { t.core->cancelCheckCard(); }, "8010", "DF 59 02 81 00"},
      {"device information", [](SaleCommands& t) { t.core->getDeviceInfo(); }, "8000",
       "DF 0A 2A D3 D4 D6 D7 D8 D9 DA DB DF 05 DF 06 DF 07 DF 08 DF 12 DF 31 DF 5E DF 5D DF 3F DF 40 DF 0F DF 10 "
       "DF 11 DF 25 DF 82 39 DF 82 37"},
      {"key serial numbers", [](SaleCommands& t) { t.core->getKsn(); }, "8238",
       "DF 0A 0B DF 05 DF 06 DF 07 DF 08 DF 31 D8"},
      {"card number with nothing given", [](SaleCommands& t) { t.core->getEmvCardNumber({}); }, "822E", ""},
      {"card balance",
       [](SaleCommands& t) {
         // autoSelectApplication true goes out as DF 23 01 01.
         t.core->getEmvCardBalance(Dictionary{{"checkCardTimeout", 30}, {"autoSelectApplication", true}});
       },
       "8274", "DF 23 01 01 DF 60 02 00 30"},
      {"phone number", [](SaleCommands& t) { t.core->startGetPhoneNumber(); }, "823A", "DF 66 02 01 20"},
      {"forced disconnection while a command is in flight",
       [](SaleCommands& t) {
         // The check card is settled first, so the disconnect finds a command under way. The
         // disconnect, 802A, carries no data.
         t.core->checkCard({});
         t.settle();
         t.core->forceDisconnectBT();
       },
       "802A", ""},
  };
  // Each row gets a new fixture through TearDown and SetUp, so the last command and the error list
  // belong to that row alone.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.act(*this);
    settle();
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{});
    EXPECT_EQ(lastCode(), row.code);
    // Under DF 0A the length counts tag bytes. For device information, 2A is 42: eight one-byte
    // tags, fourteen two-byte tags and two three-byte tags. For the key serial numbers, 0B is 11.
    EXPECT_EQ(row.frame ? lastFrame() : lastData(), row.data);
  }
}

// Each refused call must raise exactly its own error and hand no command to the transport. Each
// error is its number and name, and for most of them a detail after a colon.
TEST_F(SaleCommands, AFailedCheckReportsItsErrorAndSendsNothing) {
  struct Row {
    const char* what;
    std::function<void(SaleCommands&)> act;
    std::string error;
  };
  const std::string range = "48 VevErarizErrorType_InvalidInput_InputValueOutOfRange: ";
  const std::string format = "49 VevErarizErrorType_InvalidInput_InvalidDataFormat: ";
  // Turns a request into a row action that also expects setAmount to return false.
  const auto refusedAmount = [](Dictionary in) {
    return [in](SaleCommands& t) { EXPECT_FALSE(t.core->setAmount(in)); };
  };
  // Cashback on a type 0 sale is refused here, though type 2 accepts it.
  Dictionary withCashback = sale("1");
  withCashback.set("cashbackAmount", "1");
  Dictionary fourSymbols = sale("1");
  fourSymbols.set("currencyCharacters", platform::Array{1, 2, 3, 4});
  const Row rows[] = {
      {"three decimal places in yuan", refusedAmount(sale("12.345")),
       format + "Invalid decimal places. Maximum decimal places of currency code 156 is 2."},
      {"an amount of more than twelve digits in cents", refusedAmount(sale("999999999999")), range + "Invalid amount."},
      {"two points", refusedAmount(sale("1.000.00")), format + "Only accept one '.' or ','."},
      {"a letter", refusedAmount(sale("12a")), "47 VevErarizErrorType_InvalidInput_NotNumeric"},
      {"zero for a sale", refusedAmount(sale("0")), range + "Amount must be larger than zero."},
      {"an amount for a type that takes none", refusedAmount(sale("1", 1)),
       "50 VevErarizErrorType_InvalidInput_NoAcceptAmountForThisTransactionType"},
      {"cashback for a sale", refusedAmount(withCashback),
       "51 VevErarizErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType"},
      {"a currency without a known minor unit", refusedAmount(Dictionary{{"amount", "1"}, {"currencyCode", "999"}}),
       "46 VevErarizErrorType_InvalidInput: Do not support currency code: '999'."},
      {"a currency code of two digits", refusedAmount(Dictionary{{"amount", "1"}, {"currencyCode", "12"}}),
       format + "[currencyCode length] < 3"},
      {"no currency code", refusedAmount(Dictionary{{"amount", "1"}}), format + "[currencyCode length] < 3"},
      {"four currency symbols", refusedAmount(fourSymbols),
       range + "[currencyCharacters count] should between 1 and 3."},
      {"an application that was not offered",
       [](SaleCommands& t) {
         t.offerApplications(2);
         t.core->selectApplication(2);
       },
       "48 VevErarizErrorType_InvalidInput_InputValueOutOfRange 06"},
      {"a PIN of three digits", [](SaleCommands& t) { t.core->sendPinEntryResult("123"); },
       "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange"},
      {"a PIN with a letter", [](SaleCommands& t) { t.core->sendPinEntryResult("12a4"); },
       "47 GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric"},
      {"a terminal time of eleven digits",
       [](SaleCommands& t) { t.core->startEmv(Dictionary{{"terminalTime", "15123123595"}}); },
       "49 VevErarizErrorType_InvalidInput_InvalidDataFormat"},
      {"a terminal time answer that is no time", [](SaleCommands& t) { t.core->sendTerminalTime("1512312359xx"); },
       "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time."},
      {"an online answer of odd length", [](SaleCommands& t) { t.core->sendOnlineProcessResult("8A02303"); },
       "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format."},
      {"a check-card amount of too many places",
       [](SaleCommands& t) { t.core->checkCard(Dictionary{{"amount", "1.505"}}); },
       format + "Invalid decimal places. Maximum decimal places of currency code 156 is 2."},
      {"a log read on old firmware",
       [](SaleCommands& t) {
         // Once the product is the old-firmware one with a block size of 100, the log read is
         // refused before anything is sent.
         t.setProduct(kProductID_OldFW_ZiriZav, 100);
         t.core->getEmvTransactionLog({});
       },
       "56 GlobalEmvEnum_ErrorType_CommandNotAvailable: Firmware do not support this function."},
      {"a terminal time answer on old firmware",
       [](SaleCommands& t) {
         t.setProduct(kProductID_OldFW_ZiriZav, 100);
         t.core->sendTerminalTime("151231235959");
       },
       "56 ErrorType_CommandNotAvailable: ZiriZav do not support this command."},
      {"a PIN entry on the audio legacy driver",
       [](SaleCommands& t) {
         t.setProduct(kProductID_OldFW_RezOvodu, 100);
         t.core->startPinEntry();
       },
       "56 ErrorType_CommandNotAvailable: Command not available."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.act(*this);
    settle();
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{row.error});
    EXPECT_TRUE(transport->commands().empty());
  }
}

// An amount set while the product is unknown returns true but is held instead of sent. Once the
// product is known, startEmv appends the held amount items after its own items, so 9C 01 04
// appears twice. The held amount dictionary is emptied afterward.
TEST_F(SaleCommands, AnAmountGivenBeforeTheProductIsKnownTravelsWithStartEmv) {
  forgetProduct();
  EXPECT_TRUE(core->setAmount(sale("12.5")));
  settle();
  EXPECT_TRUE(transport->sent().empty());
  setProduct("0D000001", 100);
  core->startEmv(Dictionary{{"emvOption", 1}});
  settle();
  EXPECT_EQ(lastData(),
            "DF 39 02 03 E8 DF 20 01 01 9C 01 04 9F 02 06 00 00 00 00 12 50 9F 03 06 00 00 00 00 00 00 5F 2A 02 01 56 "
            "5F 36 01 02 9C 01 04");
  EXPECT_TRUE(core->cmdTempData()->snapshot().amountDataDict.empty());
}

// On product 0100000A, setAmount stores the amount and sends nothing. After
// isRequestSetAmountByDevice is set, the next amount, 7, goes out as 8206 with 00 00 00 00 07 00.
TEST_F(SaleCommands, AReaderThatIsNoZiriZavGetsTheAmountWhenItAsks) {
  setProduct("0100000A", 100);
  EXPECT_TRUE(core->setAmount(sale("12.5")));
  settle();
  EXPECT_TRUE(transport->commands().empty());
  core->cmdTempData()->with([](auto& f) { f.amountDataDict.set(kKey_AmountDataDict_isRequestSetAmountByDevice, true); });
  EXPECT_TRUE(core->setAmount(sale("7")));
  settle();
  EXPECT_EQ(lastCode(), "8206");
  EXPECT_NE(lastData().find("9F 02 06 00 00 00 00 07 00"), std::string::npos);
}

// Symbol 39 has no glyph. The error is reported, yet setAmount still returns true and the amount
// is sent without any DF 32 item.
TEST_F(SaleCommands, AnUnknownSymbolIsReportedAndTheAmountGoesWithoutGlyphs) {
  Dictionary in = sale("12.5");
  in.set("currencyCharacters", platform::Array{39});
  EXPECT_TRUE(core->setAmount(in));
  settle();
  EXPECT_EQ(delegate->errors(), std::vector<std::string>{"46 VevErarizErrorType_InvalidInput: Invalid CurrencyCharacter."});
  EXPECT_EQ(lastCode(), "8206");
  EXPECT_EQ(lastData().find("DF 32"), std::string::npos);
}

// With the product unknown, checkCard sends only the Init exchange and holds itself back. Once the
// product is set and the core is Idle, continuePreviousCommandAfterInit sends the held check card
// with its mode 2 item, DF 0E 01 04.
TEST_F(SaleCommands, ACardCheckHeldForInitIsSentAfterIt) {
  forgetProduct();
  core->checkCard(Dictionary{{"checkCardMode", 2}});
  settle();
  ASSERT_EQ(transport->commands().size(), 1u);
  EXPECT_EQ(transport->commands()[0].kind, "btv4Init");
  setProduct("0D000001", 256);
  core->updateControllerState(VevErarizController::kIdle);
  core->continuePreviousCommandAfterInit("Received 0x5001");
  settle();
  EXPECT_EQ(lastCode(), "8100");
  EXPECT_EQ(lastData(), "DF 39 02 03 E8 DF 0E 01 04 DF 60 02 01 20");
}

// Pads to twelve digits in the currency's minor unit. 12.5 in 156 gives 1250, 12.345 in 048 gives
// 12345, and 7 in 392 stays 7 with no minor digits. 0.1 in 999, which setAmount refuses, is taken
// with two places. Twelve nines become fourteen digits, so the result is not cut to twelve.
TEST(SaleAmounts, PaddedAmountsAreExactInTheCurrencysMinorUnit) {
  struct Row {
    const char* amount;
    int32_t currency;
    const char* digits;
  };
  const Row rows[] = {{"12.5", 156, "000000001250"},
                      {"12.345", 48, "000000012345"},
                      {"7", 392, "000000000007"},
                      {"0.1", 999, "000000000010"},
                      {"999999999999", 156, "99999999999900"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.amount);
    EXPECT_EQ(VevErarizController::appendLeadingZeroForSetAmount(*platform::Decimal::parse(row.amount), row.currency),
              row.digits);
  }
}

}  // namespace
}  // namespace emvcoretest
