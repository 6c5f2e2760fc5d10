/*
 * Builds reply byte fields for the simulated reader: digits packed two to a byte, length-prefixed
 * fields, a 12-digit BCD amount, the XOR check, and a chip card's block ending in field 55.
 */
#include "sim/ostrel/ostrel_sim_bytes.h"

#include "sim/tlv/ber_tlv.h"

namespace sim::ostrel_bytes {

using platform::Bytes;

Bytes asciiOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The caller must keep count within bytes.size(): the bytes are indexed without a check.
uint8_t xorOf(const Bytes& bytes, size_t count) {
  uint8_t x = 0;
  for (size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

// An odd-length text ends on the pad nibble F, so "123" packs to 12 3F.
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

// Digits after a second decimal are dropped and missing decimals are filled with 0, so "12.3"
// gives "1230", padded to 00 00 00 00 12 30; more than 12 digits keep only the last 12.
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

Bytes chipBlock(const cards::ChipCard& chip, const Bytes& amount, const Bytes& date) {
  Bytes out;
  appendString(out, packDigits(chip.panSequence));
  out.insert(out.end(), chip.cvmResults.begin(), chip.cvmResults.end());
  Bytes field55;
  for (const auto& tag : chip.tags) tlv::append(field55, tag.tag, tag.value);
  tlv::append(field55, 0x9F26, {0x1C, 0x2B, 0x3A, 0x49, 0x58, 0x67, 0x76, 0x85});  // cryptogram
  tlv::append(field55, 0x9F27, {0x80});
  tlv::append(field55, 0x9F02, amount);
  tlv::append(field55, 0x9A, date);
  tlv::append(field55, 0x9C, {0x00});
  tlv::append(field55, 0x5F2A, {0x01, 0x56});
  tlv::append(field55, 0x9F1A, {0x01, 0x56});
  tlv::append(field55, 0x95, {0x00, 0x00, 0x00, 0x00, 0x00});
  tlv::append(field55, 0x9F37, {0x12, 0x34, 0x56, 0x78});
  tlv::append(field55, 0x9F34, chip.cvmResults);
  // Field 55's length goes in two bytes, high byte first.
  out.push_back(static_cast<uint8_t>(field55.size() >> 8));
  out.push_back(static_cast<uint8_t>(field55.size()));
  out.insert(out.end(), field55.begin(), field55.end());
  return out;
}

}  // namespace sim::ostrel_bytes
