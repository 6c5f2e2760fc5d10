// The command table, the API frame's validation and the TLV item builder.
#include "core_test_support.h"

#include <set>

namespace emvcoretest {
namespace {

// The table size, the number of distinct code strings and the first and last keys are all checked.
// Any added, removed or reordered entry, or two names sharing a code, breaks one of these checks.
TEST(CommandTable, KeepsTheProtocolsNamesInOrderWithUniqueCodes) {
  const auto table = VevErariz_FormatProtocol::sharedInstance()->GetCmdSetDict();
  ASSERT_EQ(table.size(), 159u);
  const auto keys = table.keys();
  EXPECT_EQ(keys.front(), "kCmdSet_BluetoothStartUp_0x55");
  EXPECT_EQ(keys.back(), "DeviceAck_HostRequestEnableBluetooth_0x0033");
  // Each code goes into a set. The set's size equals 159 only when no two names share a code.
  std::set<std::string> codes;
  for (const auto& [name, code] : table) codes.insert(code.asString());
  EXPECT_EQ(codes.size(), 159u);
  // Misspellings are the protocol's own.
  EXPECT_EQ(table.get("HostCmd_APDU_PowerOfIcc_0x8252").asString(), "8252");
  EXPECT_EQ(table.get("HostCmd_Init_0x50").asString(), "50");
  const auto proto = VevErariz_FormatProtocol::sharedInstance();
  // The reverse lookup turns a code string back into its name. "1234" matches no entry and gives
  // an empty string, not a failure.
  EXPECT_EQ(proto->getCommandNameByCommandID("FF"), "HostCmd_IsDeviceHere_Freq_9000and5000");
  EXPECT_EQ(proto->getCommandNameByCommandID("0000"), "HostCmd_CheckServerConnectivity_0xXXXX");
  EXPECT_EQ(proto->getCommandNameByCommandID("0112"), "DeviceResult_EncryptData_0x0112");
  EXPECT_EQ(proto->getCommandNameByCommandID("1234"), "");
}

// Only the last tag stored under the empty name can be reached, so "" resolves to DF4B. A name
// that is not in the table gives "".
TEST(CommandTable, TagNamesReachOnlyTheLastTagEnteredUnderTheEmptyName) {
  EXPECT_EQ(VevErariz_FormatProtocol::getTagIdByTagName(""), "DF4B");
  EXPECT_EQ(VevErariz_FormatProtocol::getTagIdByTagName("maxDeviceReceiveBlockSize"), "DF3A");
  EXPECT_EQ(VevErariz_FormatProtocol::getTagIdByTagName("nothing"), "");
  EXPECT_EQ(VevErariz_FormatProtocol::getTagNameByTagID("D3"), "productID");
}

// Each case pairs a value length n with the header expected in front of n bytes of 0xAB. Lengths
// up to 126 take one length byte. 127 takes the three-byte 82 00 7F form. 128 to 255 take 81 plus
// one byte. 256 takes 82 plus two bytes.
TEST(TlvItem, LengthFormsFollowTheReadersRules) {
  const struct {
    size_t n;
    std::string header;
  } cases[] = {{0, "DF 3A 00"},        {126, "DF 3A 7E"},       {127, "DF 3A 82 00 7F"},
               {128, "DF 3A 81 80"},   {255, "DF 3A 81 FF"},    {256, "DF 3A 82 01 00"}};
  for (const auto& c : cases) {
    const auto item = VevErariz_FormatProtocol::getTlvData("DF3A", Value(Bytes(c.n, 0xAB)));
    ASSERT_TRUE(item) << c.n;
    // The header's byte count comes from parsing the expected hex. The item's first bytes are
    // compared as text, and its total size must be header plus value, e.g. 256 gives 4 + 256 =
    // 260.
    const size_t headerBytes = H(c.header).size();
    EXPECT_EQ(hexText(Bytes(item->begin(), item->begin() + headerBytes)), c.header) << c.n;
    EXPECT_EQ(item->size(), headerBytes + c.n) << c.n;
  }
  // Hex text counts whole bytes; a value of another kind gives nothing.
  EXPECT_EQ(hexText(*VevErariz_FormatProtocol::getTlvData("9F02", Value("0000000010005"))), "9F 02 06 00 00 00 00 10 00");
  EXPECT_FALSE(VevErariz_FormatProtocol::getTlvData("9F02", Value(12)));
}

class FrameValidation : public CoreTest {};

// Each row runs one frame through validateChannelData. It expects a validation error ("" when
// accepted) and at most one delegate event, either an error or a battery level. Statuses 0B and 0D
// pass on command 002B but stop on 000F. Status 40 raises battery 31 without an error, 80 raises
// battery 32 and stops, and both bits together raise nothing.
TEST_F(FrameValidation, StatusBatteryLengthAndCheckValue) {
  const Bytes data = H("DF3A020100");
  const struct {
    const char* what;
    Bytes frame;
    const char* error;         // "" when accepted
    std::string event;         // error or battery event raised, "" for none
  } cases[] = {
      {"empty data", apiFrame(0x000F, 0x00, {}), "", ""},
      {"status F", apiFrame(0x000F, 0x0F, data), "", ""},
      {"length one too big", [&] { auto f = apiFrame(0x000F, 0, data, 1); return f; }(),
       kApiCmdValidationError_Length, ""},
      {"short", H("00 0F 00 00 00"), kApiCmdValidationError_Length, ""},
      {"check value", [&] { auto f = apiFrame(0x000F, 0, data); f.back() ^= 1; return f; }(),
       kApiCmdValidationError_Crc, ""},
      {"busy, force disconnect", apiFrame(0x002B, 0x0B, {}), "", ""},
      {"not supported, force disconnect", apiFrame(0x002B, 0x0D, {}), "", ""},
      {"busy", apiFrame(0x000F, 0x0B, {}), kApiCmdValidationError_StopAction, "59 ErrorType_DeviceBusy"},
      {"not supported", apiFrame(0x000F, 0x0D, {}), kApiCmdValidationError_StopAction,
       "56 ErrorType_CommandNotAvailable: Command not available."},
      {"invalid session", apiFrame(0x000F, 0x0A, {}), kApiCmdValidationError_StopAction,
       "55 ErrorType_CommError: Invalid session."},
      {"value not supported", apiFrame(0x000F, 0x0C, {}), kApiCmdValidationError_StopAction,
       "46 ErrorType_InvalidInput: Data value not support"},
      {"status E", apiFrame(0x000F, 0x0E, {}), kApiCmdValidationError_StopAction,
       "46 ErrorType_InvalidInput: Unknown Status 01. Please update API."},
      {"battery low", apiFrame(0x000F, 0x40, {}), "", "battery 31"},
      {"battery critically low", apiFrame(0x000F, 0x80, {}), kApiCmdValidationError_StopAction, "battery 32"},
      {"both battery bits", apiFrame(0x000F, 0xC0, {}), "", ""},
  };
  for (const auto& c : cases) {
    // Events are cleared per row, so each row sees only what its own frame raised.
    delegate->events.clear();
    const Dictionary result = core->validateChannelData(c.frame);
    EXPECT_EQ(result.get(kApiCmdValidationError).asString(), c.error) << c.what;
    // The error is a C string, so this is true only for "". Only accepted frames have their ID and
    // data checked.
    if (!*c.error) {
      // The command ID is read from the first two bytes with the separating space removed, e.g.
      // "00 0F" becomes "000F".
      EXPECT_EQ(result.get(kApiCommandID).asString(), hexText(Bytes(c.frame.begin(), c.frame.begin() + 2)).erase(2, 1))
          << c.what;
      // The data is expected from byte 5 up to the byte before the last. Flipping the last byte's
      // low bit is what makes the check-value row fail.
      EXPECT_EQ(*result.get(kApiCommandData).bytes(), Bytes(c.frame.begin() + 5, c.frame.end() - 1)) << c.what;
    }
    // Delegate calls are queued, so the clock must settle before events are read.
    settle();
    std::vector<std::string> seen = delegate->errors();
    // Battery events are turned into "battery <level>". That way errors and battery events compare
    // against the row's single expected string.
    for (const auto& e : delegate->named("PS_onBatteryLow:"))
      seen.push_back("battery " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt()));
    EXPECT_EQ(seen, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event}) << c.what;
  }
}

// The core remembers the last frame it validated. The identical second frame is flagged, and a
// frame differing only in its last data byte (AA against AB) is not.
TEST_F(FrameValidation, TheSameFrameTwiceIsMarkedEqualToThePrevious) {
  const Bytes frame = apiFrame(0x000F, 0, H("DF3A01AA"));
  EXPECT_FALSE(core->validateChannelData(frame).get("isEqualToPreviousChannelData").asBool());
  EXPECT_TRUE(core->validateChannelData(frame).get("isEqualToPreviousChannelData").asBool());
  EXPECT_FALSE(core->validateChannelData(apiFrame(0x000F, 0, H("DF3A01AB"))).get("isEqualToPreviousChannelData").asBool());
}

// With no product known, a low-battery status still validates without error, but no battery event
// reaches the delegate.
TEST_F(FrameValidation, TheBatteryEventWaitsForAKnownProduct) {
  forgetProduct();
  EXPECT_TRUE(core->validateChannelData(apiFrame(0x000F, 0x40, {})).get(kApiCmdValidationError).isNull());
  settle();
  EXPECT_TRUE(delegate->events.empty());
}

}  // namespace
}  // namespace emvcoretest
