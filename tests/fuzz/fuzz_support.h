#pragma once
// What the fuzz targets share: a log that formats every line (debug lines
// included) and drops it, and a reader that takes typed values off the front
// of an input, so one input can choose a variant and carry its data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/log.h"
#include "platform/foundation/value.h"

namespace fuzz {

// Set-up a target needs beyond the quiet log (time zone, classes, bundle);
// defined only by the targets that need one. Runs once, before any input.
__attribute__((weak)) void setUp();

inline void quietLog() {
  platform::log::setLevel(platform::log::Level::Debug);
  platform::log::setSink([](platform::log::Level, std::string_view, std::string_view) {});
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  // 0 once the input is used up.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t word() {
    uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
  }
  bool flag() { return byte() & 1; }
  // Up to n bytes.
  platform::Bytes take(size_t n) {
    n = n < remaining() ? n : remaining();
    platform::Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  // A chunk whose length is the next byte.
  platform::Bytes chunk() { return take(byte()); }
  platform::Bytes rest() { return take(remaining()); }
  std::string restText() {
    std::string out(reinterpret_cast<const char*>(data_ + pos_), remaining());
    pos_ = size_;
    return out;
  }
  // Text up to the next `separator` (consumed) or the end.
  std::string textUntil(char separator) {
    std::string out;
    while (pos_ < size_) {
      char c = static_cast<char>(data_[pos_++]);
      if (c == separator) break;
      out.push_back(c);
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
