/*
 * Checks the transport toolbox's static helpers against literal results: hex and ASCII conversion,
 * string search, padding, TLV decoding and encoding, the mapping-byte command format and the
 * fixed-key cipher. Each test calls the helpers directly, so the expected values also record edge
 * behaviour such as empty input, odd hex lengths and TLV lengths too large to encode. The cipher
 * test changes the process-wide transport settings and restores the defaults before it ends, so
 * later tests see the default key again.
 */
#include <gtest/gtest.h>

#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/des.h"
#include "readers/emv/transport/transport_settings.h"
#include "readers/emv/transport/transport_toolbox.h"
#include "support/test_bytes.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using TB = GA_TransportToolbox;

TEST(HexConversions, Examples) {
  // An odd-length hex string is padded on the left: "ABC" becomes 0A BC, not AB C0.
  EXPECT_EQ(TB::hexStringToBytes("ABC"), H("0A BC"));
  EXPECT_EQ(TB::hexStringToBytes("0a1B"), H("0A 1B"));
  EXPECT_TRUE(TB::hexStringToBytes("").empty());
  EXPECT_EQ(TB::hexStringToUnsignedChar("7F01"), 0x7F);
  // 0x1F4 = 500. Invalid digits give 0 instead of an error, so a result of 0 alone does not show
  // whether the input was valid.
  EXPECT_EQ(TB::hexStringToInt("1F4"), 500u);
  EXPECT_EQ(TB::hexStringToInt("FFFF"), 65535u);
  EXPECT_EQ(TB::hexStringToInt("zz"), 0u);
  EXPECT_EQ(TB::nsDataToHexString(H("00 ab 7f")), "00AB7F");
  EXPECT_EQ(TB::nsDataToHexString({}), "");
  // A length of 0 gives an empty string even though the buffer holds two bytes.
  EXPECT_EQ(TB::convertUnsignedCharArrayToString(H("01 02").data(), 0), "");
  EXPECT_EQ(TB::asciiStringToHexString("A1"), "4131");
  // The trailing odd digit is dropped, so only 41 42 are read, giving "AB".
  EXPECT_EQ(TB::hexStringToAscii("41424"), "AB");
  EXPECT_EQ(TB::convertIntTo2ByteString(300), "012C");
  // Only the low 16 bits are kept: 70000 = 0x11170, so the result is "1170".
  EXPECT_EQ(TB::convertIntTo2ByteString(70000), "1170");
  EXPECT_EQ(TB::convertIntTo2ByteData(300), H("01 2C"));
  // Each decimal digit becomes one byte: "2015" gives 02 00 01 05.
  EXPECT_EQ(TB::convertIntToByteString_OneDigitToOneByte("2015"), "02000105");
  // The last chunk holds whatever is left over, here the single byte "05".
  EXPECT_EQ(TB::splitHexStringIntoXbyteArray("0102030405", 2), (std::vector<std::string>{"0102", "0304", "05"}));
  EXPECT_TRUE(TB::splitHexStringIntoXbyteArray("", 2).empty());
  EXPECT_EQ(TB::indexOf("CD", "ABCD"), 2);
  EXPECT_EQ(TB::indexOf("X", "ABCD"), -1);
  EXPECT_TRUE(TB::isContainString("ABCD", "BC"));
  EXPECT_EQ(TB::countOccurencesOfString("ABABA", "AB"), 2);
  // An empty pattern counts as 0 matches.
  EXPECT_EQ(TB::countOccurencesOfString("ABABA", ""), 0);
  // With a total of 10, start 6 plus 4 ends exactly at the limit and is accepted, 6 plus 5 is not,
  // and start 10 is refused even with length 0.
  EXPECT_FALSE(TB::isValidSubstringRange(10, 10, 0));
  EXPECT_TRUE(TB::isValidSubstringRange(10, 6, 4));
  EXPECT_FALSE(TB::isValidSubstringRange(10, 6, 5));
  // A decimal point is allowed, and an empty string counts as numeric.
  EXPECT_TRUE(TB::isNumeric("12.50"));
  EXPECT_TRUE(TB::isNumeric(""));
  EXPECT_FALSE(TB::isNumeric("12a"));
  // Bits are read most significant first, so "10000001" is 0x81.
  EXPECT_EQ(TB::convertBitStringToUnsignedChar("10000001"), 0x81);
  // The repeated "a" is removed, leaving 2 of the 3 entries.
  EXPECT_EQ(TB::getNoDuplicatedValueArray(Array{"a", "b", "a"}).size(), 2u);
}

TEST(HexConversions, Padding) {
  // Zeros are added up to the next 8-byte (16-hex-character) boundary. A full block still gains a
  // whole block of zeros, and empty input gets one block.
  EXPECT_EQ(TB::appendZeroPadding("11223344"), "1122334400000000");
  EXPECT_EQ(TB::appendZeroPadding("1122334455667788"), "11223344556677880000000000000000");
  EXPECT_EQ(TB::appendZeroPadding(""), "0000000000000000");
  // PKCS#7: 3 bytes need 5 more, each 05. A full 8-byte block gains a further block of eight 08
  // bytes.
  EXPECT_EQ(TB::appendPKCS7Padding("112233"), "1122330505050505");
  EXPECT_EQ(TB::appendPKCS7Padding("1122334455667788"), "11223344556677880808080808080808");
  // Only the zeros to put in front are returned, never the joined string.
  EXPECT_EQ(TB::addLeadingZero("12345", 4), "0");
  EXPECT_EQ(TB::addLeadingZero("1234", 4), "");
  EXPECT_EQ(TB::addLeadingZero("123", 0), "000");
}

// Each case gives raw bytes and a format flag. Format 0 keeps only the value hex, format 1 keeps
// tag, length and value, and format 2 gives nothing. A 00 byte ends decoding, so the 8A item is
// lost. The 0x81 and 0x83 long-form leads each yield three value bytes here. A repeated tag keeps
// its last value. A length past the end, a lone tag byte or a cut length gives an empty result.
TEST(Tlv, DecodeCases) {
  struct Case {
    const char* bytes;
    int32_t format;
    Dictionary expected;
  } cases[] = {
      {"9F 02 06 00 00 00 00 01 00", 0, {{"9F02", "000000000100"}}},
      {"9F 02 06 00 00 00 00 01 00", 1, {{"9F02", "9F0206000000000100"}}},
      {"DF 82 03 02 01 02", 0, {{"DF8203", "0102"}}},
      {"5A 02 12 34 00 8A 02 30 30", 0, {{"5A", "1234"}}},
      {"70 81 03 01 02 03", 0, {{"70", "010203"}}},
      {"70 83 00 03 AA BB CC", 0, {{"70", "AABBCC"}}},
      {"5A 04 12", 0, {}},
      {"9F 03 00", 0, {{"9F03", ""}}},
      {"9F 03 00", 1, {{"9F03", "9F0300"}}},
      {"5A 01 11 5A 01 22", 0, {{"5A", "22"}}},
      {"9F", 0, {}},
      {"70 82 01", 0, {}},
      {"5A 01 11", 2, {}},
  };
  for (const auto& c : cases) {
    const Bytes b = H(c.bytes);
    // The size is cast because the decoder takes a signed 32-bit length.
    EXPECT_EQ(TB::convertTlvUnsignedCharDataToDict(b.data(), static_cast<int32_t>(b.size()), c.format), c.expected)
        << c.bytes << " format " << c.format;
  }
  // Lowercase hex input comes back as uppercase keys and values.
  EXPECT_EQ(TB::convertTlvHexStringToDict("5a0112"), (Dictionary{{"5A", "12"}}));
  // Raw bytes are read from the "tlvData" key. Without that key the result is empty.
  EXPECT_EQ(TB::convertTlvToDict(Dictionary{{"tlvData", H("5A 01 12")}}), (Dictionary{{"5A", "12"}}));
  EXPECT_TRUE(TB::convertTlvToDict(Dictionary{}).empty());
}

TEST(Tlv, TwoByteLengthTakesBothBytes) {
  // 0x012C = 300 bytes: a reader that dropped or swapped a length byte would cut
  // the value short or read past it, and the item after it would not come out.
  const std::string value(600, 'B');
  // 600 hex characters are 300 bytes = 0x012C, so both length bytes must be read for the 5A item
  // that follows to appear.
  EXPECT_EQ(TB::convertTlvHexStringToDict("DF0182012C" + value + "5A0111"),
            (Dictionary{{"DF01", value}, {"5A", "11"}}));
}

// Unlike the dictionary form, each item becomes its own one-entry dictionary in input order, so
// duplicates survive. A lone nibble gives nothing. An item whose length runs past the data keeps
// the bytes that remain, either none or "12". A 00 byte ends the list.
TEST(Tlv, ArrayFormKeepsOrderDuplicatesAndTheCutItem) {
  EXPECT_EQ(TB::convertTlvHexStringToArrayOfDict("5"), (Array{}));
  EXPECT_EQ(TB::convertTlvHexStringToArrayOfDict("5A04"), (Array{Dictionary{{"5A", ""}}}));
  EXPECT_EQ(TB::convertTlvHexStringToArrayOfDict("5A0412"), (Array{Dictionary{{"5A", "12"}}}));
  EXPECT_EQ(TB::convertTlvHexStringToArrayOfDict("5A01115A0122"),
            (Array{Dictionary{{"5A", "11"}}, Dictionary{{"5A", "22"}}}));
  EXPECT_EQ(TB::convertTlvHexStringToArrayOfDict("5A0111008A00"), (Array{Dictionary{{"5A", "11"}}}));
}

TEST(Tlv, BuildAndFilter) {
  // Six value bytes give the single length byte 06.
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{{"9F02", "000000000100"}}), "9F0206000000000100");
  const std::string v300(300, 'A'), v600(600, 'B'), v255(255, 'C');
  // The length is half the hex-character count: 300 characters are 150 = 0x96, written 81 96. 600
  // characters are 300 = 0x012C, written 82 01 2C. 255 characters round down to 127 = 0x7F, short
  // form.
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{{"DF01", v300}}), "DF018196" + v300);
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{{"DF01", v600}}), "DF0182012C" + v600);
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{{"DF01", v255}}), "DF017F" + v255);
  // 131072 characters are 65536 bytes, more than two length bytes can hold, so the whole result is
  // empty.
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{{"DF01", std::string(131072, '0')}}), "");
  EXPECT_EQ(TB::convertTlvDictToHexString(Dictionary{}), "");
  // Kept items stay in source order, not in the order of the filter list.
  EXPECT_EQ(TB::filterTlv("5A01119F0201229F030133", {"9F03", "5A"}), "5A01119F030133");
  EXPECT_EQ(TB::filterTlv("", {"5A"}), "");
}

// C4 "123F" gives maskedPAN "123" without the F filler, and CC "0201" gives serviceCode from its
// first three digits. Without C5, C3 is not kept under its own tag. When C5 is present, C3 is
// kept, C3 and C5 are also given as batchKsn and encBatchMessage, and no reversalKsn is added.
TEST(Tlv, DecodeTlvAddsAliases) {
  const Dictionary d = TB::decodeTlv("C402123F" "CC020201" "C30111" "CD0101" "DF0B0102");
  EXPECT_EQ(d.get("C4").asString(), "123F");
  EXPECT_EQ(d.get("maskedPAN").asString(), "123");
  EXPECT_EQ(d.get("CC").asString(), "0201");
  EXPECT_EQ(d.get("serviceCode").asString(), "020");
  EXPECT_FALSE(d.contains("C3"));
  EXPECT_EQ(d.get("mac").asString(), "02");

  const Dictionary batch = TB::decodeTlv("C30111C50122");
  EXPECT_EQ(batch.get("batchKsn").asString(), "11");
  EXPECT_EQ(batch.get("encBatchMessage").asString(), "22");
  EXPECT_EQ(batch.get("C3").asString(), "11");
  EXPECT_FALSE(batch.contains("reversalKsn"));
}

TEST(Tlv, DolAndTables) {
  // dolString joins the tags as given, keeping their case. With checking on, unknown tags are
  // joined with commas in invalidTag, while lowercase "9f03" counts as known. With checking off,
  // nothing is listed.
  const Dictionary withCheck = TB::convertTagArrayToDolData({"9F02", "9f03", "DF01"}, true);
  EXPECT_EQ(withCheck.get("dolString").asString(), "9F029f03DF01");
  EXPECT_EQ(withCheck.get("invalidTag").asString(), "DF01");
  EXPECT_EQ(TB::convertTagArrayToDolData({"9F02", "DF01", "DF02"}, true).get("invalidTag").asString(), "DF01,DF02");
  EXPECT_EQ(TB::convertTagArrayToDolData({"DF01"}, false).get("invalidTag").asString(), "");

  const Dictionary names = TB::getCustomTagDict();
  EXPECT_EQ(names.get("reversalKsn").asString(), "C3");
  EXPECT_EQ(names.get("InstantCheckICC").asString(), "DF8206");
  EXPECT_EQ(names.get("").asString(), "DF4B");

  // Unknown codes, including -1, give -1.
  struct { int32_t code, units; } currencies[] = {{156, 2}, {392, 0}, {48, 3}, {999, -1}, {978, 2}, {-1, -1}};
  for (auto c : currencies) EXPECT_EQ(TB::getCurrencyMinorUnitByCurrencyCode(c.code), c.units) << c.code;
}

// The second byte goes from 01 to 02 once more than eight fields are given, and 0x10 is added when
// an ack is required. Map bits mark present fields from the top bit down, and the present fields'
// bytes follow in order. AA, empty, BB CC gives map A0 (fields 0 and 2) then AA BB CC. The ninth
// field sets 80 in the second map byte, and the twelfth sets 10.
TEST(MappingByteFormat, Build) {
  struct Case { Array fields; bool ack; Bytes expected; } cases[] = {
      {{"AA", Bytes{}, H("BB CC")}, false, H("10 01 A0 AA BB CC")},
      {{"AA", Bytes{}, H("BB CC")}, true, H("10 11 A0 AA BB CC")},
      {{}, false, H("10 01 00")},
      {{"", "", "", "", "", "", "", "", "77"}, false, H("10 02 00 80 77")},
      {{"01", "", "", "", "", "", "", "", "", "", "", "0B"}, false, H("10 02 80 10 01 0B")},
      {{"01", "", "", "", "", "", "", "", "", "", "", ""}, false, H("10 02 80 01")},
  };
  for (const auto& c : cases) EXPECT_EQ(TB::buildMappingByteCommandFormat(c.fields, c.ack), c.expected);
}

TEST(MappingByteFormat, Decode) {
  // Each field maps a name to a byte count. A positive count is a fixed size, and -1 means a
  // length byte comes first.
  const Array fields{Dictionary{{"a", 1}}, Dictionary{{"b", -1}}};
  // For 01 C0 05 01 02: header 01, map C0 marks a and b, a takes 05, and b reads length 01 and
  // then 02.
  EXPECT_EQ(TB::decodeMappingByteCommandFormat(H("01 C0 05 01 02"), fields),
            (Dictionary{{"isRequireAck", false}, {"a", "05"}, {"b", "02"}}));
  EXPECT_EQ(TB::decodeMappingByteCommandFormat(H("01 40 02 AB CD"), fields),
            (Dictionary{{"isRequireAck", false}, {"b", "ABCD"}}));
  // Field a needs two bytes but only one remains, so it is left out and only the ack flag (header
  // 11) is returned.
  EXPECT_EQ(TB::decodeMappingByteCommandFormat(H("11 80 05"), Array{Dictionary{{"a", 2}}}),
            (Dictionary{{"isRequireAck", true}}));
  // A header byte alone gives no result at all.
  EXPECT_FALSE(TB::decodeMappingByteCommandFormat(H("01"), fields).has_value());
  // Map count beyond the reply and a length byte at the very end stay inside it.
  EXPECT_TRUE(TB::decodeMappingByteCommandFormat(H("0F FF"), fields).has_value());
  // The map marks b, but its length byte is missing, so only the flag is returned.
  EXPECT_EQ(TB::decodeMappingByteCommandFormat(H("01 40"), fields), (Dictionary{{"isRequireAck", false}}));
}

TEST(FixedKeyCipher, RoundTripUnderTheSettingKey) {
  // getTempData3 enciphers under the settings key in CBC mode. getTempData2 deciphers bytes, and
  // getTempData1 deciphers a hex string. Input that is not a multiple of 8 bytes gives empty
  // output.
  const Bytes block = H("0102030405060708 1112131415161718");
  const Bytes key = TB::hexStringToBytes(emvTransportSettings().fixedCipherKeyHex);
  ASSERT_EQ(key.size(), 16u);
  const Bytes enc = TB::getTempData3(block);
  EXPECT_EQ(enc, GA_TripleDES_SC::encrypt_CBC(block, key));
  EXPECT_EQ(TB::getTempData2(enc), block);
  EXPECT_EQ(TB::getTempData1(TB::nsDataToHexString(enc)), block);
  EXPECT_TRUE(TB::getTempData3(H("01 02 03")).empty());

  // The key is read from the settings at each call, so a new key changes the output at once.
  EmvTransportSettings other;
  other.fixedCipherKeyHex = "00112233445566778899AABBCCDDEEFF";
  setEmvTransportSettings(other);
  EXPECT_NE(TB::getTempData3(block), enc);
  // Settings are shared by every test in the process, so the defaults are restored here.
  setEmvTransportSettings({});
  EXPECT_EQ(TB::getTempData3(block), enc);
}
