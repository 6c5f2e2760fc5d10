/*
 * Checks QVString's text helpers: percent encoding and decoding, MD5 digests, pinyin
 * transliteration, initials and matching, blank removal, emoji detection, UUIDs and hex dumps of
 * bytes.
 */
#include <gtest/gtest.h>

#include "app/util/QVString.h"

TEST(QVStringTest, URLEncodingKeepsOnlyUnreservedCharacters) {
  // A space becomes %20, not +, and reserved characters are escaped with upper-case hex.
  EXPECT_EQ(QVString::stringByURLEncoding("a b+c&d=e"), "a%20b%2Bc%26d%3De");
  EXPECT_EQ(QVString::stringByURLEncoding("A-Z_a.z~09"), "A-Z_a.z~09");
  // Each UTF-8 byte of a non-ASCII character is escaped on its own.
  EXPECT_EQ(QVString::stringByURLEncoding("中"), "%E4%B8%AD");
  EXPECT_EQ(QVString::stringByURLEncoding(""), "");
}

TEST(QVStringTest, URLDecodingReadsPlusAsSpaceAndRefusesBadEscapes) {
  // A literal + decodes to a space, while %2B decodes to a plus.
  EXPECT_EQ(QVString::stringByURLDecoding("a+b%2Bc"), "a b+c");
  EXPECT_EQ(QVString::stringByURLDecoding("%E4%B8%AD"), "中");
  EXPECT_EQ(QVString::stringByURLDecoding("%E4%B8"), std::nullopt);  // not UTF-8
  EXPECT_EQ(QVString::stringByURLDecoding("%4"), std::nullopt);      // truncated escape
  EXPECT_EQ(QVString::stringByURLDecoding("%zz"), std::nullopt);
}

TEST(QVStringTest, MD5IsLowerCaseHexAndNilForEmpty) {
  EXPECT_EQ(QVString::stringByMD5Encoding("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(QVString::stringByMD5Encoding("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // The 7-byte view hashes the same as "abc", so input is read only up to the embedded NUL.
  EXPECT_EQ(QVString::stringByMD5Encoding(std::string_view("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(QVString::stringByMD5Encoding(""), std::nullopt);
}

TEST(QVStringTest, PinyinChoosesTheReadingOfTheGbInitial) {
  const std::pair<const char*, const char*> cases[] = {
      {"中国", "ZhongGuo"}, {"行长", "XingChang"}, {"POS机", "POSJi"}, {"abc", "abc"}, {"", ""},
      {"重\xF0\x9F\x98\x80一", "ZhongYi"},  // the emoji outside the BMP is dropped
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(QVString::pinyin(text), expected) << text;
}

TEST(QVStringTest, InitialsComeFromTheirOwnTable) {
  // With false only the first character's initial is returned, and non-Chinese characters are kept
  // as they are.
  EXPECT_EQ(QVString::pinyinFirstLetters("中国", false), "Z");
  EXPECT_EQ(QVString::pinyinFirstLetters("中国", true), "ZG");
  EXPECT_EQ(QVString::pinyinFirstLetters("a中", true), "aZ");
  EXPECT_EQ(QVString::pinyinFirstLetters("行长丁万", true), "XZDW");  // 长 is Z here, Chang in pinyin
  // Empty input gives no value here, whereas pinyin of empty text is empty text.
  EXPECT_EQ(QVString::pinyinFirstLetters("", true), std::nullopt);
}

TEST(QVStringTest, PinyinMatchIgnoresCase) {
  EXPECT_TRUE(QVString::isPinyinMatch("zhong", "中国"));
  EXPECT_TRUE(QVString::isPinyinMatch("GUO", "中国"));
  // An empty query never matches, and neither does a syllable absent from the text.
  EXPECT_FALSE(QVString::isPinyinMatch("", "中国"));
  EXPECT_FALSE(QVString::isPinyinMatch("xing", "中国"));
}

TEST(QVStringTest, BlanksEmojiUuidAndHex) {
  // Tabs, newlines and the ideographic space U+3000 count as blanks along with ASCII spaces.
  EXPECT_EQ(QVString::stringByRemovingBlankCharacters(" a\tb\nc\u3000d "), "abcd");
  EXPECT_TRUE(QVString::containsEmoji("1\u20E3"));
  EXPECT_TRUE(QVString::containsEmoji("\u00A9"));
  EXPECT_TRUE(QVString::containsEmoji("ok \xF0\x9F\x98\x80"));
  EXPECT_FALSE(QVString::containsEmoji("中文"));
  const std::string uuid = QVString::UUIDString();
  ASSERT_EQ(uuid.size(), 36u);
  // The UUID uses upper-case hex, while hexStringWithData below writes lower case.
  EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(uuid[8], '-');
  EXPECT_EQ(uuid[23], '-');
  EXPECT_NE(uuid, QVString::UUIDString());
  EXPECT_EQ(QVString::hexStringWithData(platform::Bytes{0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(QVString::hexStringWithData(platform::Bytes{}), "");
  EXPECT_EQ(QVString::hexStringWithData(std::nullopt), std::nullopt);
}
