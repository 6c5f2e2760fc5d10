#pragma once
// Test helpers: bytes from spaced hex text, independent of the code under test.
// Unlike platform::hex::decode, any character that is no hex digit is skipped.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

inline platform::Bytes H(std::string_view spaced) {
  platform::Bytes out;
  int nibble = -1;
  for (char c : spaced) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline platform::Bytes zeros(size_t n) { return platform::Bytes(n, 0x00); }

inline platform::Bytes cat(std::initializer_list<platform::Bytes> parts) {
  platform::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline platform::Bytes ascii(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }
