/*
 * Checks that hex::encode writes all 256 byte values in uppercase by default or in lowercase on
 * request, and that decode reads either case back. Empty input maps to empty output both ways.
 */
#include "platform/foundation/hex.h"

#include <gtest/gtest.h>

namespace hex = platform::hex;
using platform::Bytes;

TEST(Hex, EncodesEveryByteInTheChosenCaseAndDecodesItBack) {
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  const std::string upper = hex::encode(all);
  const std::string lower = hex::encode(all, hex::Letters::Lower);
  EXPECT_EQ(upper.substr(0, 8), "00010203");
  EXPECT_EQ(upper.substr(upper.size() - 6), "FDFEFF");
  EXPECT_EQ(lower.substr(lower.size() - 6), "fdfeff");
  EXPECT_EQ(hex::decode(upper), all);
  EXPECT_EQ(hex::decode(lower), all);
  EXPECT_EQ(hex::decode("aB0f"), (Bytes{0xAB, 0x0F}));
  EXPECT_EQ(hex::encode(Bytes{}), "");
  EXPECT_EQ(hex::decode(""), Bytes{});
}

TEST(Hex, DecodeRefusesWhatIsNotPlainHex) {
  // Odd length, non-hex letters, a 0x prefix, a space, a sign, an embedded NUL and non-ASCII bytes
  // each make decode return nullopt.
  const std::string_view bad[] = {"abc", "G1", "0x1F", "12 34", "1-", std::string_view("1\0", 2), "\xC3\xA9"};
  for (std::string_view text : bad) EXPECT_EQ(hex::decode(text), std::nullopt) << text;
}
