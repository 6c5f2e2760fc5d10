#pragma once
// Text operations the app shares (the string extension of the app): query
// value encoding, MD5, pinyin, white space, UUIDs, emoji and hex.
//
// Style: static members of QVString named like the operations; the receiver
// text (UTF-8) is the first argument. "nil" is std::nullopt.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

struct QVString {
  // Percent-encoding of a query value: ASCII letters, digits and "-._~" stay,
  // every other UTF-8 byte becomes "%XX" (upper-case hex). A space is "%20".
  static std::string stringByURLEncoding(std::string_view text);
  // "+" becomes a space, then percent escapes are decoded as UTF-8; nil when
  // the escapes do not form valid UTF-8.
  static std::optional<std::string> stringByURLDecoding(std::string_view text);
  // 32 lower-case hex digits of the MD5 of the UTF-8 bytes up to the first
  // zero byte; nil for an empty text.
  static std::optional<std::string> stringByMD5Encoding(std::string_view text);
  // One capitalised syllable per Chinese character (U+4E00..U+9FA5), other
  // characters kept, characters outside the BMP dropped: "中国" -> "ZhongGuo".
  static std::string pinyin(std::string_view text);
  // Upper-case initials of every character (all) or of the first only; other
  // characters unchanged; nil for an empty text.
  static std::optional<std::string> pinyinFirstLetters(std::string_view text, bool all);
  // Does other's pinyin contain text's pinyin, ignoring case ("" never matches).
  static bool isPinyinMatch(std::string_view text, std::string_view other);
  static std::string stringByRemovingBlankCharacters(std::string_view text);
  static bool containsEmoji(std::string_view text);

  // A new random UUID, 36 characters, upper-case hex.
  static std::string UUIDString();
  // Two lower-case hex digits per byte; "" for empty data, nil for nil.
  static std::optional<std::string> hexStringWithData(const std::optional<platform::Bytes>& data);
};
