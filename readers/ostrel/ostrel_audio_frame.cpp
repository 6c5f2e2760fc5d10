// The one-block DES call of OpenSSL is marked deprecated in 3.x; the MAC needs
// exactly that primitive (no padding, no mode), so the warning is silenced here.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "readers/ostrel/ostrel_audio_frame.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

#include "readers/ostrel/ostrel_hex.h"

namespace {

constexpr size_t kPadFrom = 248;
constexpr size_t kPadTo = 251;
constexpr size_t kPadBytes = 4;

uint8_t xorOf(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

platform::Bytes frame(platform::Bytes payload, bool pad, const OstrelMacKey* key) {
  if (pad && payload.size() >= kPadFrom && payload.size() <= kPadTo) payload.resize(payload.size() + kPadBytes, 0);
  const size_t length = payload.size() + (key ? 4 : 0);
  if (length > 0xFFFF) return {};
  platform::Bytes out;
  out.reserve(length + 4);
  out.push_back(OstrelAudioFrame::kCommandMark);
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
  if (key) {
    const auto m = OstrelAudioFrame::mac(payload, *key);
    out.insert(out.end(), m.begin(), m.end());
  }
  out.push_back(xorOf(out));
  return out;
}

}  // namespace

platform::Bytes OstrelAudioFrame::buildF2F4k(std::string_view packetHex) {
  return frame(OstrelHex::hexToBytes(packetHex), false, nullptr);
}

platform::Bytes OstrelAudioFrame::buildF2F1k(std::string_view packetHex) {
  return frame(OstrelHex::hexToBytes(packetHex), true, nullptr);
}

platform::Bytes OstrelAudioFrame::buildFsk(std::string_view packetHex, const std::optional<OstrelMacKey>& key) {
  if (!key) return {};
  auto payload = OstrelHex::hexToBytes(packetHex);
  if (payload.size() + kPadBytes > kMacMaxBytes) return {};
  return frame(std::move(payload), true, &*key);
}

bool OstrelAudioFrame::checkReply(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const size_t length = size_t{bytes[1]} << 8 | bytes[2];
  if (bytes.size() < length + 4) return false;
  return xorOf(bytes.first(length + 3)) == bytes[length + 3];
}

std::array<uint8_t, 4> OstrelAudioFrame::mac(std::span<const uint8_t> data, const OstrelMacKey& key) {
  std::array<uint8_t, 8> block{};
  const size_t n = std::min(data.size(), kMacMaxBytes);
  for (size_t i = 0; i < n; ++i) block[i % 8] ^= data[i];
  const auto cipher = desEncrypt(block, key);
  return {cipher[0], cipher[1], cipher[2], cipher[3]};
}

std::array<uint8_t, 8> OstrelAudioFrame::desEncrypt(const std::array<uint8_t, 8>& block, const OstrelMacKey& key) {
  DES_cblock k, in, out;
  std::memcpy(k, key.data(), 8);
  std::memcpy(in, block.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  std::array<uint8_t, 8> result;
  std::memcpy(result.data(), out, 8);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(k, sizeof k);
  return result;
}
