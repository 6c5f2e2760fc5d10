#pragma once
// Text helpers. Text is UTF-8 std::string throughout; these count and slice in
// UTF-16 code units where the system counts characters, and convert to and from
// the legacy Chinese encodings through iconv.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform::text {

// Number of UTF-16 code units (a character outside the BMP counts 2).
size_t utf16Length(std::string_view utf8);
// Substring by UTF-16 units [start, start+length), clamped to the text.
// A cut through a surrogate pair drops that character.
std::string utf16Substring(std::string_view utf8, size_t start, size_t length = SIZE_MAX);
bool isValidUtf8(std::string_view bytes);

// The code points of UTF-8 text; each malformed byte (stray or missing
// continuation, overlong form, surrogate, above U+10FFFF, cut by the end)
// reads as one U+FFFD.
std::u32string codePoints(std::string_view utf8);
// The same text as UTF-16 code units (malformed bytes as U+FFFD).
std::u16string toUtf16(std::string_view utf8);
// Appends one code point. A surrogate or a value above U+10FFFF has no UTF-8
// form and appends nothing.
void appendUtf8(std::string& out, char32_t cp);
// Appends one code point as one unit, or as a surrogate pair above the BMP.
void appendUtf16(std::u16string& out, char32_t cp);

enum class Encoding { UTF8, ASCII, GB18030, GBK, Latin1, UTF16BE, UTF16LE };

// nullopt when the text cannot be represented in (or decoded from) the encoding.
std::optional<Bytes> encode(std::string_view utf8, Encoding to);
std::optional<std::string> decode(const Bytes& bytes, Encoding from);
std::optional<std::string> decode(const uint8_t* data, size_t size, Encoding from);

// The platform's intValue / longLongValue / doubleValue: skip leading white space,
// read an optional sign and the longest numeric prefix; 0 when there is none.
// Integers saturate at the int range.
int32_t intValue(std::string_view s);
int64_t longLongValue(std::string_view s);
double doubleValue(std::string_view s);
// boolValue: leading spaces, then "Y", "y", "T", "t" or a digit 1-9 (after
// optional sign and zeros) is true.
bool boolValue(std::string_view s);

// White space as the C locale counts it: space, tab, LF, VT, FF, CR.
inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
std::string trim(std::string_view s);  // spaces, tabs, CR, LF at both ends
// Blank in Unicode's sense (the White_Space property): ASCII white space and
// line ends, NEL, the no-break and other Unicode spaces, the line and
// paragraph separators and the ideographic space (U+3000).
bool isBlank(char32_t c);
// The text without the blanks at both ends; a malformed byte is not blank.
// For a text a decision rests on, where a blank of any script is no content.
std::string trimBlanks(std::string_view utf8);
std::string toLower(std::string_view ascii);
std::string toUpper(std::string_view ascii);
bool equalsIgnoreCase(std::string_view a, std::string_view b);  // ASCII only
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace platform::text
