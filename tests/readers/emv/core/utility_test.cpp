// Reply utilities, the wrapper readers and the GlobalEmvEnum conversions.
#include "core_test_support.h"

namespace emvcoretest {
namespace {

using C = VevErarizController;

TEST(ReplyUtilities, BatteryFromDeviceInformation) {
  // The battery voltage, the percentage derived from it and the version string all come from one
  // reply, and the test expects D5 to read "1.0". The second call keeps the same D9 but adds
  // DF8237 and gets "70" instead of "53", so DF8237 takes precedence over the voltage when both
  // are present.
  const auto info = C::Utility_getDeviceInfoDict(Dictionary{{"D9", "4400"}, {"DF40", "0101"}, {"D5", "312E30"}});
  EXPECT_EQ(info.get("batteryLevel").asString(), "3.744");
  EXPECT_EQ(info.get("batteryPercentage").asString(), "53");
  EXPECT_EQ(info.get("applicationVersion").asString(), "1.0");
  EXPECT_FALSE(info.get("isSupportedTrack1").asBool());
  EXPECT_EQ(C::Utility_getDeviceInfoDict(Dictionary{{"D9", "4400"}, {"DF8237", "3730"}}).get("batteryPercentage"),
            Value("70"));
  // The curve's edges: values at or below 3.40 read as 0, 4.2 reads as 100, and text that is not a
  // number ("volts") falls back to "0" instead of failing.
  const std::pair<const char*, const char*> curve[] = {
      {"3.397", "0"}, {"3.40", "0"}, {"3.45", "1"}, {"4.10", "99"}, {"4.2", "100"}, {"volts", "0"}};
  for (const auto& [v, pct] : curve) EXPECT_EQ(C::batteryVoltageToPercentage(v), pct) << v;
}

TEST(ReplyUtilities, EncryptionMethodBothWays) {
  // The twelve-digit form is decoded into six enumeration values, one per field.
  const auto d = C::getEncryptionMethodDict("001101000100");
  EXPECT_EQ(d, (Dictionary{{"kKey_EncryptionMethod_EncryptionAlgorithm", 13},
                           {"kKey_EncryptionMethod_EncryptionMode", 18},
                           {"kKey_EncryptionMethod_PaddingMethod", 6},
                           {"kKey_EncryptionMethod_KeyManagement", 19},
                           {"kKey_EncryptionMethod_TrackFormat", 26},
                           {"kKey_EncryptionMethod_TrackEncoding", 28}}));
  // Re-encoding the decoded dictionary gives the short form "3440", not the twelve-digit input, so
  // the test checks both directions rather than a round trip to the same string.
  EXPECT_EQ(C::getEncryptionMethodTlv(d), "3440");
}

TEST(ReplyUtilities, CurrencyGlyphs) {
  // Both an index past the table (39) and a negative index answer "NotFound" rather than throwing.
  EXPECT_EQ(C::getCurrencyCharacterHexString(39), "NotFound");
  EXPECT_EQ(C::getCurrencyCharacterHexString(-1), "NotFound");
  // Two different indices may share one glyph, so a glyph string does not identify a single index.
  EXPECT_EQ(C::getCurrencyCharacterHexString(35), C::getCurrencyCharacterHexString(38));
  EXPECT_EQ(C::getCurrencyCharacterHexString(6), "0000F81F0420042004220422081e0000");
}

TEST(ReplyUtilities, CapkRecords) {
  // Three TLVs: DF824A with 1 value byte (5 bytes), DF824B with 5 (9 bytes) and 9F22 with 1 (4
  // bytes), 18 bytes in all, which is the 0x12 length given to the FF8242 item.
  const std::string record = "DF824A0101" "DF824B05A000000003" "9F220199";
  const std::string item = "FF824212" + record;  // 18 bytes of record
  // A bare record that is not wrapped in FF8241 yields no entries.
  EXPECT_TRUE(C::CAPKUtility_getCAPKListArray("DF824A0101").empty());
  // The FF8241 length 0x16 is 22: the 4-byte FF8242 header plus its 18-byte record.
  const auto list = C::CAPKUtility_getCAPKListArray("FF8241" "16" + item);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->location, "01");
  EXPECT_EQ(list[0]->rid, "A000000003");
  EXPECT_EQ(list[0]->index, "99");
  EXPECT_EQ(C::CAPKUtility_findCAPKLocationString("DF824A0102"), "02");
  // The FF8240 length 0x0A covers DF24 (4 bytes) and 9F06 (6 bytes); the report is keyed by the
  // DF24 value, with the 9F06 value as its entry.
  EXPECT_EQ(C::EmvReportUtility_getEmvReportDict("FF82400A" "DF240101" "9F0603A00000"),
            (Dictionary{{"01", "A00000"}}));
}

TEST(ReplyUtilities, SmallTagValues) {
  EXPECT_EQ(C::getPrinterStatus_DF52("02"), 183);
  EXPECT_EQ(C::getPrinterStatus_DF52("7"), 185);
  // The reading is inverted: "00" gives true and "01" gives false.
  EXPECT_TRUE(C::getBoolTagValue_DF35_DE("00"));
  EXPECT_FALSE(C::getBoolTagValue_DF35_DE("01"));
  EXPECT_EQ(C::getStringTagValue_DF822D_EncryptionErrorStatus("09"), "09 - Encrypted Key Wrong KCV");
  // A status code with no text of its own still answers with its code and a generic "Unknown
  // error" suffix.
  EXPECT_EQ(C::getStringTagValue_DF822D_EncryptionErrorStatus("12"), "12 - Unknown error");
  EXPECT_TRUE(C::isLastTransactionCommand(Dictionary{{"DF8221", "01"}}));
}

TEST(WrapperReaders, AnswerEvenForMissingOrWrongValues) {
  // An empty dictionary and a dictionary that lacks the key answer differently, 0 versus 4. A key
  // that holds a string instead of a number also answers 4, so only a numeric entry is passed
  // through.
  EXPECT_EQ(C::getDictData_GlobalEmvEnum({}, kKey_Wrapper_EnumValue1), 0);
  EXPECT_EQ(C::getDictData_GlobalEmvEnum(Dictionary{{"x", 1}}, kKey_Wrapper_EnumValue1), 4);
  EXPECT_EQ(C::getDictData_GlobalEmvEnum(Dictionary{{kKey_Wrapper_EnumValue1, "36"}}, kKey_Wrapper_EnumValue1), 4);
  EXPECT_EQ(C::getDictData_GlobalEmvEnum(Dictionary{{kKey_Wrapper_EnumValue1, 36}}, kKey_Wrapper_EnumValue1), 36);
  const Dictionary w{{kKey_Wrapper_CallbackName, "PS_onError:"}, {kKey_Wrapper_StringData1, "text"}};
  // The callback name is not returned as string data, even though it is present in the wrapper.
  EXPECT_EQ(C::getDictData_StringData(w, kKey_Wrapper_CallbackName), "");
  EXPECT_EQ(C::getDictData_StringData(w, kKey_Wrapper_StringData1), "text");
  EXPECT_FALSE(C::getDictData_BoolValue(w));
  // This reader answers 0 here even though the named key holds 3, so EnumValue1 is not treated as
  // integer data.
  EXPECT_EQ(C::getDictData_IntValue(Dictionary{{kKey_Wrapper_EnumValue1, 3}}, kKey_Wrapper_EnumValue1), 0);
  EXPECT_EQ(C::getDictData_DictData(w), Dictionary{});
  EXPECT_TRUE(C::getDictData_ArrayData(w).empty());
}

TEST(GlobalEmvEnum, ConvertsToPerApiNumbers) {
  std::vector<std::string> lines;
  // The sink collects every logged message so the test can check which conversions logged a
  // mapping error.
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // Some values (31, 46, 196) map to 0 without logging, so 0 by itself does not mean a failed
  // mapping. Only 52, 198, 4 and 208 are expected to log.
  const std::pair<int, int> cases[] = {{0, 0},    {3, 3},     {31, 0},    {46, 0},    {51, 5},  {53, 6},
                                       {71, 24},  {88, 16},   {180, 7},   {207, 1},   {196, 0}, {200, 1},
                                       {202, 2},  {197, 3},   {52, 0},    {198, 0},   {4, 0},   {208, 0}};
  for (const auto& [global, perApi] : cases)
    EXPECT_EQ(C::convertGlobalEmvEnumToVevErarizEnum(Dictionary{{kKey_Wrapper_EnumValue1, global}}, kKey_Wrapper_EnumValue1),
              perApi)
        << global;
  // The currency character offset: 35 becomes 169, that is 134 + 35. An index past the table (39)
  // gives 0 and logs the C11-2 line.
  EXPECT_EQ(C::convertVevErarizEnumToGlobalEnum_CurrencyCharacter(35), 169);
  EXPECT_EQ(C::convertVevErarizEnumToGlobalEnum_CurrencyCharacter(39), 0);
  // The sink is removed before the comparison, so nothing logged afterwards is added to the lines.
  platform::log::setSink(nullptr);
  // The lines are expected in the same order as the failing cases were converted.
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR - API Enum Mapping Error C11 (52)",
                                             "ERROR - API Enum Mapping Error C11 (198)",
                                             "ERROR - API Enum Mapping Error C11 (4)",
                                             "ERROR - API Enum Mapping Error C11 (208)",
                                             "ERROR - API Enum Mapping Error C11-2 (39)"}));
}

}  // namespace
}  // namespace emvcoretest
