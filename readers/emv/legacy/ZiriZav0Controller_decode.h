#pragma once
// What the reply decoder's files share: one decoding run's inputs and the
// small readers of reply bytes and hex text. Every reader looks only at bytes
// that are present.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"

struct ZiriZav0Controller::Reply {
  uint8_t id = 0;
  std::string name;      // the reply's name in the command set
  std::string inFlight;  // the command in flight when the run started
  platform::Bytes data;  // the bytes after the reply id
  std::string hex;       // upper-case hex text of data, two digits per byte

  size_t size() const { return data.size(); }
  // Byte i; only called once the length has been checked.
  uint8_t at(size_t i) const { return data[i]; }
  // The id as it ends an error text: two hex digits.
  std::string idText() const { return twoHex(id); }

  static std::string twoHex(unsigned value) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", value & 0xFF);
    return b;
  }
};

namespace zz0decode {

// Digits [from, from + count) of the text, or "" when they are not all there.
inline std::string digits(const std::string& hex, size_t from, size_t count) {
  if (from + count > hex.size()) return "";
  return hex.substr(from, count);
}
// Digits from `from` to the end, or "".
inline std::string digitsFrom(const std::string& hex, size_t from) { return from < hex.size() ? hex.substr(from) : ""; }

}  // namespace zz0decode
