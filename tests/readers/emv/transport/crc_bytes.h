#pragma once
// Test helper: bytes closed by their CRC-8, as the reader's replies and blocks
// carry it.

#include "platform/foundation/value.h"
#include "readers/emv/transport/check_values.h"

inline platform::Bytes withCrc(platform::Bytes b) {
  b.push_back(GA_Crc8(b));
  return b;
}
