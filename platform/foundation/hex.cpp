/*
 * Converts bytes to two hex digits each, high nibble first, and back. Decoding validates every
 * pair through digitValue, refuses odd lengths or any non-digit, and turns empty text into no
 * bytes.
 */
#include "platform/foundation/hex.h"

namespace platform::hex {

std::string encode(std::span<const uint8_t> bytes, Letters letters) {
  const char* digits = letters == Letters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<Bytes> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digitValue(text[i]);
    const int lo = digitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4f" gives 4 shifted to 64, or'd with 15, making 79.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace platform::hex
