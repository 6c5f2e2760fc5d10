#pragma once
// The simulated EMV reader's own codec: byte stuffing, the one-byte-command
// frame the reader takes its Init in, the channel frame it speaks otherwise,
// its CRC-8. Written from the wire formats, apart from the stack, so that a
// mistake in one does not pass in the other; its TLV is the simulators' shared
// codec (sim/tlv).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace sim::emv {

using platform::Bytes;

// Polynomial 0x07, initial 0, no reflection, no final XOR.
uint8_t crc8(const Bytes& data, size_t from = 0, size_t to = SIZE_MAX);

inline constexpr uint8_t kStart = 0xAA, kEnd = 0xBB, kEscape = 0xCC;

// AA, every byte with CC before each AA, BB or CC, BB.
Bytes stuff(const Bytes& frame);
// Length of the stuffed frame at the start of `bytes` (through its closing BB),
// or 0 when it is not complete yet (or does not start with AA).
size_t stuffedFrameLength(const Bytes& bytes);
// The frame inside a whole stuffed frame; nullopt when it is not one.
std::optional<Bytes> unstuff(const Bytes& stuffed);

// Command, flag, length (2 bytes, high first), data, CRC-8 over all before it.
Bytes commandFrame(uint8_t command, uint8_t flag, const Bytes& data);
struct CommandFrame {
  uint8_t command = 0;
  uint8_t flag = 0;
  Bytes data;
};
// nullopt for a frame cut short, too long or with a wrong check value.
std::optional<CommandFrame> parseCommandFrame(const Bytes& frame);

// Header 1, header 2, payload length (2 bytes, high first), payload, CRC-8.
struct ChannelFrame {
  uint8_t header1 = 0;
  uint8_t header2 = 0;
  Bytes payload;

  uint8_t status() const { return header1 & 0x07; }
  bool isResend() const { return (header1 & 0x40) != 0; }
  int maxBlockIndex() const { return header2 >> 4; }
  int currentBlockIndex() const { return header2 & 0x0F; }
};
Bytes channelFrame(const ChannelFrame& frame);
// The whole length of the channel frame at the start of `bytes` (4 + payload
// + 1), or 0 before its length bytes arrived.
size_t channelFrameLength(const Bytes& bytes);
// nullopt for a frame of the wrong length or with a wrong check value.
std::optional<ChannelFrame> parseChannelFrame(const Bytes& frame);
// The empty acknowledgement (status 0) and refusal (status 1).
Bytes channelAck();
Bytes channelNack();

std::string hex(const Bytes& bytes);

}  // namespace sim::emv
