#pragma once
// Byte, BCD, hexadecimal and padding conversions of the ME-series reader stack.
//
// Every operation is stateless and may run on any thread. Text arguments are
// UTF-8; where characters are counted they are counted in UTF-16 units (as the
// platform text module reads them: a malformed byte is one U+FFFD). An
// absent result (std::nullopt) is the only failure signal; no operation reads
// or writes outside its input, whatever offsets and lengths it is given.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

class NLISOUtils {
 public:
  // --- BCD and hexadecimal text -------------------------------------------
  // Packed digits, two a byte; an odd count gets a zero nibble in front
  // (padLeft) or behind. Characters are not validated: each gives the nibble
  // (code - '0'), cut to 8 bits when OR-ed into its byte.
  static platform::Bytes str2bcd(std::string_view text, bool padLeft);
  // The same, written `offset` bytes into a result that is sized to hold them.
  static platform::Bytes str2bcd(std::string_view text, bool padLeft, size_t offset);
  // The same with every result byte starting as `fill` (the nibbles are OR-ed on).
  static platform::Bytes str2bcd(std::string_view text, bool padLeft, uint8_t fill);
  // As str2bcd for hexadecimal digits (either case).
  static platform::Bytes str2hbcd(std::string_view text, bool padLeft);
  static platform::Bytes str2hbcd(std::string_view text, bool padLeft, size_t offset);
  // `len` nibbles from byte `offset` as upper-case hexadecimal digits; for an
  // odd len with padLeft the first (high) nibble is skipped. Empty text when the
  // range is not inside the data.
  static std::string bcd2str(std::span<const uint8_t> data, size_t offset, size_t len, bool padLeft);
  // Decimal text of `value` zero-filled to maxLen digits, packed as hex text;
  // nullopt when the value has more than maxLen characters.
  static std::optional<platform::Bytes> intToBCD(int32_t value, int32_t maxLen, bool padLeft);
  // The leading decimal digits of bcd2str(...) as a number (0 when none).
  static int32_t bcdToInt(std::span<const uint8_t> data, int32_t offset, int32_t len, bool padLeft);

  // '0'-'9', 'a'-'f', 'A'-'F' give their value; any other character 255.
  static uint8_t hexStr2byte(char16_t ch);
  // Two hexadecimal digits a byte, an odd count read with a "0" in front.
  // A non-hexadecimal character counts as 255 (no error).
  static platform::Bytes hexStr2Data(std::string_view text);
  static std::string hexStringWithByte(uint8_t byte);
  // `length` bytes from `offset`, clamped to the data.
  static std::string hexStringWithBytes(std::span<const uint8_t> bytes, size_t offset, size_t length);
  static std::string hexStringWithBytes(std::span<const uint8_t> bytes, size_t length);
  static std::string hexStringWithData(std::span<const uint8_t> data);
  // Lower-case hexadecimal without leading zeros ("9f26").
  static std::string integerToHexString(int32_t value);
  // Digits of the value in base 2^shift (shift 1..5), most significant first.
  // Negative values are taken as their unsigned 32-bit form; another shift
  // gives the empty text.
  static std::string integer2UnsignedString(int32_t value, int32_t shift);
  // Unsigned value of the leading hexadecimal digits ("0x" accepted);
  // 0xFFFFFFFF when it does not fit in 32 bits.
  static uint32_t intValueWithHexString(std::string_view text);

  // --- Integers and bytes ---------------------------------------------------
  // The low `len` bytes (0..4) of the value; nullopt for another len.
  static std::optional<platform::Bytes> packIntToBytes(int32_t value, int32_t len, bool isBigEndian);
  // The shortest length that holds a non-negative value; nullopt when negative.
  static std::optional<platform::Bytes> packIntToBytes(int32_t value, bool isBigEndian);
  // The number the `len` bytes at `offset` make; -1 for len above 4, 0 for len
  // 0 or less or a range outside the data.
  static int32_t unPackIntFromBytes(std::span<const uint8_t> data, int32_t offset, int32_t len,
                                    bool isBigEndian);

  // --- Byte padding ---------------------------------------------------------
  static platform::Bytes padLeft(const platform::Bytes& data, int32_t len, uint8_t padding);
  static platform::Bytes padRight(const platform::Bytes& data, int32_t len, uint8_t padding);
  // nullopt when nothing is left (all padding, or empty).
  static std::optional<platform::Bytes> unpadLeft(const platform::Bytes& data, uint8_t padding);
  static std::optional<platform::Bytes> unpadRight(const platform::Bytes& data, uint8_t padding);

  // --- Character padding ----------------------------------------------------
  // Trims white space, then fills with `ch` to `len` characters; nullopt when
  // the trimmed text is longer than len.
  static std::optional<std::string> padleft(std::string_view text, int32_t len, char ch);
  static std::optional<std::string> padright(std::string_view text, int32_t len, char ch);
  // Strips leading (trailing) `ch`, always keeping one character.
  static std::string unpadStringLeft(std::string_view text, char ch);
  static std::string unpadStringRight(std::string_view text, char ch);
  static std::optional<std::string> zeropadWithString(std::string_view text, int32_t length);
  static std::optional<std::string> zeropadWithLong(int64_t value, int32_t length);
  static std::string strpadWithString(std::string_view text, int32_t length);
  static std::string zeropadRightWithString(std::string_view text, int32_t length);
  // Removes every space character, also inside.
  static std::string trim(std::string_view text);

  // --- EBCDIC (code page 1047 against ISO 8859-1) ---------------------------
  static platform::Bytes ebcdicToAsciiBytes(std::span<const uint8_t> data, size_t offset, size_t length);
  static platform::Bytes ebcdicToAsciiBytes(std::span<const uint8_t> data);
  // nullopt when the mapped bytes are not valid UTF-8.
  static std::optional<std::string> ebcdicToAscii(std::span<const uint8_t> data, size_t offset, size_t length);
  static std::optional<std::string> ebcdicToAscii(std::span<const uint8_t> data);
  static platform::Bytes asciiDataToEbcdic(std::span<const uint8_t> data);
  // Empty data for text that is not pure ASCII.
  static platform::Bytes asciiToEbcdic(std::string_view text);

  // Bit `bitPos` (1 = least significant .. 8). Another position is a caller's
  // error: throws platform::Exception "IllegalArgumentException".
  static bool isBitSet(uint8_t byte, int32_t bitPos);
};

// `len` copies of `byte`.
platform::Bytes fillWithByte(uint8_t byte, size_t len);
// An index set holding the unsigned value of each number.
std::set<uint64_t> initWithUIntegers(const std::vector<int64_t>& numbers);

// A read cursor over a byte string, used by the TLV readers.
class NLByteBuffer {
 public:
  static std::shared_ptr<NLByteBuffer> wrapWithData(platform::Bytes data);

  // The next n bytes (position advances); nullopt, position unchanged, when
  // fewer remain.
  std::optional<platform::Bytes> get(size_t n);
  // The next byte; nullopt when none remains.
  std::optional<uint8_t> get();
  uint64_t remaining() const { return limit_ > position_ ? limit_ - position_ : 0; }
  bool hasRemaining() const { return position_ < limit_; }
  void filp() {}

  uint64_t position() const { return position_; }
  void setPosition(uint64_t p) { position_ = p; }
  uint64_t limit() const { return limit_; }
  // The limit never passes the end of the data.
  void setLimit(uint64_t l) { limit_ = l < data_.size() ? l : data_.size(); }
  const platform::Bytes& data() const { return data_; }
  void setData(platform::Bytes d);

 private:
  uint64_t position_ = 0;
  uint64_t limit_ = 0;
  platform::Bytes data_;
};
