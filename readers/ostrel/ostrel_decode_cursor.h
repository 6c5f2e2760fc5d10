#pragma once
// What both Ostrel reply decoders (Bluetooth LE and headset jack) read replies
// with: a cursor that reads only within the reply's data and copies only
// within a field (anything else throws Malformed), the status filter, and the
// texts of copied fields.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/foundation/text.h"
#include "readers/ostrel/ostrel_hex.h"
#include "readers/ostrel/ostrel_result_data.h"

namespace ostrel_decode {

// 'm', payload length (2), 00, class, code, status, data length (2)
inline constexpr size_t kHeader = 9;

// A read past the reply's data or a copy past its field: the reply is malformed.
struct Malformed {};

class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> frame) : Cursor(frame, frame.size()) {}
  Cursor(std::span<const uint8_t> frame, size_t end) : frame_(frame), end_(std::min(end, frame.size())) {}

  size_t end() const { return end_; }

  uint8_t at(size_t i) const {
    if (i >= end_) throw Malformed{};
    return frame_[i];
  }
  uint32_t word(size_t i) const { return uint32_t{at(i)} << 8 | at(i + 1); }

  // n bytes from `from` into field; n is signed so a negative size computed
  // from the reply's own numbers is caught here too.
  template <size_t K>
  int copy(uint8_t (&field)[K], size_t from, long n) const {
    if (n < 0 || static_cast<size_t>(n) > K || from > end_ || static_cast<size_t>(n) > end_ - from) throw Malformed{};
    std::copy_n(frame_.begin() + static_cast<long>(from), n, field);
    return static_cast<int>(n);
  }
  // A length byte at p and that many bytes into field; answers the position after them.
  template <size_t K, class Len>
  size_t string(uint8_t (&field)[K], Len& len, size_t p) const {
    len = static_cast<Len>(copy(field, p + 1, at(p)));
    return p + 1 + at(p);
  }

 private:
  std::span<const uint8_t> frame_;
  size_t end_;
};

inline bool bit(uint8_t flags, int n) { return flags >> n & 1; }

// Statuses whose replies are decoded; others give a status-only record.
inline bool passesStatusFilter(uint8_t status) {
  switch (status) {
    case 0x00: case 0x01: case 0x80: case 0x81: case 0x84: case 0x86: case 0x87: case 0xF2: case 0xFC:
      return true;
    default:
      return false;
  }
}

template <size_t K>
std::string hexOf(const uint8_t (&field)[K], long len) {
  return OstrelHex::bytesToHex(std::span<const uint8_t>(field, static_cast<size_t>(std::clamp<long>(len, 0, K))));
}
template <size_t K>
std::string upperHexOf(const uint8_t (&field)[K], long len) {
  return platform::text::toUpper(hexOf(field, len));
}
template <size_t K>
std::string textOf(const uint8_t (&field)[K], long len) {
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(std::clamp<long>(len, 0, K)));
}

// The status-only record of a reply: status, command and the raw frame only.
inline void statusOnly(std::span<const uint8_t> frame, OstrelResultData& res) {
  std::memset(&res, 0, sizeof res);
  res.rawFrameLen = static_cast<int32_t>(std::min(frame.size(), sizeof res.rawFrame));
  std::copy_n(frame.begin(), res.rawFrameLen, res.rawFrame);
  res.command[0] = frame[4];
  res.command[1] = frame[5];
  res.status = frame[6];
}

}  // namespace ostrel_decode
