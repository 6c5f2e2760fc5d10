#pragma once
// Reading and writing the bodies of ME-series requests and replies, for the
// simulated reader's scripts: fixed fields, two-byte BCD lengths, ASCII.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/mereader/me_frame.h"
#include "sim/mereader/me_reader_core.h"

namespace sim {

// Reads a body field by field; every read is bounded by the body.
class MeBodyReader {
 public:
  explicit MeBodyReader(const Bytes& body) : body_(body) {}

  std::optional<uint8_t> byte() {
    if (at_ >= body_.size()) return std::nullopt;
    return body_[at_++];
  }
  std::optional<Bytes> fixed(size_t n) {
    if (body_.size() - at_ < n) return std::nullopt;
    Bytes out(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  // Two bytes of four BCD digits, then that many bytes.
  std::optional<Bytes> variable() {
    auto prefix = fixed(2);
    if (!prefix) return std::nullopt;
    size_t n = 0;
    for (uint8_t b : *prefix) {
      if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
      n = n * 100 + (b >> 4) * 10 + (b & 0x0F);
    }
    return fixed(n);
  }
  // A big-endian unsigned number `width` bytes wide.
  std::optional<uint32_t> integer(size_t width) {
    auto bytes = fixed(width);
    if (!bytes) return std::nullopt;
    uint32_t value = 0;
    for (uint8_t b : *bytes) value = value << 8 | b;
    return value;
  }
  bool atEnd() const { return at_ >= body_.size(); }

 private:
  const Bytes& body_;
  size_t at_ = 0;
};

// Appends the bytes after their length as two bytes of four BCD digits (at
// most 9999 bytes go).
inline void meAppendVariable(Bytes& out, const Bytes& bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 9999);
  out.push_back(static_cast<uint8_t>((n / 1000) << 4 | (n / 100) % 10));
  out.push_back(static_cast<uint8_t>(((n / 10) % 10) << 4 | n % 10));
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

inline Bytes meAscii(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The scripts' shorthands: a text's bytes, and the reply that refuses a
// request (result "99").
inline Bytes ascii(const std::string& text) { return meAscii(text); }
inline MeAction refuse() { return MeAction::reply("99"); }

}  // namespace sim
