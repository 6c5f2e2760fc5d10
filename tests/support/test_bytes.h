#pragma once
// Test helpers: bytes from spaced hex text, independent of the code under test,
// and bytes put together. Unlike platform::hex::decode, any character that is
// no hex digit is skipped ("02 0004 1D08", "9F1A-02"), and a last lone digit
// is dropped.

#include <cstdint>
#include <initializer_list>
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

// "01 AB": the bytes in upper-case hex with a space between, as tests compare them.
inline std::string hexText(const platform::Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s.push_back(' ');
    s.push_back(d[b[i] >> 4]);
    s.push_back(d[b[i] & 15]);
  }
  return s;
}

inline platform::Bytes zeros(size_t n) { return platform::Bytes(n, 0x00); }

inline platform::Bytes cat(std::initializer_list<platform::Bytes> parts) {
  platform::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline platform::Bytes ascii(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }
