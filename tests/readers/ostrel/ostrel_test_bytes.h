#pragma once
// Test helpers for the Ostrel stack: runs of bytes and reply frames built
// here, independent of the code under test.

#include <cstdint>

#include "platform/foundation/value.h"
#include "support/test_bytes.h"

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
