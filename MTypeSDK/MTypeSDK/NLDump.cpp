#include "MTypeSDK/MTypeSDK/NLDump.h"

std::string NLDump::hexDumpWithData(std::span<const uint8_t> data) {
  return hexDumpWithBytes(data.data(), data.size());
}

std::string NLDump::hexDumpWithBytes(const uint8_t* bytes, size_t length) { return hexDumpWithBytes(bytes, 0, length); }

std::string NLDump::hexDumpWithBytes(const uint8_t* bytes, size_t offset, size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (!bytes || length < 1) return out;
  out.reserve(length * 2);
  for (size_t i = offset; i < offset + length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}
