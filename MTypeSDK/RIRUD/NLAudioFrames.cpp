/*
 * Packs payloads into the audio-jack frame layouts and computes their check byte from a table
 * built at compile time. fskCrc8 runs over a half-open range, so packers and the receiver can
 * cover just the bytes after the start marker. Command packing goes through a replaceable,
 * process-wide packer held under a mutex, with a standard packer used when none is installed. Hex
 * text is turned into bytes pairwise.
 */
#include "MTypeSDK/RIRUD/NLAudioFrames.h"

#include <array>

#include "platform/foundation/mutex.h"

using platform::Bytes;

namespace {

// Entry i is byte i after eight right-shift steps, each also exclusive-ored with 0x8C when the bit
// shifted out was 1; fskCrc8 then folds one whole byte per lookup instead of eight bit steps.
constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kCrcTable = makeTable();

// The packer installed in place of the standard one.
struct InstalledPacker {
  platform::Mutex mutex;
  std::shared_ptr<NLPacker> packer GUARDED_BY(mutex);
};
InstalledPacker& installedPacker() {
  static InstalledPacker installed;
  return installed;
}

}  // namespace

uint8_t fskCrc8(const uint8_t* data, size_t first, size_t end) {
  uint8_t crc = 0;
  // The running CRC exclusive-ored with the next byte selects the table entry; when first is not
  // below end the loop never runs and the initial 0 is answered.
  for (size_t i = first; i < end; ++i) crc = kCrcTable[crc ^ data[i]];
  return crc;
}

uint8_t fskFrameChecksum(const uint8_t* frame, size_t n) {
  if (n <= 3) return 0;
  // Skips offset 0 (the start byte) and stops before n - 2, leaving out the stored check and the
  // end byte; for n = 6 it covers offsets 1 to 3.
  return fskCrc8(frame, 1, n - 2);
}

Bytes NLAudioLinkFramePack(const Bytes& payload, uint8_t flags) {
  // The length counts the kind byte as well, so an empty payload gives 1.
  const size_t length = payload.size() + 1;
  Bytes frame;
  frame.reserve(payload.size() + 6);
  frame.push_back(kNLAudioFrameStart);
  // The flags' high nibble and the length's high byte are combined into the same byte.
  frame.push_back(static_cast<uint8_t>((flags & 0xF0) | ((length >> 8) & 0xFF)));
  frame.push_back(static_cast<uint8_t>(length & 0xFF));
  frame.push_back(kNLAudioFrameKindLink);
  frame.insert(frame.end(), payload.begin(), payload.end());
  // Computed before the check byte itself is appended, so it covers offsets 1 through the last
  // payload byte, which is the range fskFrameChecksum checks on receipt.
  frame.push_back(fskCrc8(frame.data(), 1, frame.size()));
  frame.push_back(kNLAudioFrameEnd);
  return frame;
}

Bytes NLCmdFramePacker::pack(const Bytes& data) {
  if (data.size() > 5 && data[0] == kNLAudioFrameStart) return data;
  Bytes frame;
  frame.reserve(data.size() + 5);
  frame.push_back(kNLAudioFrameStart);
  // Unlike the link frame there is no kind byte, so n is the raw data length; empty data still
  // gives a five-byte frame.
  frame.push_back(static_cast<uint8_t>((data.size() >> 8) & 0xFF));
  frame.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(fskCrc8(frame.data(), 1, frame.size()));
  frame.push_back(kNLAudioFrameEnd);
  return frame;
}

Bytes NLCmdFramePackerFactory::pack(const Bytes& data) {
  std::shared_ptr<NLPacker> packer;
  {
    auto& installed = installedPacker();
    platform::MutexLock lock(installed.mutex);
    // The pointer is copied under the lock and packing runs outside it, so a slow packer never
    // holds the mutex and a concurrent setCmdFramePacker cannot destroy the packer in use.
    packer = installed.packer;
  }
  if (packer) return packer->pack(data);
  static NLCmdFramePacker standard;
  return standard.pack(data);
}

void NLCmdFramePackerFactory::setCmdFramePacker(std::shared_ptr<NLPacker> packer) {
  auto& installed = installedPacker();
  platform::MutexLock lock(installed.mutex);
  installed.packer = std::move(packer);
}

void NLDataUtil::appendByte(uint8_t byte, Bytes& data) { data.push_back(byte); }

uint8_t NLDataUtil::hexStr2byte(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<uint8_t>(ch - 'a' + 10);
  if (ch >= 'A' && ch <= 'F') return static_cast<uint8_t>(ch - 'A' + 10);
  // hexStr2Data does not check for this 255, so a bad digit still yields a byte; "A5" gives 10 *
  // 16 + 5 = 165.
  return 255;
}

std::optional<Bytes> NLDataUtil::hexStr2Data(std::optional<std::string_view> text) {
  if (!text || text->size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text->size() / 2);
  for (size_t i = 0; i < text->size(); i += 2)
    out.push_back(static_cast<uint8_t>(hexStr2byte((*text)[i]) * 16 + hexStr2byte((*text)[i + 1])));
  return out;
}
