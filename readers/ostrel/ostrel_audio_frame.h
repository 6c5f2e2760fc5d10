#pragma once
// Frames of the audio-jack link.
//
// Outgoing (phone to reader): 'M', a big-endian length, the packet bytes and
// an XOR check byte over everything before it. Three forms, one per link:
// - F2F 4k: length = payload bytes, nothing added;
// - F2F 1k: a payload of 248 to 251 bytes gets four zero bytes (the reader
//   cannot take those lengths), counted in the length;
// - FSK: padded as F2F 1k, then a 4-byte MAC of the (padded) payload; the
//   length counts the MAC too.
// Replies (reader to phone): 'm', a big-endian length L, L payload bytes and
// the check byte; only the first L + 4 bytes count.
//
// The MAC: the payload in 8-byte blocks (the last one zero-filled) XORed
// together, encrypted with single DES under the MAC key; its first 4 bytes.
// The MAC key is shared with the reader and is a setting of the stack with no
// default value: without it no FSK frame is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/foundation/value.h"

using OstrelMacKey = std::array<uint8_t, 8>;

struct OstrelAudioFrame {
  static constexpr uint8_t kCommandMark = 0x4D;  // 'M'
  static constexpr uint8_t kReplyMark = 0x6D;    // 'm'
  // The MAC works over at most this many payload bytes.
  static constexpr size_t kMacMaxBytes = 2000;

  // Each builder takes the packet as hex text (OstrelHex rules).
  static platform::Bytes buildF2F4k(std::string_view packetHex);
  static platform::Bytes buildF2F1k(std::string_view packetHex);
  // Empty without a key, or with a payload longer than the MAC takes.
  static platform::Bytes buildFsk(std::string_view packetHex, const std::optional<OstrelMacKey>& key);

  // A reply frame starting at bytes[0]: at least L + 4 bytes and the check
  // byte at L + 3 equal to the XOR of the L + 3 before it.
  static bool checkReply(std::span<const uint8_t> bytes);

  // The 4-byte MAC of `data` (at most kMacMaxBytes bytes are used).
  static std::array<uint8_t, 4> mac(std::span<const uint8_t> data, const OstrelMacKey& key);
  // One block of single DES encryption.
  static std::array<uint8_t, 8> desEncrypt(const std::array<uint8_t, 8>& block, const OstrelMacKey& key);
};
