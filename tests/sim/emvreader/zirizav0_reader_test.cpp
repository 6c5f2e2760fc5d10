// The old-firmware reader's own codec: the one-byte-command frame, its
// acknowledgement and the byte stuffing around both.
#include "sim/emvreader/zirizav0_reader.h"

#include <gtest/gtest.h>

namespace {

using platform::Bytes;
using sim::ZiriZav0BleReader;

TEST(ZiriZav0Reader, FramesAcknowledgementsAndStuffing) {
  EXPECT_EQ(ZiriZav0BleReader::frame(0x7A, false, {0x10, 0x02}), (Bytes{0x7A, 0x00, 0x00, 0x02, 0x10, 0x02, 0x41}));
  EXPECT_EQ(ZiriZav0BleReader::frame(0x7A, true, {0x10, 0x02}), (Bytes{0x7A, 0x01, 0x00, 0x02, 0x10, 0x02, 0x23}));
  EXPECT_EQ(ZiriZav0BleReader::acknowledgement(0x50, 0x00), (Bytes{0xF1, 0x50, 0x00, 0x0B}));
  EXPECT_EQ(ZiriZav0BleReader::stuff({0x01, 0xAA, 0x02}), (Bytes{0xAA, 0x01, 0xCC, 0xAA, 0x02, 0xBB}));
  EXPECT_EQ(ZiriZav0BleReader::stuff({0xBB, 0xCC}), (Bytes{0xAA, 0xCC, 0xBB, 0xCC, 0xCC, 0xBB}));
  EXPECT_EQ(ZiriZav0BleReader::stuff({}), (Bytes{0xAA, 0xBB}));
}

TEST(ZiriZav0Reader, FaultNames) {
  EXPECT_EQ(sim::zirizav0FaultNamed("silent"), sim::ZiriZav0Fault::Silence);
  EXPECT_EQ(sim::zirizav0FaultName(sim::ZiriZav0Fault::RadioOff), "radio-off");
  EXPECT_FALSE(sim::zirizav0FaultNamed("silence"));
}

}  // namespace
