/*
 * The reader-side codec for the simulated EMV reader. stuff and unstuff wrap a frame between AA
 * and BB with CC escapes. commandFrame and channelFrame build the same layout (two header bytes, a
 * big-endian length, the body, then crc8 over everything before it), and their parsers check that
 * layout. A reply is built as a channel frame and stuffed only when it carries Init.
 */
#include "sim/emvreader/emv_sim_codec.h"

#include <algorithm>
#include <cstdio>

namespace sim::emv {

// Works MSB first over data[from, to), with `to` clipped to the size. For example, the single byte
// 01 shifts left until 80, and the last shift overflows and XORs in 07, so crc8({01}) is 07.
uint8_t crc8(const Bytes& data, size_t from, size_t to) {
  uint8_t crc = 0;
  to = std::min(to, data.size());
  for (size_t i = from; i < to; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

Bytes stuff(const Bytes& frame) {
  Bytes out{kStart};
  for (uint8_t b : frame) {
    if (b == kStart || b == kEnd || b == kEscape) out.push_back(kEscape);
    out.push_back(b);
  }
  out.push_back(kEnd);
  return out;
}

size_t stuffedFrameLength(const Bytes& bytes) {
  if (bytes.empty() || bytes[0] != kStart) return 0;
  for (size_t i = 1; i < bytes.size(); ++i) {
    // Skipping the escaped byte means CC BB never closes the frame. For example, AA 01 CC BB BB
    // has length 5, not 4, and a buffer that ends on a lone CC is still incomplete (0).
    if (bytes[i] == kEscape) {
      ++i;  // the escaped byte, whatever it is
      continue;
    }
    if (bytes[i] == kEnd) return i + 1;
  }
  return 0;
}

std::optional<Bytes> unstuff(const Bytes& stuffed) {
  // Trailing bytes after the closing BB also fail this check, so the input must be exactly one
  // frame.
  if (stuffedFrameLength(stuffed) != stuffed.size()) return std::nullopt;
  Bytes out;
  for (size_t i = 1; i + 1 < stuffed.size(); ++i) {
    if (stuffed[i] == kEscape) ++i;
    out.push_back(stuffed[i]);
  }
  return out;
}

Bytes commandFrame(uint8_t command, uint8_t flag, const Bytes& data) {
  Bytes out{command, flag, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(crc8(out));
  return out;
}

std::optional<CommandFrame> parseCommandFrame(const Bytes& frame) {
  if (frame.size() < 5) return std::nullopt;
  const size_t length = static_cast<size_t>(frame[2]) << 8 | frame[3];
  // The declared length must match the whole size exactly: an empty body gives 5 bytes, and any
  // extra or missing byte fails.
  if (frame.size() != length + 5 || crc8(frame, 0, length + 4) != frame[length + 4]) return std::nullopt;
  return CommandFrame{frame[0], frame[1], Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(length))};
}

Bytes channelFrame(const ChannelFrame& frame) {
  Bytes out{frame.header1, frame.header2, static_cast<uint8_t>(frame.payload.size() >> 8),
            static_cast<uint8_t>(frame.payload.size())};
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  out.push_back(crc8(out));
  return out;
}

size_t channelFrameLength(const Bytes& bytes) {
  if (bytes.size() < 4) return 0;
  // The result may exceed bytes.size(); the caller waits until that many bytes have arrived.
  return (static_cast<size_t>(bytes[2]) << 8 | bytes[3]) + 5;
}

std::optional<ChannelFrame> parseChannelFrame(const Bytes& frame) {
  const size_t length = channelFrameLength(frame);
  if (length == 0 || frame.size() != length || crc8(frame, 0, length - 1) != frame[length - 1]) return std::nullopt;
  return ChannelFrame{frame[0], frame[1], Bytes(frame.begin() + 4, frame.end() - 1)};
}

// Four zero bytes have CRC 00, so the ACK is 00 00 00 00 00.
Bytes channelAck() { return channelFrame({0x00, 0x00, {}}); }
Bytes channelNack() { return channelFrame({0x01, 0x00, {}}); }

std::string hex(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

}  // namespace sim::emv
