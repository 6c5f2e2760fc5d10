#pragma once
// The small frames that carry bytes over the audio jack, and their check
// byte.
//
// Audio link frame (what the audio port sends and receives):
//   A5 | flags<<4 | len>>8 | len & FF | 11 | payload | CRC | 5A
// where len = payload length + 1 and the CRC covers everything between the
// start byte and itself. Flags: 0x80 more fragments follow, 0x40 first frame
// of a command (with 0x20) or the reader restarting the sequence (without),
// 0x20 acknowledgement, 0x10 the sequence bit.
//
// Command frame (what the waveform builder wraps around raw command bytes,
// such as the start command F2 00):
//   A5 | n>>8 | n & FF | bytes | CRC | 5A
// Bytes that already look like a frame (longer than 5, starting A5) pass
// through unchanged.
//
// The check byte is CRC-8/MAXIM: reflected polynomial 0x8C, initial 0, no
// final exclusive or.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

inline constexpr uint8_t kNLAudioFrameStart = 0xA5;
inline constexpr uint8_t kNLAudioFrameEnd = 0x5A;
inline constexpr uint8_t kNLAudioFrameKindLink = 0x11;
inline constexpr uint8_t kNLAudioFrameKindLaunch = 0x3A;
inline constexpr uint8_t kNLAudioFrameKindLaunchAlt = 0x3B;

// The CRC of data[first, end); 0 when first is not below end.
uint8_t fskCrc8(const uint8_t* data, size_t first, size_t end);
// The check value of a received frame of n bytes: 0 when n <= 3, otherwise
// the CRC of offsets 1 to n - 3. The frame is valid when it equals byte n - 2.
uint8_t fskFrameChecksum(const uint8_t* frame, size_t n);

// An audio link frame for the payload (may be empty) with the high nibble of
// `flags`.
platform::Bytes NLAudioLinkFramePack(const platform::Bytes& payload, uint8_t flags);

class NLPacker {
 public:
  virtual ~NLPacker() = default;
  virtual platform::Bytes pack(const platform::Bytes& data) = 0;
};

class NLFramePacker : public NLPacker {};

class NLCmdFramePacker : public NLFramePacker {
 public:
  platform::Bytes pack(const platform::Bytes& data) override;
};

class NLCmdFramePackerFactory {
 public:
  // The current packer's pack: a process-wide NLCmdFramePacker unless one was
  // installed.
  static platform::Bytes pack(const platform::Bytes& data);
  // Installs a packer (nullptr: back to the default). The factory keeps it.
  static void setCmdFramePacker(std::shared_ptr<NLPacker> packer);
};

class NLDataUtil {
 public:
  static void appendByte(uint8_t byte, platform::Bytes& data);
  // '0'-'9', 'a'-'f', 'A'-'F' to their values; anything else 255.
  static uint8_t hexStr2byte(char ch);
  // nullopt for no text or text of odd length; each pair gives
  // (first * 16 + second) mod 256.
  static std::optional<platform::Bytes> hexStr2Data(std::optional<std::string_view> text);
};
