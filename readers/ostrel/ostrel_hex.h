#pragma once
// The Ostrel stack's hex conversions. Packets travel inside the stack as
// lower-case hex text and replies are handed on as hex text, so both
// directions follow the reader stack's own rules rather than platform::hex:
// - bytes to hex: two lower-case digits a byte, no separators;
// - hex to bytes: pairs of digits, high nibble first, either letter case; a
//   character that is no hex digit takes the value of the character in the
//   same position of the previous pair (0 in the first pair), and an odd last
//   character is ignored.
// Results are returned by value; nothing is kept between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

struct OstrelHex {
  // `count` bytes from `offset`, clamped to the bytes there are.
  static std::string bytesToHex(std::span<const uint8_t> bytes, size_t offset, size_t count);
  static std::string bytesToHex(std::span<const uint8_t> bytes) { return bytesToHex(bytes, 0, bytes.size()); }
  static platform::Bytes hexToBytes(std::string_view text);
};
