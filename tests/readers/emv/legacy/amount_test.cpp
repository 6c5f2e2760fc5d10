// The amount operation: its block, its presets and its input errors, which
// arrive 0.03 s late with the type and message current then.
#include "legacy_test_support.h"

namespace legacytest {
namespace {

using Amount = DriverTest;

// The glyph bytes that the format 1 block appends after "02 01" for character 134.
const std::string kGlyphA = "00 00 E0 3F 10 02 08 02 04 02 04 02 FC 3F 00 00";
// The amount block for 12.34 in currency 156 with no cashback, as built for type 89.
const std::string kBlock = "00 00 00 00 12 34 00 00 00 00 00 00 01 56 04";
// Shared by the three-decimal row and the comma row: a thousands separator is rejected with the
// same decimal-places message.
const std::string kDecimals = "InvalidDataFormat: Invalid decimal places. Maximum decimal places of currency code 156 is 2.";

TEST_F(Amount, BlocksPresetsAndRefusals) {
  struct Row {
    const char* what;
    std::function<void(DriverTest&)> arrange;
    std::optional<std::string> amount, cashback;
    std::string code;
    int type;
    Array characters;
    bool sent;
    std::string id, data;  // of the command sent
    std::string error;      // "" when none
    int state;              // after the call and the error's delay
  };
  // Leaves the scratch as SetUp made it, so the reader has not asked for an amount and the amount
  // is stored as presets, sent under command 7C.
  const auto none = [](DriverTest&) {};
  // Makes the scratch look as if the reader itself had requested the amount in the given command
  // format. The amount then goes out directly under command 04, and format 1 adds the glyph bytes.
  const auto readerAsked = [](int version) {
    return [version](DriverTest& t) {
      t.scratch([version](auto& s) {
        s.currReceivedCmdName = "kCmdSet_SetAmount_0x05";
        s.isRequestSetAmountByDevice = true;
        s.setAmountCommandFormatVersion = version;
      });
    };
  };
  const std::string v = "GlobalEmvEnum_ErrorType_InvalidInput_";
  // Type 90 refuses an amount of 1 but accepts "0" and ignores the non-numeric cashback "abc".
  // Type 89 refuses any cashback, and type 91 refuses a cashback of zero. The state is 2 after a
  // send and usually 1 after an error, but the empty-amount row and the zero-cashback row leave it
  // at 2.
  const Row rows[] = {
      {"the reader has not asked", none, "12.34", std::nullopt, "156", 89, {134}, true, "7C", "10", "", 2},
      {"the reader asked, format 0", readerAsked(0), "12.34", std::nullopt, "156", 89, {134}, true, "04", kBlock, "", 2},
      {"the reader asked, format 1", readerAsked(1), "12.34", std::nullopt, "156", 89, {134}, true, "04",
       kBlock + " 02 01 " + kGlyphA, "", 2},
      {"three decimals for a two-decimal currency", none, "12.345", std::nullopt, "156", 89, {134}, false, "", "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_" + kDecimals, 1},
      {"a thousands comma", none, "1,000.50", std::nullopt, "156", 89, {134}, false, "", "",
       "49 GlobalEmvEnum_ErrorType_InvalidInput_" + kDecimals, 1},
      {"cashback on a goods sale", none, "12.34", "1.00", "156", 89, {134}, false, "", "",
       "51 " + v + "NotAcceptCashbackForThisTransactionType", 1},
      {"an amount on type 90", none, "1", std::nullopt, "156", 90, {134}, false, "", "",
       "50 " + v + "NoAcceptAmountForThisTransactionType", 1},
      {"type 90 with nothing", none, "0", "abc", "156", 90, {134}, true, "7C", "10", "", 2},
      {"an unknown currency", none, "12.34", std::nullopt, "999", 89, {134}, false, "", "",
       "46 GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '999'.", 1},
      {"a short currency code", none, "12.34", std::nullopt, "56", 89, {134}, false, "", "",
       "49 " + v + "InvalidDataFormat: [currencyCode length] < 3", 1},
      {"an empty amount", none, "", std::nullopt, "156", 89, {134}, false, "", "",
       "48 " + v + "InputValueOutOfRange: Amount must be larger than zero.", 2},
      {"four characters", none, "12.34", std::nullopt, "156", 89, {134, 135, 136, 137}, false, "", "",
       "48 " + v + "InputValueOutOfRange: [currencyCharacters count] should between 1 and 3.", 1},
      {"cashback of zero on type 91", none, "12.34", "0", "156", 91, {134}, false, "", "",
       "48 " + v + "InputValueOutOfRange: Cashback must be larger than zero.", 2},
      {"not numeric", none, "12a", std::nullopt, "156", 89, {134}, false, "", "", "47 " + v + "NotNumeric", 1},
      {"amount and cashback", readerAsked(0), "12.34", "1.5", "156", 91, {134}, true, "04",
       "00 00 00 00 12 34 00 00 00 00 01 50 01 56 02", "", 2},
  };
  // Each row starts from a new driver that is set to waiting for a response before the row's own
  // arrangement runs.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    driver->updateControllerState(ZiriZav0Controller::kWaitingForResponse);
    row.arrange(*this);
    EXPECT_EQ(driver->setAmount(row.amount, row.cashback, row.code, row.type, row.characters), row.sent);
    settle();
    // 0.2 s is well past the 0.03 s by which an input error is delayed, so any error has been
    // delivered before the checks.
    advance(0.2);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), row.sent ? 1u : 0u);
    if (row.sent) {
      char id[3];
      // Formats the command id as two uppercase hex digits to match the rows' "7C" and "04".
      std::snprintf(id, sizeof id, "%02X", sent[0].id);
      EXPECT_EQ(id, row.id);
      EXPECT_EQ(hexText(sent[0].data), row.data);
      EXPECT_TRUE(delegate->events.empty());
    } else {
      // A refusal sends nothing and delivers exactly one error text.
      EXPECT_EQ(delegate->texts(), std::vector<std::string>{row.error});
    }
    EXPECT_EQ(driver->getZiriZav0ControllerState(), row.state);
  }
}

// When the reader has not asked, the block is kept both with and without the currency-character
// glyphs, for either command format the reader may ask in later.
TEST_F(Amount, AnUnrequestedAmountIsKeptAsPresetsForTheReader) {
  ASSERT_TRUE(driver->setAmount("12.34", std::nullopt, "156", 89, Array{134}));
  EXPECT_EQ(hexText(scratch([](auto& t) { return t.presetAmountCmdData; })), kBlock);
  EXPECT_EQ(hexText(scratch([](auto& t) { return t.presetAmountCmdDataWithCurrencyCharacters; })),
            kBlock + " 02 01 " + kGlyphA);
  // The record keeps the amount as twelve digits ("12.34" becomes "000000001234"), the transaction
  // type byte and the count of currency characters.
  const Dictionary record = scratch([](auto& t) { return t.tempAmountDataDict; });
  EXPECT_EQ(record.get("amount").asString(), "000000001234");
  EXPECT_EQ(record.get("transactionType").asString(), "04");
  EXPECT_EQ(record.get("numberOfCurrencyCharacter").asString(), "1");
}

TEST_F(Amount, TwoErrorsWithinTheDelayDeliverOnlyTheSecond) {
  // "1.2.3" fails at t = 0. The next call fails at t = 0.02 (cashback on type 89), before the
  // first error's 0.03 s delay has run out.
  driver->setAmount("1.2.3", std::nullopt, "156", 89, Array{134});
  advance(0.02);
  driver->setAmount("12", "5", "156", 89, Array{134});
  // At 0.029 s after the second call nothing has arrived, so the delay restarted with the second
  // error.
  advance(0.029);
  EXPECT_TRUE(delegate->events.empty());
  // Exactly 0.03 s after the second call, only its error arrives; the first error is never
  // delivered.
  advance(0.001);
  EXPECT_EQ(delegate->texts(),
            std::vector<std::string>{"51 GlobalEmvEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType"});
  // A full second later there is still one event, so the replaced error does not show up late.
  advance(1.0);
  EXPECT_EQ(delegate->events.size(), 1u);
}

}  // namespace
}  // namespace legacytest
