/*
 * Turns status codes into readable text and moves single samples between float and 8- or 16-bit
 * PCM bytes, honouring the format's signedness and byte order.
 */
#include "platform/audio/format.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

std::string statusText(Status status) {
  const auto u = static_cast<uint32_t>(status);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char ch = static_cast<char>((u >> shift) & 0xFF);
    // Any unprintable byte gives the decimal number instead; kInvalidParameter (-50) has a top
    // byte of 0xFF and reads "-50".
    if (ch < 0x20 || ch > 0x7E) return std::to_string(status);
    text.push_back(ch);
  }
  return text;
}

float readSample(const StreamFormat& format, const uint8_t* frame, int channel) {
  if (format.bitsPerChannel == 8) {
    const uint8_t b = frame[channel];
    // Unsigned samples are offset by 128, so 0x80 reads as 0 and 0x00 as -1.
    const int v = format.isSigned ? static_cast<int8_t>(b) : static_cast<int>(b) - 128;
    return static_cast<float>(v) / 128.0f;
  }
  const uint8_t* p = frame + 2 * channel;
  const uint16_t raw = format.bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                                        : static_cast<uint16_t>((p[1] << 8) | p[0]);
  const int v = format.isSigned ? static_cast<int16_t>(raw) : static_cast<int>(raw) - 32768;
  return static_cast<float>(v) / 32768.0f;
}

void writeSample(const StreamFormat& format, uint8_t* frame, int channel, float value) {
  const float clipped = std::clamp(value, -1.0f, 1.0f);
  if (format.bitsPerChannel == 8) {
    // Scaling by 128 puts 1.0 at 128, one past the top, so the clamp keeps it at 127; 16 bits
    // clamps the same way at 32767.
    const int v = std::clamp(static_cast<int>(std::lround(clipped * 128.0f)), -128, 127);
    frame[channel] = format.isSigned ? static_cast<uint8_t>(static_cast<int8_t>(v)) : static_cast<uint8_t>(v + 128);
    return;
  }
  const int v = std::clamp(static_cast<int>(std::lround(clipped * 32768.0f)), -32768, 32767);
  const uint16_t raw = format.isSigned ? static_cast<uint16_t>(static_cast<int16_t>(v)) : static_cast<uint16_t>(v + 32768);
  uint8_t* p = frame + 2 * channel;
  if (format.bigEndian) {
    p[0] = static_cast<uint8_t>(raw >> 8);
    p[1] = static_cast<uint8_t>(raw & 0xFF);
  } else {
    p[0] = static_cast<uint8_t>(raw & 0xFF);
    p[1] = static_cast<uint8_t>(raw >> 8);
  }
}

}  // namespace platform::audio
