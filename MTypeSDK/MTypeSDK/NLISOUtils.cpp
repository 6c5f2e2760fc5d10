/*
 * Converts field values between text, packed BCD, hex text, integers of one to four bytes, padded
 * forms and EBCDIC, and adds a small forward-reading byte buffer. Text lengths are counted in
 * UTF-16 units, so a multi-byte UTF-8 character counts as one. Most functions report bad input
 * through nullopt, an empty result, 0 or 255 rather than throwing; isBitSet is the only one that
 * throws. The BCD and hex packers share packNibbles and differ only in how a character becomes a
 * nibble.
 */
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "platform/foundation/error.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

// Packs one nibble per unit; `nibble` turns a unit into its value.
template <typename NibbleOf>
Bytes packNibbles(std::string_view text, bool padLeft, size_t offset, uint8_t fill, NibbleOf nibble) {
  // One nibble is produced per UTF-16 unit, so n counts characters rather than UTF-8 bytes.
  const std::u16string units = platform::text::toUtf16(text);
  const size_t n = units.size();
  // Two digits fill one byte, plus the leading offset bytes. For example, "123" with offset 1
  // needs 1 + 2 = 3 bytes.
  Bytes out(offset + (n + 1) / 2, fill);
  // For an odd count with padLeft, the first nibble is left empty. "123" then packs as {0x01,
  // 0x23}; without padLeft it packs as {0x12, 0x30}.
  const size_t start = (n % 2 == 1 && padLeft) ? 1 : 0;  // nibble position of the first unit
  for (size_t k = 0; k < n; ++k) {
    const size_t pos = start + k;
    const uint8_t v = static_cast<uint8_t>(nibble(units[k]) & 0xFF);
    uint8_t& byte = out[offset + pos / 2];
    // Every byte starts as fill and each nibble is OR-ed into it, high nibble first.
    byte = static_cast<uint8_t>(byte | (pos % 2 == 0 ? static_cast<uint8_t>(v << 4) : v));
  }
  return out;
}

// No range check: the value is the character code minus '0'.
int decimalNibble(char16_t c) { return static_cast<int>(c) - 0x30; }

// Letters A to Z are folded to lowercase, and 0x57 is subtracted so that 'a' to 'f' give 10 to 15;
// digits give 0 to 9.
int hexNibble(char16_t c) {
  if (c >= u'A') {
    const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    return static_cast<int>(lower) - 0x57;
  }
  if (c >= u'0') return static_cast<int>(c) - 0x30;
  return static_cast<int>(c);
}

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kDigits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Covers the space, the tab and the Unicode space separators. Line breaks are not treated as white
// space here.
bool isWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Text without white space at both ends, with its length in UTF-16 units.
std::pair<std::string, size_t> trimWhite(std::string_view text) {
  // The ends are found in UTF-16 units. The returned length e - b is what padleft and padright
  // compare against len.
  const std::u16string units = platform::text::toUtf16(text);
  size_t b = 0, e = units.size();
  while (b < e && isWhite(units[b])) ++b;
  while (e > b && isWhite(units[e - 1])) --e;
  // Map the unit range back onto the UTF-8 text: white space is one unit per
  // character, so cut the same number of characters from the UTF-8 ends.
  std::string s(text);
  // Steps one UTF-8 character at a time by skipping continuation bytes (those of the form
  // 10xxxxxx).
  auto cutFront = [&](size_t count) {
    size_t i = 0;
    for (size_t k = 0; k < count && i < s.size(); ++k) {
      i++;
      while (i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
    }
    s.erase(0, i);
  };
  auto cutBack = [&](size_t count) {
    size_t i = s.size();
    for (size_t k = 0; k < count && i > 0; ++k) {
      --i;
      while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) --i;
    }
    s.erase(i);
  };
  cutBack(units.size() - e);
  cutFront(b);
  return {s, e - b};
}

// EBCDIC (IBM code page 1047) to ISO 8859-1; 0x15 is the line feed.
constexpr std::array<uint8_t, 256> kEbcdicToAscii = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x0A, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0x5B, 0xDE, 0xAE,
    0xAC, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0xDD, 0xA8, 0xAF, 0x5D, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

// Built once by writing each EBCDIC index at the slot of the value it maps to.
const std::array<uint8_t, 256>& asciiToEbcdicTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < 256; ++i) t[kEbcdicToAscii[i]] = static_cast<uint8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

// size_t{0} selects the offset overload. A plain 0 would convert equally well to the uint8_t fill
// overload, and the call would be ambiguous.
Bytes NLISOUtils::str2bcd(std::string_view text, bool padLeft) { return str2bcd(text, padLeft, size_t{0}); }

Bytes NLISOUtils::str2bcd(std::string_view text, bool padLeft, size_t offset) {
  return packNibbles(text, padLeft, offset, 0, decimalNibble);
}

// Same packing as the offset form, but with no leading bytes and every byte starting as fill.
Bytes NLISOUtils::str2bcd(std::string_view text, bool padLeft, uint8_t fill) {
  return packNibbles(text, padLeft, 0, fill, decimalNibble);
}

Bytes NLISOUtils::str2hbcd(std::string_view text, bool padLeft) { return str2hbcd(text, padLeft, size_t{0}); }

// Hex digits become nibbles, so "1A" packs as {0x1A}.
Bytes NLISOUtils::str2hbcd(std::string_view text, bool padLeft, size_t offset) {
  return packNibbles(text, padLeft, offset, 0, hexNibble);
}

// len counts digits, not bytes. With padLeft and an odd len, the first nibble is skipped: {0x01,
// 0x23}, len 3 gives "123".
std::string NLISOUtils::bcd2str(std::span<const uint8_t> data, size_t offset, size_t len, bool padLeft) {
  const bool skipFirst = len % 2 == 1 && padLeft;
  const size_t nibbles = len + (skipFirst ? 1 : 0);
  const size_t bytesNeeded = (nibbles + 1) / 2;
  // If the needed bytes run past the end of data, the result is an empty string rather than a
  // partial one.
  if (offset > data.size() || bytesNeeded > data.size() - offset) return {};
  std::string out;
  out.reserve(len);
  // Nibble by nibble, since a BCD field may hold an odd count of digits.
  for (size_t k = skipFirst ? 1 : 0; k < nibbles; ++k) {
    const uint8_t byte = data[offset + k / 2];
    // Nibbles above 9 come out as the letters A to F.
    out.push_back(kHexUpper[k % 2 == 0 ? byte >> 4 : byte & 0x0F]);
  }
  return out;
}

// The decimal text is padded to maxLen and then read as hex. For example, 123 with maxLen 4 gives
// "0123", which becomes {0x01, 0x23}. If the digits are longer than maxLen, the result is nullopt.
std::optional<Bytes> NLISOUtils::intToBCD(int32_t value, int32_t maxLen, bool padLeft) {
  const std::string digits = std::to_string(value);
  auto padded = padLeft ? padleft(digits, maxLen, '0') : padright(digits, maxLen, '0');
  if (!padded) return std::nullopt;
  return hexStr2Data(*padded);
}

// A negative offset or len gives 0, as do an empty or out-of-range field.
int32_t NLISOUtils::bcdToInt(std::span<const uint8_t> data, int32_t offset, int32_t len, bool padLeft) {
  if (offset < 0 || len < 0) return 0;
  const std::string text = bcd2str(data, static_cast<size_t>(offset), static_cast<size_t>(len), padLeft);
  int64_t v = 0;
  for (char c : text) {
    // Reading stops at the first non-digit. A value past INT32_MAX saturates to INT32_MAX.
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

// 255 marks a character that is not a hex digit.
uint8_t NLISOUtils::hexStr2byte(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return static_cast<uint8_t>(ch - u'0');
  if (ch >= u'a' && ch <= u'f') return static_cast<uint8_t>(ch - u'a' + 10);
  if (ch >= u'A' && ch <= u'F') return static_cast<uint8_t>(ch - u'A' + 10);
  return 255;
}

// Unlike platform::hex::decode, an odd count is padded and a bad character
// reads as 255 instead of failing the whole text.
Bytes NLISOUtils::hexStr2Data(std::string_view text) {
  std::u16string units = platform::text::toUtf16(text);
  // An odd count gets a leading '0', so "ABC" is read as "0ABC" and becomes {0x0A, 0xBC}.
  if (units.size() % 2 == 1) units.insert(units.begin(), u'0');
  Bytes out;
  out.reserve(units.size() / 2);
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    out.push_back(static_cast<uint8_t>((16 * hexStr2byte(units[i]) + hexStr2byte(units[i + 1])) & 0xFF));
  }
  return out;
}

std::string NLISOUtils::hexStringWithByte(uint8_t byte) { return platform::hex::encode(std::span(&byte, 1)); }

std::string NLISOUtils::hexStringWithBytes(std::span<const uint8_t> bytes, size_t offset, size_t length) {
  // An offset at or past the end gives an empty string. length is clipped to the bytes that
  // remain.
  if (offset >= bytes.size()) return {};
  return platform::hex::encode(bytes.subspan(offset, std::min(length, bytes.size() - offset)));
}

std::string NLISOUtils::hexStringWithBytes(std::span<const uint8_t> bytes, size_t length) {
  return hexStringWithBytes(bytes, 0, length);
}

std::string NLISOUtils::hexStringWithData(std::span<const uint8_t> data) {
  return hexStringWithBytes(data, 0, data.size());
}

// With shift 4 this prints the 32-bit pattern in lowercase hex, so -1 gives "ffffffff".
std::string NLISOUtils::integerToHexString(int32_t value) { return integer2UnsignedString(value, 4); }

// shift is the number of bits per digit, from 1 to 5 (binary up to base 32). Any other shift gives
// an empty string. The value is taken as unsigned.
std::string NLISOUtils::integer2UnsignedString(int32_t value, int32_t shift) {
  if (shift < 1 || shift > 5) return {};
  uint32_t v = static_cast<uint32_t>(value);
  const uint32_t mask = (1u << shift) - 1;
  std::string out;
  do {
    // The do-while ensures that 0 prints as "0" rather than an empty string.
    out.insert(out.begin(), kDigits36[v & mask]);
    v >>= shift;
  } while (v != 0);
  return out;
}

// Skips leading white space and an optional "0x" or "0X", then reads hex digits up to the first
// non-hex character. Empty or digitless text gives 0.
uint32_t NLISOUtils::intValueWithHexString(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const uint8_t d = hexStr2byte(static_cast<unsigned char>(text[i]));
    if (d == 255) break;
    v = v * 16 + d;
    // Once the value passes 32 bits, the result saturates to 0xFFFFFFFF.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

// len must be from 0 to 4, and len 0 gives no bytes. For example, 0x1234 with len 3 gives {0x00,
// 0x12, 0x34} big-endian and {0x34, 0x12, 0x00} little-endian. Higher bytes that do not fit are
// dropped.
std::optional<Bytes> NLISOUtils::packIntToBytes(int32_t value, int32_t len, bool isBigEndian) {
  if (len < 0 || len > 4) return std::nullopt;
  const auto u = static_cast<uint32_t>(value);
  Bytes out(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; ++i) {
    const auto byte = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);  // i-th least significant
    out[isBigEndian ? static_cast<size_t>(len - 1 - i) : static_cast<size_t>(i)] = byte;
  }
  return out;
}

std::optional<Bytes> NLISOUtils::packIntToBytes(int32_t value, bool isBigEndian) {
  if (value < 0) return std::nullopt;
  // Uses the fewest bytes that hold the value, so 0 takes one byte and 0x10000 takes three.
  const int32_t len = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
  return packIntToBytes(value, len, isBigEndian);
}

int32_t NLISOUtils::unPackIntFromBytes(std::span<const uint8_t> data, int32_t offset, int32_t len,
                                       bool isBigEndian) {
  // len above 4 gives -1. A non-positive len, a negative offset or a range past the end gives 0,
  // which cannot be told apart from a real zero.
  if (len > 4) return -1;
  if (len <= 0 || offset < 0) return 0;
  const auto off = static_cast<size_t>(offset);
  const auto n = static_cast<size_t>(len);
  if (off > data.size() || n > data.size() - off) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = data[off + (isBigEndian ? i : n - 1 - i)];
    v = (v << 8) | byte;
  }
  // Four bytes with the top bit set come out negative.
  return static_cast<int32_t>(v);
}

// Input that is already len bytes or longer, or a non-positive len, returns the data unchanged,
// without truncating.
Bytes NLISOUtils::padLeft(const Bytes& data, int32_t len, uint8_t padding) {
  if (len <= 0 || data.size() >= static_cast<size_t>(len)) return data;
  Bytes out(static_cast<size_t>(len) - data.size(), padding);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes NLISOUtils::padRight(const Bytes& data, int32_t len, uint8_t padding) {
  if (len <= 0 || data.size() >= static_cast<size_t>(len)) return data;
  Bytes out = data;
  out.resize(static_cast<size_t>(len), padding);
  return out;
}

// Empty input, or input made only of padding, gives nullopt rather than empty bytes.
std::optional<Bytes> NLISOUtils::unpadLeft(const Bytes& data, uint8_t padding) {
  size_t i = 0;
  while (i < data.size() && data[i] == padding) ++i;
  if (i == data.size()) return std::nullopt;
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
}

std::optional<Bytes> NLISOUtils::unpadRight(const Bytes& data, uint8_t padding) {
  size_t e = data.size();
  while (e > 0 && data[e - 1] == padding) --e;
  if (e == 0) return std::nullopt;
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(e));
}

// White space is trimmed from both ends before padding. Text still longer than len, or a negative
// len, gives nullopt.
std::optional<std::string> NLISOUtils::padleft(std::string_view text, int32_t len, char ch) {
  auto [s, n] = trimWhite(text);
  if (len < 0 || n > static_cast<size_t>(len)) return std::nullopt;
  return std::string(static_cast<size_t>(len) - n, ch) + s;
}

std::optional<std::string> NLISOUtils::padright(std::string_view text, int32_t len, char ch) {
  auto [s, n] = trimWhite(text);
  if (len < 0 || n > static_cast<size_t>(len)) return std::nullopt;
  return s + std::string(static_cast<size_t>(len) - n, ch);
}

// At least one character is always kept, so "000" unpadded of '0' gives "0".
std::string NLISOUtils::unpadStringLeft(std::string_view text, char ch) {
  size_t i = 0;
  while (i + 1 < text.size() && text[i] == ch) ++i;
  return std::string(text.substr(i));
}

std::string NLISOUtils::unpadStringRight(std::string_view text, char ch) {
  size_t e = text.size();
  while (e > 1 && text[e - 1] == ch) --e;
  return std::string(text.substr(0, e));
}

std::optional<std::string> NLISOUtils::zeropadWithString(std::string_view text, int32_t length) {
  return padleft(text, length, '0');
}

// Only the lowest length digits are kept. For example, 12345 with length 3 gives "345".
std::optional<std::string> NLISOUtils::zeropadWithLong(int64_t value, int32_t length) {
  if (length < 0) return std::nullopt;
  int64_t rem = value;
  // From 19 digits up, 10^length would overflow int64, so the value is printed whole.
  if (length < 19) {
    int64_t mod = 1;
    for (int32_t i = 0; i < length; ++i) mod *= 10;
    rem = value % mod;
  }
  // A zero remainder prints as empty, so the result is all zeros, such as "000" for length 3.
  const std::string printed = rem == 0 ? std::string() : std::to_string(rem);
  return padleft(printed, length, '0');
}

// Appends spaces until the UTF-16 length reaches length; longer text is never cut.
std::string NLISOUtils::strpadWithString(std::string_view text, int32_t length) {
  std::string s(text);
  while (platform::text::utf16Length(s) < static_cast<size_t>(std::max(length, 0))) s += ' ';
  return s;
}

std::string NLISOUtils::zeropadRightWithString(std::string_view text, int32_t length) {
  std::string s(text);
  while (platform::text::utf16Length(s) < static_cast<size_t>(std::max(length, 0))) s += '0';
  return s;
}

// Removes every ASCII space, including inner ones, unlike the end-only trim used by padleft.
std::string NLISOUtils::trim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

// An offset at or past the end gives no bytes, and length is clipped to what remains.
Bytes NLISOUtils::ebcdicToAsciiBytes(std::span<const uint8_t> data, size_t offset, size_t length) {
  if (offset >= data.size()) return {};
  const size_t n = std::min(length, data.size() - offset);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = kEbcdicToAscii[data[offset + i]];
  return out;
}

Bytes NLISOUtils::ebcdicToAsciiBytes(std::span<const uint8_t> data) {
  return ebcdicToAsciiBytes(data, 0, data.size());
}

// The mapped bytes are taken directly as the string's bytes, and the result is nullopt when they
// do not form valid UTF-8.
std::optional<std::string> NLISOUtils::ebcdicToAscii(std::span<const uint8_t> data, size_t offset,
                                                     size_t length) {
  const Bytes mapped = ebcdicToAsciiBytes(data, offset, length);
  std::string s(mapped.begin(), mapped.end());
  if (!platform::text::isValidUtf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> NLISOUtils::ebcdicToAscii(std::span<const uint8_t> data) {
  return ebcdicToAscii(data, 0, data.size());
}

Bytes NLISOUtils::asciiDataToEbcdic(std::span<const uint8_t> data) {
  const auto& table = asciiToEbcdicTable();
  Bytes out(data.size());
  for (size_t i = 0; i < data.size(); ++i) out[i] = table[data[i]];
  return out;
}

// Any byte above 0x7F makes the result empty, which cannot be told apart from the result for empty
// text.
Bytes NLISOUtils::asciiToEbcdic(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return {};
  return asciiDataToEbcdic(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Bit 1 is the least significant bit, so 0x80 has only bit 8 set.
bool NLISOUtils::isBitSet(uint8_t byte, int32_t bitPos) {
  if (bitPos < 1 || bitPos > 8) {
    throw platform::Exception("IllegalArgumentException",
                              "parameter 'bitPos' must be between 1 and 8. bitPos=" + std::to_string(bitPos));
  }
  return (byte >> (bitPos - 1)) & 1;
}

Bytes fillWithByte(uint8_t byte, size_t len) { return Bytes(len, byte); }

// Negative numbers wrap to large unsigned values, and duplicates collapse into one entry.
std::set<uint64_t> initWithUIntegers(const std::vector<int64_t>& numbers) {
  std::set<uint64_t> out;
  for (int64_t n : numbers) out.insert(static_cast<uint64_t>(n));
  return out;
}

std::shared_ptr<NLByteBuffer> NLByteBuffer::wrapWithData(Bytes data) {
  auto buffer = std::make_shared<NLByteBuffer>();
  buffer->setData(std::move(data));
  return buffer;
}

// Replacing the data rewinds the position to 0 and sets the limit to the full size.
void NLByteBuffer::setData(Bytes d) {
  data_ = std::move(d);
  position_ = 0;
  limit_ = data_.size();
}

// Asking for more than remains gives nullopt and leaves the position where it was.
std::optional<Bytes> NLByteBuffer::get(size_t n) {
  if (n > remaining() || position_ > data_.size()) return std::nullopt;
  const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(position_);
  Bytes out(begin, begin + static_cast<std::ptrdiff_t>(n));
  position_ += n;
  return out;
}

// The position advances only when a byte is returned.
std::optional<uint8_t> NLByteBuffer::get() {
  if (!hasRemaining() || position_ >= data_.size()) return std::nullopt;
  return data_[position_++];
}
