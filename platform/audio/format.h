#pragma once
// Sample formats and the status codes of the audio stand-in.
//
// Calls answer a Status as the platform's C calls do: 0 for success, else a
// four-character code. Each call's failure can be injected (SimulatedJack).

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::audio {

using Status = int32_t;

constexpr Status fourCC(const char (&code)[5]) {
  return static_cast<Status>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                             static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

inline constexpr Status kNoErr = 0;
inline constexpr Status kSessionNotInitialized = fourCC("!ini");
inline constexpr Status kSessionAlreadyInitialized = fourCC("init");
inline constexpr Status kSessionCannotActivate = fourCC("!act");
inline constexpr Status kInvalidParameter = -50;
inline constexpr Status kQueueInvalidBuffer = -66687;
inline constexpr Status kQueueDisposed = -66678;  // the queue was disposed of
inline constexpr Status kUnitUninitialized = -10867;

// The four characters of a code, or its decimal number when it is not
// printable.
std::string statusText(Status status);

// Linear PCM, interleaved.
struct StreamFormat {
  double sampleRate = 48000;
  int channels = 1;
  int bitsPerChannel = 16;  // 8 or 16
  bool isSigned = true;
  bool bigEndian = false;

  size_t bytesPerFrame() const { return static_cast<size_t>(channels) * static_cast<size_t>(bitsPerChannel / 8); }
  bool valid() const {
    return sampleRate > 0 && channels >= 1 && channels <= 8 && (bitsPerChannel == 8 || bitsPerChannel == 16);
  }
};

// One sample in [-1, 1] of a channel of a frame, read from / written to the
// format's bytes. Writing clips to the format's range.
float readSample(const StreamFormat& format, const uint8_t* frame, int channel);
void writeSample(const StreamFormat& format, uint8_t* frame, int channel, float value);

}  // namespace platform::audio
