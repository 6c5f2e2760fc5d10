#pragma once
// Test helpers for the Ostrel stack: bytes from spaced hex text and reply
// frames built here, independent of the code under test.

#include <cstdint>
#include <initializer_list>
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

inline platform::Bytes cat(std::initializer_list<platform::Bytes> parts) {
  platform::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline platform::Bytes ascii(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

inline platform::Bytes run(size_t n, uint8_t first) {
  platform::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// A reply frame as the reader sends it: 'm', payload length, 00, class, code,
// status, data length, data, XOR of every byte before the check byte.
inline platform::Bytes replyFrame(uint8_t cls, uint8_t code, uint8_t status, const platform::Bytes& data) {
  const size_t payload = 6 + data.size();
  platform::Bytes f{0x6D, uint8_t(payload >> 8), uint8_t(payload), 0x00, cls, code, status,
                    uint8_t(data.size() >> 8), uint8_t(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}
