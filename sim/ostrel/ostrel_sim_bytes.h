#pragma once
// Byte helpers both faces of the simulated Ostrel reader (radio and jack)
// build their replies with: packed digits, length-prefixed fields, the amount
// as packed BCD, the XOR check.

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "sim/cards/cards.h"

namespace sim::ostrel_bytes {

platform::Bytes asciiOf(const std::string& s);
// XOR of the first `count` bytes.
uint8_t xorOf(const platform::Bytes& bytes, size_t count);
// Digits two to a byte; any other character as the nibble D; padded with F.
platform::Bytes packDigits(const std::string& text);
// One length byte, then the bytes.
void appendString(platform::Bytes& out, const platform::Bytes& s);
// The chip card's part of the card data: the PAN sequence number, the CVM
// results, then field 55 (the card's tags and the transaction's) after its
// two-byte length.
platform::Bytes chipBlock(const cards::ChipCard& chip, const platform::Bytes& amount, const platform::Bytes& date);
// Amount text such as "12.30" in cents, as 6 packed BCD bytes.
platform::Bytes amountBcd(const std::string& amount);

// The byte the reader XORs its card data with: its whole "encryption".
inline constexpr uint8_t kCipher = 0x5A;

}  // namespace sim::ostrel_bytes
