/*
 * Checks the NLISOUtils conversion helpers and NLByteBuffer against fixed expected values. The
 * areas covered are BCD and hex packing, integer packing, padding, the EBCDIC tables, bit tests
 * and bounded buffer reads. Byte results are compared as hex text through hex(). A missing
 * optional prints as "nil", so a refused conversion never looks like an empty result.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/error.h"

using platform::Bytes;

namespace {

std::string hex(const Bytes& b) { return NLISOUtils::hexStringWithData(b); }
// An empty optional becomes "nil", which keeps "no result" apart from "zero bytes" (""), as the
// intToBCD and packIntToBytes cases need.
std::string hex(const std::optional<Bytes>& b) { return b ? hex(*b) : "nil"; }

// Odd digit counts are padded to whole bytes. str2bcd("123", true) pads on the left to 0123, and
// false pads on the right to 1230. intToBCD(5, 3, true) also rounds three digits up to two bytes,
// giving 0005, while 1234 in three digits is refused with nil.
TEST(NLISOUtilsTest, BcdAndHexConversions) {
  struct Case {
    // Every call in the table runs while the array is built, before the first comparison. A
    // failure therefore shows the two strings, not which call produced them.
    std::string got, want;
  } cases[] = {
      {hex(NLISOUtils::str2bcd("123", true)), "0123"},
      {hex(NLISOUtils::str2bcd("123", false)), "1230"},
      {hex(NLISOUtils::str2bcd("", true)), ""},
      {hex(NLISOUtils::str2bcd("12", true, uint8_t{0xFF})), "FF"},  // nibbles OR-ed onto the fill
      {hex(NLISOUtils::str2hbcd("aF1", true)), "0AF1"},
      {NLISOUtils::bcd2str(Bytes{0x01, 0x23}, 0, 3, true), "123"},
      {NLISOUtils::bcd2str(Bytes{0x12, 0x3F}, 0, 4, false), "123F"},
      {NLISOUtils::bcd2str(Bytes{0x12}, 0, 4, false), ""},  // range past the data
      {hex(NLISOUtils::hexStr2Data("abc")), "0ABC"},
      {hex(NLISOUtils::hexStr2Data("9F26")), "9F26"},
      {hex(NLISOUtils::hexStr2Data("")), ""},
      {hex(NLISOUtils::hexStr2Data("G1")), "F1"},  // 255*16+1 cut to 8 bits
      {hex(NLISOUtils::intToBCD(1234, 4, true)), "1234"},
      {hex(NLISOUtils::intToBCD(1234, 3, true)), "nil"},
      {hex(NLISOUtils::intToBCD(7, 4, false)), "7000"},
      {hex(NLISOUtils::intToBCD(5, 3, true)), "0005"},
      {NLISOUtils::hexStringWithByte(0x0A), "0A"},
      {NLISOUtils::integerToHexString(0x5F2A), "5f2a"},
      {NLISOUtils::integerToHexString(0), "0"},
      {NLISOUtils::integer2UnsignedString(35, 5), "13"},
      {NLISOUtils::hexStringWithBytes(Bytes{1, 2, 3}, 2, 9), "03"},  // clamped to the data
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Four BCD digits from offset 0 are read high nibble first, so 0x12 0x34 gives 1234.
  EXPECT_EQ(NLISOUtils::bcdToInt(Bytes{0x12, 0x34}, 0, 4, false), 1234);
  EXPECT_EQ(NLISOUtils::bcdToInt(Bytes{0x0A, 0x00}, 0, 4, false), 0);  // a nibble above 9 ends the number
  EXPECT_EQ(NLISOUtils::bcdToInt(Bytes{0x12}, 0, 4, false), 0);        // too short: nothing read
  // A "0x" prefix is accepted. Nine hex digits do not fit in 32 bits, and the result is then
  // 0xFFFFFFFF.
  EXPECT_EQ(NLISOUtils::intValueWithHexString("0x9F26"), 0x9F26u);
  EXPECT_EQ(NLISOUtils::intValueWithHexString("123456789"), 0xFFFFFFFFu);
}

// Without a length, packIntToBytes uses as few bytes as the value needs: 0x123456 takes three.
// With length 2, 70000 (0x11170) keeps only its low bytes, 1170. A length of 5 or a negative value
// gives nil, and length 0 gives an empty result.
TEST(NLISOUtilsTest, IntegersAndBytes) {
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(0x1234, true)), "1234");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(0x1234, false)), "3412");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(0x123456, true)), "123456");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(-1, true)), "nil");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(70000, 2, true)), "1170");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(1, 5, true)), "nil");
  EXPECT_EQ(hex(NLISOUtils::packIntToBytes(1, 0, true)), "");
  const Bytes b{0x12, 0x34};
  EXPECT_EQ(NLISOUtils::unPackIntFromBytes(b, 0, 2, true), 0x1234);
  EXPECT_EQ(NLISOUtils::unPackIntFromBytes(b, 0, 2, false), 0x3412);
  // A length of five is refused with -1. Four 0xFF bytes also read as -1, so the return value
  // alone does not tell a refusal from that value.
  EXPECT_EQ(NLISOUtils::unPackIntFromBytes(b, 0, 5, true), -1);
  EXPECT_EQ(NLISOUtils::unPackIntFromBytes(b, 0, 4, true), 0);  // past the data: nothing read
  EXPECT_EQ(NLISOUtils::unPackIntFromBytes(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 0, 4, true), -1);
}

// padLeft and padRight only add fill, so data already longer than the target stays unchanged.
// unpadRight gives nil once all bytes are fill. The string unpadders keep one fill character, so
// "0000" becomes "0". padleft trims spaces before padding and refuses input longer than the width.
// zeropadWithLong keeps the last digits, so 12345 becomes 345.
TEST(NLISOUtilsTest, Padding) {
  EXPECT_EQ(hex(NLISOUtils::padLeft(Bytes{1}, 3, 0xFF)), "FFFF01");
  EXPECT_EQ(hex(NLISOUtils::padRight(Bytes{1, 2, 3}, 2, 0x00)), "010203");
  EXPECT_EQ(hex(NLISOUtils::unpadRight(Bytes{0xFF, 0xFF}, 0xFF)), "nil");
  EXPECT_EQ(hex(NLISOUtils::unpadLeft(Bytes{0, 0, 5, 0}, 0)), "0500");
  EXPECT_EQ(NLISOUtils::unpadStringLeft("0000", '0'), "0");
  EXPECT_EQ(NLISOUtils::unpadStringRight("FF", 'F'), "F");
  EXPECT_EQ(NLISOUtils::padleft(" 12 ", 4, '0').value_or("nil"), "0012");
  EXPECT_EQ(NLISOUtils::padleft("12345", 4, '0').value_or("nil"), "nil");
  EXPECT_EQ(NLISOUtils::padright("中", 3, ' ').value_or("nil"), "中  ");  // counted in characters
  EXPECT_EQ(NLISOUtils::zeropadWithLong(0, 3).value_or("nil"), "000");
  EXPECT_EQ(NLISOUtils::zeropadWithLong(12345, 3).value_or("nil"), "345");
  EXPECT_EQ(NLISOUtils::strpadWithString("ab", 4), "ab  ");
  EXPECT_EQ(NLISOUtils::trim(" a b "), "ab");
}

// Converting all 256 byte values to ASCII and back must return the same bytes, so the two tables
// are inverses of each other. A character outside single-byte ASCII converts to no bytes.
TEST(NLISOUtilsTest, EbcdicTablesAreInverse) {
  EXPECT_EQ(hex(NLISOUtils::ebcdicToAsciiBytes(Bytes{0xC1, 0x15, 0x25, 0x5F, 0xAD, 0xBD, 0xB0})), "410A855E5B5DAC");
  EXPECT_EQ(hex(NLISOUtils::asciiToEbcdic("A")), "C1");
  EXPECT_EQ(hex(NLISOUtils::asciiToEbcdic("中")), "");
  Bytes all(256);
  for (size_t i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(NLISOUtils::asciiDataToEbcdic(NLISOUtils::ebcdicToAsciiBytes(all)), all);
  EXPECT_EQ(NLISOUtils::ebcdicToAscii(Bytes{0xC8, 0xC9}).value_or("nil"), "HI");
}

// Bit positions count from 1 at the low end, so 0x20 has bit 6 set. Position 9 throws a
// platform::Exception whose name and reason are part of the contract.
TEST(NLISOUtilsTest, BitTestRefusesPositionsOutsideTheByte) {
  EXPECT_TRUE(NLISOUtils::isBitSet(0x20, 6));
  EXPECT_FALSE(NLISOUtils::isBitSet(0x20, 5));
  try {
    NLISOUtils::isBitSet(0x20, 9);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "IllegalArgumentException");
    EXPECT_EQ(e.reason(), "parameter 'bitPos' must be between 1 and 8. bitPos=9");
  }
}

// get(n) advances the position by n. A request larger than remaining() returns nullopt and leaves
// the position where it was, which is why the single get() afterwards still returns 3.
TEST(NLByteBufferTest, ReadsNeverPassTheLimit) {
  auto buffer = NLByteBuffer::wrapWithData(Bytes{1, 2, 3});
  EXPECT_EQ(hex(buffer->get(2)), "0102");
  EXPECT_EQ(buffer->remaining(), 1u);
  EXPECT_TRUE(buffer->hasRemaining());
  EXPECT_FALSE(buffer->get(2).has_value());  // more than remains: nothing, position kept
  EXPECT_EQ(buffer->get(), std::optional<uint8_t>(3));
  EXPECT_FALSE(buffer->hasRemaining());
  EXPECT_FALSE(buffer->get().has_value());
  EXPECT_EQ(hex(fillWithByte(0xAB, 3)), "ABABAB");
}

}  // namespace
