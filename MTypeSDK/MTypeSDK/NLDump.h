#pragma once
// Hexadecimal dumps of bytes for texts and error messages: two upper-case
// digits a byte, nothing between them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class NLDump {
 public:
  static std::string hexDumpWithData(std::span<const uint8_t> data);
  static std::string hexDumpWithBytes(const uint8_t* bytes, size_t length);
  // Empty for a null pointer or a length below 1.
  static std::string hexDumpWithBytes(const uint8_t* bytes, size_t offset, size_t length);
};
