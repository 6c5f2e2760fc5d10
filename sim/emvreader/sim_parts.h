#pragma once
// Parts the simulated EMV readers of every kind share: byte helpers, the key
// serial numbers and application they report, their pace on the jack and on
// the radio, and the tables that name their faults.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"
#include "sim/emvreader/waveform_gatherer.h"

namespace sim::emvparts {

using platform::Bytes;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// `bytes` in pieces of `size` (the last one shorter).
inline std::vector<Bytes> cut(const Bytes& bytes, size_t size) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < bytes.size(); at += size)
    out.emplace_back(bytes.begin() + static_cast<long>(at),
                     bytes.begin() + static_cast<long>(std::min(bytes.size(), at + size)));
  return out;
}

// Digits two a byte, a trailing half filled with 0.
inline Bytes bcd(const std::string& digits) {
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

// CRC-16, polynomial 0x1021, most significant bit first, from `crc`.
inline uint16_t crc16(const Bytes& data, uint16_t crc) {
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline platform::ble::Uuid uuid(std::string_view text) {
  return platform::ble::Uuid::fromString(text).value_or(platform::ble::Uuid{});
}

// The key serial numbers of the track data and of the PIN block.
inline const Bytes kTrackKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
inline const Bytes kPinKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x02};
// The debit application the readers report.
inline const Bytes kAid{0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01};
// What the reader's screen shows once the link is up.
inline constexpr const char* kReadyText = "蓝牙已连接";

// On the jack: the level a command must reach to be heard, and the pause
// before the answer (seconds).
inline constexpr float kHeard = WaveformGatherer::kHeard;
inline constexpr double kAnswerDelay = 0.01;

// On the radio: how late a late piece comes, and the size of the pieces a
// split answer comes in.
inline constexpr platform::Duration kLateBy = std::chrono::seconds(9);
inline constexpr size_t kSplitPiece = 5;

// A fault's name in the demo's and the tests' words.
template <class Fault>
struct FaultName {
  Fault fault;
  std::string_view name;
};
template <class Fault, size_t N>
std::string_view nameOf(const FaultName<Fault> (&names)[N], Fault fault) {
  for (const auto& f : names)
    if (f.fault == fault) return f.name;
  return "none";
}
template <class Fault, size_t N>
std::optional<Fault> faultNamed(const FaultName<Fault> (&names)[N], std::string_view name) {
  for (const auto& f : names)
    if (f.name == name) return f.fault;
  return std::nullopt;
}

}  // namespace sim::emvparts
