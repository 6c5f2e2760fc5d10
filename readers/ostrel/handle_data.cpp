/*
 * Builds the Ostrel reader's command packets as hex text, and copies the data out of a PIN reply
 * frame. Each builder starts a PacketWriter with the class, code and time-out, chains its fields
 * in wire order, and calls finish(). finish() fills in the length and hex-encodes the bytes, or
 * gives nullopt if a field or the whole packet overflowed. MAC builders send fold() of their data
 * instead of the data itself. The single HandleData instance lives in a SingleInstance slot, and
 * resetForTesting clears that slot.
 */
#include "readers/ostrel/handle_data.h"

#include <algorithm>

#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "readers/ostrel/ostrel_hex.h"

namespace {

// Assembles one packet; any field that does not fit spoils the whole packet.
class PacketWriter {
 public:
  // Six header bytes: a leading 00, class, code and time-out, then two length bytes left at zero
  // until finish() writes them.
  PacketWriter(uint8_t cls, uint8_t code, uint8_t timeout) : bytes_{0x00, cls, code, timeout, 0x00, 0x00} {}

  PacketWriter& byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  PacketWriter& raw(OstrelField data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // A string longer than kMaxString writes nothing and clears fits_ for good; later fields still
  // append, but finish() then returns nullopt. For example, a 256-byte vendor makes
  // Request_ReNewVT give nullopt.
  PacketWriter& string(OstrelField s) {
    if (s.size() > HandleData::kMaxString) {
      fits_ = false;
      return *this;
    }
    return byte(static_cast<uint8_t>(s.size())).raw(s);
  }
  // The limit applies to the whole packet, header included, so at most 502 data bytes fit. Worked
  // example for Request_GetRandom(5): the bytes are 00 02 02 04 00 00 05, so n = 7 - 6 = 1 and
  // bytes 4 and 5 become 00 01.
  std::optional<std::string> finish() {
    if (!fits_ || bytes_.size() > HandleData::kMaxPacket) return std::nullopt;
    const size_t n = bytes_.size() - 6;
    bytes_[4] = static_cast<uint8_t>(n >> 8);
    bytes_[5] = static_cast<uint8_t>(n);
    return OstrelHex::bytesToHex(bytes_);
  }

 private:
  platform::Bytes bytes_;
  bool fits_ = true;
};

// The data zero-padded to whole 8-byte blocks, all blocks XORed into one.
std::array<uint8_t, 8> fold(OstrelField data) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < data.size(); ++i) out[i % 8] ^= data[i];
  return out;
}

// Safe to dereference here: a packet with only a header has no string to spoil it, and its 6 bytes
// are under kMaxPacket.
std::string fixed(uint8_t cls, uint8_t code, uint8_t timeout) { return *PacketWriter(cls, code, timeout).finish(); }

platform::SingleInstance<HandleData>& instanceSlot() {
  // A function-local static, so the slot is built on first use and registers resetForTesting as
  // its reset hook.
  static platform::SingleInstance<HandleData> slot("HandleData", &HandleData::resetForTesting);
  return slot;
}

}  // namespace

std::shared_ptr<HandleData> HandleData::getInstance() { return instanceSlot().instance(); }

void HandleData::resetForTesting() { instanceSlot().reset(); }

std::string HandleData::Request_GetKsn() const { return fixed(0x02, 0x00, 0x04); }
std::string HandleData::Request_GetExtKsn() const { return fixed(0x02, 0x80, 0x04); }
// count is a plain data byte, so the packet is 7 bytes and finish() always has a value.
std::string HandleData::Request_GetRandom(uint8_t count) const {
  return *PacketWriter(0x02, 0x02, 0x04).byte(count).finish();
}
std::string HandleData::Request_VT() const { return fixed(0x02, 0x12, 0x04); }
std::string HandleData::Request_GetCardNo(uint8_t timeout) const { return fixed(0x03, 0x00, timeout); }
std::string HandleData::Request_GetTrackPlaintext(uint8_t timeout) const { return fixed(0x03, 0x01, timeout); }
std::string HandleData::Request_Exit() const { return fixed(0x09, 0x07, 0x04); }
std::string HandleData::Request_BatLevel() const { return fixed(0x09, 0x08, 0x04); }
std::string HandleData::Request_ReTrans() const { return fixed(0x09, 0x09, 0x04); }
std::string HandleData::getTerminalType() const { return fixed(0x09, 0x1B, 0x03); }
std::string HandleData::Request_PrtState() const { return fixed(0x0B, 0x00, 0x04); }

std::optional<std::string> HandleData::Request_ReNewVT(OstrelField vendor, OstrelField terid) const {
  return PacketWriter(0x02, 0x11, 0x04).string(vendor).string(terid).finish();
}

std::optional<std::string> HandleData::Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey,
                                                        OstrelField desKey) const {
  const OstrelField keys[] = {pinKey, macKey, desKey};
  uint8_t given = 0;
  // given counts only non-empty keys. With a PIN and a DES key, the data is first, 02, 01 len PIN,
  // 03 len DES; the tag comes from the key's position, not from its order among the keys sent.
  for (const auto& key : keys) given += key.empty() ? 0 : 1;
  PacketWriter w(0x02, 0x10, 0x04);
  w.byte(first).byte(given);
  for (uint8_t tag = 1; tag <= 3; ++tag) {
    if (!keys[tag - 1].empty()) w.byte(tag).string(keys[tag - 1]);
  }
  return w.finish();
}

std::optional<std::string> HandleData::Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                      uint8_t time) const {
  return PacketWriter(0x02, 0x07, time).byte(first).byte(keyIndex).string(random).finish();
}

std::optional<std::string> HandleData::Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash,
                                                      OstrelField random, OstrelField panData, uint8_t time) const {
  static constexpr uint8_t kNoPan[8] = {};
  PacketWriter w(0x02, 0x05, time);
  w.byte(first).byte(keyIndex).string(cash).string(random);
  // Any length other than 8 sends zeros, e.g. a 7-byte PAN or an empty one.
  w.raw(panData.size() == 8 ? panData : OstrelField(kNoPan));
  return w.finish();
}

std::optional<std::string> HandleData::Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                      OstrelField data) const {
  PacketWriter w(0x02, 0x06, 0x04);
  // The 00 after first is what GetMac and CheckMac send here; CheckMac2 and CheckMacEx send 01.
  // With empty data, no fold block is written at all.
  w.byte(first).byte(0x00).byte(keyIndex).string(random);
  if (!data.empty()) w.raw(fold(data));
  return w.finish();
}

std::optional<std::string> HandleData::Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                        OstrelField data) const {
  // Worked example: 20 data bytes fold only the first 12, and the trailing 8 are not sent. An
  // 11-byte input is folded whole. Unlike GetMac, the fold is always written, as eight zeros for
  // empty data.
  if (data.size() >= 12) data = data.first(data.size() - 8);
  return PacketWriter(0x02, 0x06, 0x04).byte(first).byte(0x00).byte(keyIndex).string(random).raw(fold(data)).finish();
}

std::optional<std::string> HandleData::Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                         OstrelField data, OstrelField mac) const {
  PacketWriter w(0x02, 0x06, 0x04);
  w.byte(first).byte(0x01).byte(keyIndex).string(random);
  if (!data.empty()) {
    // A short mac fails only when there is data; with empty data neither the fold nor the mac is
    // sent.
    if (mac.size() < 8) return std::nullopt;
    w.raw(fold(data)).raw(mac.first(8));
  }
  return w.finish();
}

std::optional<std::string> HandleData::Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                          OstrelField data, OstrelField mac) const {
  PacketWriter w(0x02, 0x06, 0x04);
  w.byte(first).byte(0x01).byte(keyIndex).string(random);
  if (!data.empty()) w.raw(fold(data));
  // mac is appended whole whatever its length, and also when data is empty; only kMaxPacket limits
  // it.
  return w.raw(mac).finish();
}

std::optional<std::string> HandleData::Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max,
                                                     uint8_t keyindex, OstrelField random, OstrelField title) const {
  return PacketWriter(0x02, 0x87, timeout).byte(first).byte(min).byte(max).byte(keyindex).string(random)
      .string(title).finish();
}

std::optional<std::string> HandleData::Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash,
                                                       OstrelField appendData, uint8_t time) const {
  return PacketWriter(0x02, 0x08, time).byte(first).string(parameterRandom).string(cash).string(appendData).finish();
}

std::optional<std::string> HandleData::Request_ExtConOper(uint8_t first, OstrelField parameterRandom,
                                                          OstrelField cash, OstrelField appendData,
                                                          uint8_t time) const {
  return PacketWriter(0x02, 0x88, time).byte(first).string(parameterRandom).string(cash).string(appendData).finish();
}

std::optional<std::string> HandleData::Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex,
                                                              uint8_t desKeyIndex, uint8_t macKeyIndex,
                                                              uint8_t ctrlMode, OstrelField parameterRandom,
                                                              OstrelField cash, OstrelField appendData,
                                                              uint8_t time) const {
  return PacketWriter(0x02, 0x93, time).byte(mode).byte(ctrlMode).byte(pinKeyIndex).byte(desKeyIndex)
      .byte(macKeyIndex).string(parameterRandom).string(cash).string(appendData).finish();
}

std::optional<std::string> HandleData::Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode,
                                                       OstrelField parameterRandom, OstrelField data) const {
  // The wire order puts mode before first, the reverse of the parameter order. data goes out raw,
  // with no length byte.
  return PacketWriter(0x02, 0x04, timeout).byte(mode).byte(first).string(parameterRandom).raw(data).finish();
}

std::optional<std::string> HandleData::Request_ThroughOrders(uint8_t first, uint8_t ordersIndex,
                                                             OstrelField ordersData, uint8_t timeout) const {
  // ordersData is sent as it is after the index byte, so only the 502-byte data limit bounds it.
  return PacketWriter(0x02, 0xFF, timeout).byte(first).byte(ordersIndex).raw(ordersData).finish();
}

std::optional<std::string> HandleData::UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data,
                                                                uint8_t time) const {
  return PacketWriter(0x09, 0x22, time).byte(first).byte(pageNum).raw(data).finish();
}

std::optional<std::string> HandleData::secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data,
                                                      uint8_t time) const {
  // The two prefix bytes come first, raw, followed by data without a length byte.
  return PacketWriter(0x09, 0x23, time).raw(prefix).raw(data).finish();
}

std::optional<std::string> HandleData::Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count,
                                                       OstrelField data) const {
  // Worked example: package 2 of 3 gives (2 << 4) | 3 = 0x23. The cast keeps only the low 8 bits,
  // so package values above 15 lose their high bits, and totals above 15 keep only their low
  // nibble. The time-out is always 0x19.
  return PacketWriter(0x0B, 0x01, 0x19).byte(static_cast<uint8_t>(package << 4 | (totalPackage & 0x0F)))
      .byte(count).raw(data).finish();
}

std::optional<std::string> HandleData::display(std::string_view utf8Text, uint8_t timer) const {
  auto encoded = platform::text::encode(utf8Text, platform::text::Encoding::GB18030);
  if (!encoded) return std::nullopt;
  // The encoded text is the whole data, sent without a length byte; an encoding longer than 502
  // bytes also yields nullopt.
  return PacketWriter(0x0D, 0x00, timer).raw(*encoded).finish();
}

int HandleData::GetEnPinData(std::span<const uint8_t> frame, std::span<uint8_t> pin) {
  if (frame.size() < 9) return 0;
  // Big-endian length from frame bytes 7 and 8. Because of the size check above, frame.size() - 9
  // below cannot wrap.
  const size_t n = size_t{frame[7]} << 8 | frame[8];
  if (n > frame.size() - 9 || n > pin.size()) return -1;
  // Worked example: a 13-byte frame stating length 4, with pin holding 4 or more bytes, copies
  // frame bytes 9..12 and returns 4. A stated length of 5 returns -1.
  std::copy_n(frame.begin() + 9, n, pin.begin());
  return static_cast<int>(n);
}
