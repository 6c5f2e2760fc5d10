/*
 * Tests the UTF-8 text helpers. It covers counting and slicing in UTF-16 units, UTF-8 validation,
 * code-point and UTF-16 conversion that turns each bad byte into U+FFFD, and encoding through
 * legacy charsets with nullopt on failure. It also covers reading leading numbers and booleans the
 * way the platform does, trimming Unicode blanks, and small case and substring helpers.
 */
#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace text = platform::text;
using platform::Bytes;
using text::Encoding;

namespace {

// Copies the bytes into a std::string so that encoded output can be compared with escaped
// literals.
std::string raw(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Seven CJK characters and an ASCII colon, all inside the BMP.
const char* kPrompt = "请输入交易密码:";
const char* kClef = "\xF0\x9D\x84\x9E";  // U+1D11E, outside the BMP

}  // namespace

TEST(Text, CountsAndSlicesInUtf16Units) {
  std::string s = std::string("a中") + kClef + "b";  // units: a=1, 中=1, clef=2, b=1
  EXPECT_EQ(text::utf16Length(s), 5u);
  EXPECT_EQ(text::utf16Length(""), 0u);
  // Every character of kPrompt is in the BMP, so it takes one unit each, eight in all.
  EXPECT_EQ(text::utf16Length(kPrompt), 8u);

  struct Case {
    size_t start, length;
    std::string expected;
  } cases[] = {
      {0, 2, "a中"},
      {1, SIZE_MAX, std::string("中") + kClef + "b"},
      {2, 2, kClef},
      {3, 2, "b"},    // starts inside the pair: the clef is dropped
      {0, 3, "a中"},  // ends inside the pair: dropped too
      {4, 100, "b"},
      {9, 1, ""},
      {SIZE_MAX, SIZE_MAX, ""},
  };
  // start and length count UTF-16 units, and a slice reaching past the end is cut short. A start
  // past the end gives an empty string, and {SIZE_MAX, SIZE_MAX} checks that start plus length
  // does not wrap.
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf16Substring(s, c.start, c.length), c.expected) << c.start << "+" << c.length;
  }
}

TEST(Text, MalformedUtf8CountsPerByteAndSlicesToReplacement) {
  std::string bad =
      "a\xE4\xB8"
      "b";  // a truncated three-byte sequence
  EXPECT_FALSE(text::isValidUtf8(bad));
  // Each of the two stray bytes counts as one unit: 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(text::utf16Length(bad), 4u);
  // Unit 1 is the first stray byte, and its slice is U+FFFD in UTF-8.
  EXPECT_EQ(text::utf16Substring(bad, 1, 1), "\xEF\xBF\xBD");
  // Slicing replaces bad bytes, so the whole slice is valid UTF-8.
  EXPECT_TRUE(text::isValidUtf8(text::utf16Substring(bad, 0)));

  for (const char* invalid :
       {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF", "\xF0\x9D\x84"}) {
    EXPECT_FALSE(text::isValidUtf8(invalid)) << invalid;
  }
  EXPECT_TRUE(text::isValidUtf8(kPrompt));
  EXPECT_TRUE(text::isValidUtf8(kClef));
}

TEST(Text, CodePointsAndUtf16UnitsReadEachBadByteAsReplacement) {
  std::string s = std::string("a\xE4\xB8") + "中" + kClef + "\xC0\xAF";  // cut 3-byte form, overlong '/'
  // Each of the two cut bytes and each byte of the overlong form becomes its own U+FFFD, giving
  // seven code points.
  EXPECT_EQ(text::codePoints(s), (std::u32string{U'a', 0xFFFD, 0xFFFD, U'中', 0x1D11E, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(text::toUtf16(s), (std::u16string{u'a', 0xFFFD, 0xFFFD, u'中', 0xD834, 0xDD1E, 0xFFFD, 0xFFFD}));
  // The clef takes two units, so both counts are 8.
  EXPECT_EQ(text::toUtf16(s).size(), text::utf16Length(s));

  std::string back;
  for (char32_t c : text::codePoints(kPrompt)) text::appendUtf8(back, c);
  EXPECT_EQ(back, kPrompt);
  std::u16string units;
  text::appendUtf16(units, 0x1D11E);
  EXPECT_EQ(units, text::toUtf16(kClef));
}

TEST(Text, AppendUtf8SkipsWhatHasNoUtf8Form) {
  std::string out = "x";
  // Surrogates and values past 0x10FFFF have no UTF-8 form and are dropped without output.
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) text::appendUtf8(out, c);
  EXPECT_EQ(out, "x");
  text::appendUtf8(out, 0x10FFFF);
  // 0x10FFFF is the largest code point and takes four bytes.
  EXPECT_EQ(out, "x\xF4\x8F\xBF\xBF");
}

TEST(Text, EncodesThroughLegacyCharsets) {
  auto gb = text::encode(kPrompt, Encoding::GB18030);
  ASSERT_TRUE(gb);
  // Seven two-byte characters plus one byte for the ASCII colon make 15.
  EXPECT_EQ(gb->size(), 15u);
  EXPECT_EQ(raw(*gb).substr(0, 2), "\xC7\xEB");  // 请
  EXPECT_EQ(text::decode(*gb, Encoding::GB18030), kPrompt);
  // For this text GBK produces the same bytes as GB18030.
  EXPECT_EQ(text::encode(kPrompt, Encoding::GBK), gb);

  // GB18030 reaches every code point; GBK does not.
  auto clef = text::encode(kClef, Encoding::GB18030);
  ASSERT_TRUE(clef);
  // A code point outside the BMP takes four bytes in GB18030.
  EXPECT_EQ(clef->size(), 4u);
  EXPECT_EQ(text::decode(*clef, Encoding::GB18030), kClef);
  EXPECT_EQ(text::encode(kClef, Encoding::GBK), std::nullopt);

  EXPECT_EQ(raw(*text::encode("é", Encoding::Latin1)), "\xE9");
  EXPECT_EQ(text::decode(Bytes{0xE9}, Encoding::Latin1), "é");
  // In UTF16BE the high byte of each unit comes first, and in UTF16LE the low byte.
  EXPECT_EQ(raw(*text::encode("A中", Encoding::UTF16BE)), std::string("\0A\x4E\x2D", 4));
  EXPECT_EQ(raw(*text::encode("A中", Encoding::UTF16LE)), std::string("A\0\x2D\x4E", 4));
  EXPECT_EQ(text::decode(Bytes{0xD8, 0x34, 0xDD, 0x1E}, Encoding::UTF16BE), kClef);
  EXPECT_EQ(raw(*text::encode("abc", Encoding::ASCII)), "abc");
  // Empty input decodes to an empty string, not to nullopt.
  EXPECT_EQ(text::decode(Bytes{}, Encoding::GB18030), "");
}

TEST(Text, UnrepresentableOrMalformedInputGivesNothing) {
  EXPECT_EQ(text::encode("中", Encoding::ASCII), std::nullopt);
  EXPECT_EQ(text::encode("中", Encoding::Latin1), std::nullopt);
  EXPECT_EQ(text::encode("\xFF", Encoding::GB18030), std::nullopt);
  EXPECT_EQ(text::encode("\xFF", Encoding::UTF8), std::nullopt);
  EXPECT_EQ(text::decode(Bytes{0x80}, Encoding::ASCII), std::nullopt);
  EXPECT_EQ(text::decode(Bytes{0xC7}, Encoding::GB18030), std::nullopt);        // cut short
  EXPECT_EQ(text::decode(Bytes{0xD8, 0x34}, Encoding::UTF16BE), std::nullopt);  // lone surrogate
  // Three bytes cannot form whole UTF-16 units.
  EXPECT_EQ(text::decode(Bytes{0x41, 0x00, 0x42}, Encoding::UTF16LE), std::nullopt);
  EXPECT_EQ(text::decode(Bytes{0xE4, 0xB8}, Encoding::UTF8), std::nullopt);
  // A null pointer with a non-zero length gives nullopt.
  EXPECT_EQ(text::decode(nullptr, 3, Encoding::UTF8), std::nullopt);
}

TEST(Text, LeadingNumbersReadLikeThePlatform) {
  struct Case {
    const char* text;
    int32_t i;
    int64_t ll;
    double d;
  } cases[] = {
      {"12abc", 12, 12, 12},
      {"  -3.5x", -3, -3, -3.5},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"+7", 7, 7, 7},
      {"- 7", 0, 0, 0},
      {"\t\n 42", 42, 42, 42},
      {"\xE3\x80\x80"
       "8",
       8, 8, 8},  // ideographic space
      {"0x1A", 0, 0, 0},
      {"1e3", 1, 1, 1000},
      {"1e", 1, 1, 1},
      {"2.5E-1z", 2, 2, 0.25},
      {".5", 0, 0, 0.5},
      {"5.", 5, 5, 5},
      {"-.", 0, 0, 0},
      {"007", 7, 7, 7},
      {"inf", 0, 0, 0},
      {"nan", 0, 0, 0},
      {"2147483648", INT32_MAX, 2147483648LL, 2147483648.0},
      {"-2147483649", INT32_MIN, -2147483649LL, -2147483649.0},
      {"9223372036854775808", INT32_MAX, INT64_MAX, 9223372036854775808.0},
      {"-9223372036854775808", INT32_MIN, INT64_MIN, -9223372036854775808.0},
      {"-99999999999999999999999", INT32_MIN, INT64_MIN, -1e23},
  };
  // Reading skips leading blanks, including Unicode ones, and takes decimal digits only, so hex,
  // "inf" and "nan" read as 0. intValue clamps to the int32 range and longLongValue to the int64
  // range. Only doubleValue takes the fraction and the exponent, and a dangling "e" is ignored, so
  // "1e" reads as 1.
  for (const auto& c : cases) {
    EXPECT_EQ(text::intValue(c.text), c.i) << '"' << c.text << '"';
    EXPECT_EQ(text::longLongValue(c.text), c.ll) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(text::doubleValue(c.text), c.d) << '"' << c.text << '"';
  }
  // Overflow gives plus or minus HUGE_VAL, and underflow gives 0.
  EXPECT_EQ(text::doubleValue("1e999"), HUGE_VAL);
  EXPECT_EQ(text::doubleValue("-1e999"), -HUGE_VAL);
  EXPECT_EQ(text::doubleValue("1e-999"), 0.0);
}

TEST(Text, BoolValueReadsTheFirstMeaningfulCharacter) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"YES", true},   {"yes", true}, {"true", true}, {"T", true},      {"1", true},  {" 9x", true},
      {"-0001", true}, {"+2", true},  {"NO", false},  {"false", false}, {"0", false}, {"000", false},
      {"", false},     {"-", false},  {"abc", false}, {"+Y", false},
  };
  // After leading blanks, the result is true for Y, y, T or t, or when an optional sign and any
  // zeros are followed by a non-zero digit. A sign followed by a letter, as in "+Y", is false.
  for (const auto& c : cases) {
    EXPECT_EQ(text::boolValue(c.text), c.value) << '"' << c.text << '"';
  }
}

// Blanks of every script go from both ends; what lies between, and any
// byte that is no UTF-8, stays.
TEST(Text, TrimBlanksTakesUnicodeBlanksFromBothEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" \t\r\n\v\f 订单 1\n", "订单 1"},
      {"\u3000\u3000", ""},
      {"\u00a0\u2007A\u3000B\u202f\u205f\u2028\u0085", "A\u3000B"},
      {"\u200b1\u200b", "\u200b1\u200b"},  // zero width: no blank
      {"\xe3\x80 1 \xff", "\xe3\x80 1 \xff"},
      {"\xe3\x80", "\xe3\x80"},  // the ideographic space cut short
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trimBlanks(c.in), c.out) << c.in;
  }
  // isBlank takes a single code point: U+3000 counts as blank, and the zero-width space does not.
  EXPECT_TRUE(text::isBlank(U'\u3000'));
  EXPECT_FALSE(text::isBlank(U'\u200b'));
}

TEST(Text, SmallHelpers) {
  EXPECT_EQ(text::trim(" \t\r\nab c\n "), "ab c");
  EXPECT_EQ(text::trim(" \r\n"), "");
  // Only ASCII letters change case; the CJK character is left as it is.
  EXPECT_EQ(text::toLower("AbC中"), "abc中");
  EXPECT_EQ(text::toUpper("aBc中"), "ABC中");
  // The comparison ignores ASCII case, and strings of different lengths are never equal.
  EXPECT_TRUE(text::equalsIgnoreCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(text::equalsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(text::startsWith("C-ME30 01", "C-ME30"));
  EXPECT_FALSE(text::startsWith("C-", "C-ME30"));
  EXPECT_TRUE(text::endsWith("a.png", ".png"));
  EXPECT_FALSE(text::endsWith("g", ".png"));
  // Matches are replaced left to right without overlap, and inserted text is not searched again.
  // "aaa" with "aa" therefore becomes "ba", and an empty pattern leaves the input unchanged.
  EXPECT_EQ(text::replaceAll("a-b--c", "-", "+-"), "a+-b+-+-c");
  EXPECT_EQ(text::replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(text::replaceAll("abc", "", "x"), "abc");
}
