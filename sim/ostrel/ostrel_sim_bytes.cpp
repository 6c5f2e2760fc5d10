#include "sim/ostrel/ostrel_sim_bytes.h"

namespace sim::ostrel_bytes {

using platform::Bytes;

Bytes asciiOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

uint8_t xorOf(const Bytes& bytes, size_t count) {
  uint8_t x = 0;
  for (size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

Bytes packDigits(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [&](size_t at) -> uint8_t {
      if (at >= text.size()) return 0x0F;
      const char c = text[at];
      return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0x0D;
    };
    out.push_back(static_cast<uint8_t>(nibble(i) << 4 | nibble(i + 1)));
  }
  return out;
}

void appendString(Bytes& out, const Bytes& s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

Bytes amountBcd(const std::string& amount) {
  std::string digits;
  size_t decimals = 0;
  bool point = false;
  for (char c : amount) {
    if (c == '.') {
      point = true;
    } else if (c >= '0' && c <= '9' && decimals < 2) {
      digits += c;
      if (point) ++decimals;
    }
  }
  digits += std::string(2 - decimals, '0');
  if (digits.size() > 12) digits = digits.substr(digits.size() - 12);
  return packDigits(std::string(12 - digits.size(), '0') + digits);
}

}  // namespace sim::ostrel_bytes
