/*
 * Converts between bytes and the stack's lower-case hex text. Both functions are stateless and
 * build a fresh result on each call. The digit helper maps one hex character of either case to its
 * value, or to -1.
 */
#include "readers/ostrel/ostrel_hex.h"

#include <algorithm>

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string OstrelHex::bytesToHex(std::span<const uint8_t> bytes, size_t offset, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (offset >= bytes.size()) return {};
  count = std::min(count, bytes.size() - offset);
  std::string out;
  out.reserve(count * 2);
  for (size_t i = offset; i < offset + count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

platform::Bytes OstrelHex::hexToBytes(std::string_view text) {
  platform::Bytes out;
  out.reserve(text.size() / 2);
  int high = 0, low = 0;  // the previous pair's digits stand in for bad characters
  // Only whole pairs are read, so "abc" yields the single byte 0xab.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (int v = digit(text[i]); v >= 0) high = v;
    if (int v = digit(text[i + 1]); v >= 0) low = v;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}
