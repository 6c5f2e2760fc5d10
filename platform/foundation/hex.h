#pragma once
// Bytes as hexadecimal text and back, for the plain case: two digits a byte,
// no separators, nothing padded or skipped. Owners whose hex rules differ on
// purpose (odd lengths, bad characters, spaces) keep their own converters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform::hex {

enum class Letters { Upper, Lower };

std::string encode(std::span<const uint8_t> bytes, Letters letters = Letters::Upper);
// Either letter case is read. nullopt for an odd length or any character that
// is not a hexadecimal digit.
std::optional<Bytes> decode(std::string_view text);
// The value of one hexadecimal digit (either case); -1 for any other character.
int digitValue(char c);

}  // namespace platform::hex
