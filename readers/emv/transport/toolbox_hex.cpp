// Hex, string and padding conversions, the cipher entry points and the check
// value operations of the transport toolbox.
#include <algorithm>
#include <cstdlib>

#include "platform/foundation/hex.h"
#include "platform/foundation/log.h"
#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/des.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;

namespace {

using platform::hex::digitValue;

// Up to two leading hex digits of a pair; 0 when the first is not a hex digit.
uint8_t readPair(char hi, char lo) {
  // A first character that is not a hex digit makes the whole pair 0; a bad second character keeps
  // the first digit alone, so "A?" reads as 0x0A rather than 0xA0.
  const int h = digitValue(hi);
  if (h < 0) return 0;
  const int l = digitValue(lo);
  if (l < 0) return static_cast<uint8_t>(h);
  return static_cast<uint8_t>(h * 16 + l);
}

}  // namespace

// Unlike platform::hex::decode, an odd text is padded and a bad pair reads as a
// value instead of failing the whole text.
Bytes GA_TransportToolbox::hexStringToBytes(std::string_view hex) {
  std::string text;
  // An odd length gets one leading '0', so "ABC" is read as "0ABC" and gives 0x0A 0xBC; the loop
  // below then sees only whole pairs.
  if (hex.size() % 2 != 0) text = "0";
  text.append(hex);
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(readPair(text[i], text[i + 1]));
  return out;
}

uint8_t GA_TransportToolbox::hexStringToUnsignedChar(std::string_view hex) {
  // Only the first decoded byte counts: "1234" gives 0x12, and an empty text gives 0.
  const Bytes b = hexStringToBytes(hex);
  return b.empty() ? 0 : b[0];
}

uint32_t GA_TransportToolbox::hexStringToInt(std::string_view hex) {
  uint64_t value = 0;
  for (char c : hex) {
    const int d = digitValue(c);
    // Digits are read left to right up to the first non-hex character, so "1FZ9" gives 0x1F and a
    // text that starts with a non-digit gives 0.
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
    // The 64-bit accumulator lets the value be checked before it could wrap, so anything past 32
    // bits comes back as 0xFFFFFFFF.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

std::string GA_TransportToolbox::nsDataToHexString(const Bytes& data) {
  // The size is clamped to INT32_MAX to fit the int32 length parameter of the encoder.
  return convertUnsignedCharArrayToString(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)));
}

std::string GA_TransportToolbox::convertUnsignedCharArrayToString(const uint8_t* data, int32_t dataLength) {
  // A null pointer or a length below 1 gives an empty text.
  if (!data || dataLength < 1) return {};
  return platform::hex::encode(std::span(data, static_cast<size_t>(dataLength)));
}

std::string GA_TransportToolbox::asciiStringToHexString(std::string_view text) {
  return platform::hex::encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Lenient as hexStringToBytes, but a trailing odd digit is dropped.
std::string GA_TransportToolbox::hexStringToAscii(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const uint8_t b = readPair(hex[i], hex[i + 1]);
    // Bytes above 0x7F become '?', so "41FF" gives "A?".
    out.push_back(b > 0x7F ? '?' : static_cast<char>(b));
  }
  return out;
}

Bytes GA_TransportToolbox::convertIntTo2ByteData(int64_t value) {
  // Only the low 16 bits are kept, high byte first: 300 gives 0x01 0x2C, and 65536 gives 0x00
  // 0x00.
  return {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
}

std::string GA_TransportToolbox::convertIntTo2ByteString(int64_t value) {
  return nsDataToHexString(convertIntTo2ByteData(value));
}

std::string GA_TransportToolbox::convertIntToByteString_OneDigitToOneByte(std::string_view digits) {
  Bytes values;
  // Each character becomes one byte that holds its digit value, and any non-digit becomes 0: "12"
  // gives "0102", and "1x" gives "0100".
  for (char c : digits) values.push_back((c >= '0' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0);
  return platform::hex::encode(values);
}

std::vector<std::string> GA_TransportToolbox::splitHexStringIntoXbyteArray(std::string_view hex, int32_t splitSize) {
  std::vector<std::string> pieces;
  if (hex.empty()) return pieces;
  // splitSize counts bytes, so each piece holds twice as many characters; a size below 1 returns
  // the whole text as one piece, and the last piece may be shorter.
  const size_t step = splitSize < 1 ? hex.size() : static_cast<size_t>(splitSize) * 2;
  for (size_t i = 0; i < hex.size(); i += step) pieces.emplace_back(hex.substr(i, step));
  return pieces;
}

int32_t GA_TransportToolbox::indexOf(std::string_view find, std::string_view originalString) {
  const size_t pos = originalString.find(find);
  return pos == std::string_view::npos ? -1 : static_cast<int32_t>(pos);
}

bool GA_TransportToolbox::isContainString(std::string_view text, std::string_view containString) {
  // An empty search text counts as not contained, although std::string_view::find would report it
  // at position 0.
  return !containString.empty() && text.find(containString) != std::string_view::npos;
}

int32_t GA_TransportToolbox::countOccurencesOfString(std::string_view text, std::string_view searchString) {
  if (searchString.empty()) return 0;
  int32_t count = 0;
  for (size_t pos = text.find(searchString); pos != std::string_view::npos;
       pos = text.find(searchString, pos + searchString.size())) {
    ++count;
  }
  return count;
}

bool GA_TransportToolbox::isValidSubstringRange(int32_t length, int32_t fromIdx, int32_t subLength) {
  // The sum is taken in 64 bits so fromIdx + subLength cannot overflow; with length 5 and fromIdx
  // 2, subLength 3 passes and subLength 4 fails.
  return fromIdx < length && static_cast<int64_t>(fromIdx) + subLength <= length;
}

bool GA_TransportToolbox::isNumeric(std::string_view text) {
  // Dots may appear any number of times, and an empty text counts as numeric.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

uint8_t GA_TransportToolbox::convertBitStringToUnsignedChar(std::string_view bits) {
  uint8_t value = 0;
  // The first character is the most significant bit. Only the first eight characters are read, and
  // anything other than '1' counts as 0, so "101" gives 0xA0.
  for (size_t i = 0; i < 8 && i < bits.size(); ++i) {
    if (bits[i] == '1') value = static_cast<uint8_t>(value | (0x80 >> i));
  }
  return value;
}

Array GA_TransportToolbox::getNoDuplicatedValueArray(const Array& values) {
  Array out;
  for (const auto& v : values) {
    // The linear search keeps the first occurrence of each value, in its original order.
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

namespace {
// Bytes to append (1 to 8): 8 minus the byte count, the count taken modulo 8 only
// for texts of 16 characters or more, so aligned input gets a whole extra block.
size_t paddingCount(std::string_view hex) {
  size_t b = hex.size() / 2;
  // Worked counts: 3 bytes give 5 pad bytes; 8 bytes (16 characters) give 0 modulo 8 and so a full
  // 8; 10 bytes give 2 and so 6.
  if (hex.size() >= 16) b %= 8;
  return 8 - b;
}
}  // namespace

std::string GA_TransportToolbox::appendZeroPadding(std::string_view hex) {
  std::string out(hex);
  for (size_t i = paddingCount(hex); i > 0; --i) out += "00";
  return out;
}

std::string GA_TransportToolbox::appendPKCS7Padding(std::string_view hex) {
  std::string out(hex);
  const size_t p = paddingCount(hex);
  for (size_t i = 0; i < p; ++i) {
    // Each pad byte is written as '0' followed by the count digit, which stays one decimal digit
    // because the count is at most 8; 3 input bytes get "0505050505".
    out.push_back('0');
    out.push_back(static_cast<char>('0' + p));
  }
  return out;
}

std::string GA_TransportToolbox::addLeadingZero(std::string_view text, int32_t multipleOf) {
  // Only zeros are returned, not the text: with multipleOf 0 there are as many zeros as the text
  // has characters, otherwise the text length modulo |multipleOf|, so "12345" with 4 gives "0".
  const size_t n = multipleOf == 0 ? text.size() : text.size() % static_cast<size_t>(std::abs(multipleOf));
  return std::string(n, '0');
}

// ---- ciphers ----

Bytes GA_TransportToolbox::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return GA_TripleDES_SC::encrypt_CBC(data, key);
}

Bytes GA_TransportToolbox::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return GA_TripleDES_SC::decrypt_CBC(data, key);
}

Bytes GA_TransportToolbox::encrypt_DES_ECB(const Bytes& data, const Bytes& key) {
  return GA_DES_SC::encrypt(data, key);
}

// ---- check values ----

uint8_t GA_TransportToolbox::CalculateCrc8(const Bytes& data) { return GA_Crc8(data); }

bool GA_TransportToolbox::isChecksumValid_Crc8(const Bytes& data, uint8_t cChecksum) {
  return GA_Crc8(data) == cChecksum;
}

bool GA_TransportToolbox::validateSpCrc(const Bytes& data) {
  // An empty input passes. Otherwise the last byte is the check byte, compared with
  // GA_Crc16PairCheckByte over every byte before it; a mismatch is logged at debug level.
  if (data.empty()) return true;
  const bool ok = GA_Crc16PairCheckByte(data.data(), static_cast<int64_t>(data.size()) - 1) == data.back();
  if (!ok) platform::log::debug(kGALogTag, "GALog_CHSF");
  return ok;
}
