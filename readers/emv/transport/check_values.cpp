/*
 * Table-driven CRC-8 and CRC-16 check values for the reader frames, plus a check byte that folds
 * two CRC-16 runs from different start values into one byte. Both lookup tables are built at
 * compile time from the polynomials and read by the per-byte loops.
 */
#include "readers/emv/transport/check_values.h"

#include <array>

namespace {

// Entry i is the CRC-8 of the single byte i, so the loop below handles a whole byte with one
// lookup.
constexpr std::array<uint8_t, 256> makeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> makeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // The byte is placed in the high half because this CRC-16 works MSB first.
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc8Table = makeCrc8Table();
constexpr auto kCrc16Table = makeCrc16Table();

}  // namespace

uint8_t GA_Crc8(const uint8_t* data, int64_t count) {
  uint8_t crc = 0;
  // Each step indexes the table with the running CRC XOR the next byte; a count of 0 or less skips
  // the loop and returns 0.
  for (int64_t i = 0; i < count; ++i) crc = kCrc8Table[crc ^ data[i]];
  return crc;
}

uint16_t GA_Crc16(const uint8_t* data, int64_t count, uint16_t initial) {
  uint16_t crc = initial;
  for (int64_t i = 0; i < count; ++i) {
    // The top byte of the CRC XOR the data byte picks the entry, and the low byte shifts up into
    // the high half.
    crc = static_cast<uint16_t>(kCrc16Table[((crc >> 8) & 0xFF) ^ data[i]] ^ (crc << 8));
  }
  return crc;
}

uint8_t GA_Crc16PairCheckByte(const uint8_t* data, int64_t count) {
  const uint16_t a = GA_Crc16(data, count, 0x1234);
  const uint16_t b = GA_Crc16(data, count, 0x5678);
  const uint16_t s = static_cast<uint16_t>(a + b);
  // Folds the 16-bit sum into one byte, for example s = 0x1234 gives 0x12 ^ 0x34 = 0x26.
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}
