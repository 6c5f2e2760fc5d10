#pragma once
// Test helpers of the ME-series reader tests: bodies built from their parts.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/foundation/text.h"
#include "platform/foundation/value.h"

namespace metest {

using platform::Bytes;

inline Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A variable field: its length in two BCD bytes, then the bytes.
inline Bytes var(const Bytes& b) {
  const size_t n = b.size();
  return cat({{static_cast<uint8_t>((n / 1000) << 4 | (n / 100) % 10), static_cast<uint8_t>((n / 10 % 10) << 4 | n % 10)},
              b});
}
inline Bytes gb(std::string_view s) { return *platform::text::encode(s, platform::text::Encoding::GB18030); }
// The bytes one at a time, as a link that delivers them singly.
inline std::vector<Bytes> byteByByte(const Bytes& b) {
  std::vector<Bytes> out;
  for (uint8_t x : b) out.push_back({x});
  return out;
}

}  // namespace metest
