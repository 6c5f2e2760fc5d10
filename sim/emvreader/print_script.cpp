/*
 * Answers the print-pull commands of the API layer with lists of reader frames, all under one
 * mutex. 8108 resets the receipt count, the receipt index and the bytes gathered so far. Each 8116
 * appends one piece and acknowledges it, then asks for the next piece, closes the receipt, or ends
 * the pull.
 */
#include "sim/emvreader/print_script.h"
#include "sim/tlv/ber_tlv.h"

#include <utility>

namespace sim {

using platform::Bytes;
using Items = std::vector<std::pair<Bytes, Bytes>>;

namespace {

// Takes the first byte of a found TLV value, or `fallback` when the tag is absent or empty.
uint8_t byteOf(const std::optional<Bytes>& value, uint8_t fallback) {
  return value && !value->empty() ? value->front() : fallback;
}

}  // namespace

Bytes EmvPrintScript::frame(uint16_t code, const Items& items) const {
  return EmvApiReader::apiFrame(code, config_.batteryBits, tlv::write(items));
}

Bytes EmvPrintScript::requestPiece(uint8_t receipt, uint8_t piece) const {
  return frame(0x010A, {{{0xDF, 0x1A}, {0x00}}, {{0xDF, 0x1B}, {receipt}}, {{0xDF, 0x82, 0x22}, {piece}}});
}

std::vector<Bytes> EmvPrintScript::printed() const {
  platform::MutexLock lock(mutex_);
  return printed_;
}

std::optional<std::vector<EmvApiReader::ScriptedFrame>> EmvPrintScript::answer(uint16_t code, const Bytes& data) {
  // These acks get an empty list, which the caller can tell apart from nullopt for a code this
  // script does not handle.
  if (code == 0x810B || code == 0x810D || code == 0x8119) return std::vector<EmvApiReader::ScriptedFrame>{};
  if (code != 0x8108 && code != 0x8116) return std::nullopt;
  platform::MutexLock lock(mutex_);
  std::vector<EmvApiReader::ScriptedFrame> out;
  const auto add = [&](Bytes f) { out.push_back({std::move(f), false}); };
  if (code == 0x8108) {
    if (config_.silent) return out;
    receipts_ = byteOf(tlv::find(data, {0xDF, 0x19}), 1);
    receipt_ = 0;
    current_.clear();
    add(frame(0x0109, {{{0xDF, 0x52}, {0x00}}}));
    add(requestPiece(0, 0));
    return out;
  }
  const uint8_t index = byteOf(tlv::find(data, {0xDF, 0x82, 0x22}), 0);
  const uint8_t last = byteOf(tlv::find(data, {0xDF, 0x82, 0x23}), 0);
  const Bytes piece = tlv::find(data, {0xDF, 0x1C}).value_or(Bytes{});
  current_.insert(current_.end(), piece.begin(), piece.end());
  add(frame(0x0117, {}));
  const auto receipt = static_cast<uint8_t>(receipt_);
  // Worked example with DF19 02 and two pieces per receipt: index 0 gives 0117 and then 010A (0,
  // 1). Index 1 gives 0117, 010C, and 010A (1, 0). The second receipt's last piece gives 0117,
  // 010C, and 0118 with DF8216 00.
  if (index < last) {
    add(requestPiece(receipt, config_.askPastLastPiece ? static_cast<uint8_t>(last + 1) : static_cast<uint8_t>(index + 1)));
    return out;
  }
  printed_.push_back(std::exchange(current_, {}));
  // The receipt still counts as printed, but no further receipt is requested.
  if (config_.paperOut) {
    add(frame(0x010C, {{{0xDF, 0x52}, {0x01}}}));
    add(frame(0x0118, {{{0xDF, 0x82, 0x16}, {0x01}}}));
    return out;
  }
  add(frame(0x010C, {{{0xDF, 0x52}, {0x00}}}));
  if (++receipt_ < receipts_)
    add(requestPiece(static_cast<uint8_t>(receipt_), 0));
  else
    add(frame(0x0118, {{{0xDF, 0x82, 0x16}, {0x00}}}));
  return out;
}

}  // namespace sim
