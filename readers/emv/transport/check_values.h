#pragma once
// The two check values of the EMV reader frames: the CRC-8 that ends every frame
// and the CRC-16 "pair" check byte that some replies carry inside their data.

#include <cstddef>
#include <cstdint>

#include "platform/foundation/value.h"

// CRC-8/SMBUS: polynomial 0x07, initial 0x00, MSB first, no reflection, no final XOR.
// A count of 0 or less gives 0x00.
uint8_t GA_Crc8(const uint8_t* data, int64_t count);
inline uint8_t GA_Crc8(const platform::Bytes& data) {
  return GA_Crc8(data.data(), static_cast<int64_t>(data.size()));
}

// CRC-16 with polynomial 0x1021, MSB first, no reflection, no final XOR, from `initial`.
uint16_t GA_Crc16(const uint8_t* data, int64_t count, uint16_t initial);

// The pair check byte: a = CRC-16 from 0x1234, b = CRC-16 from 0x5678, s = a + b
// (16 bits); the byte is the low 8 bits of s XOR (s >> 8).
uint8_t GA_Crc16PairCheckByte(const uint8_t* data, int64_t count);
inline uint8_t GA_Crc16PairCheckByte(const platform::Bytes& data) {
  return GA_Crc16PairCheckByte(data.data(), static_cast<int64_t>(data.size()));
}
