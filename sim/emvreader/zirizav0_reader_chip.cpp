/*
 * Simulates the old-firmware chip answers: OldFirmwareCard builds each reply's bytes, and
 * ZiriZav0ChipScript::installOn sends the reader's one-byte commands to them, answering under each
 * command's reply id. The static builders depend only on their input and the shared KSN. The
 * settings map is the only state; it belongs to one card and is touched under mutex_ by
 * readSettings and updateSettings. Every builder that ends in a check byte computes it last, over
 * everything already in the record.
 */
#include "sim/emvreader/sim_parts.h"
#include "sim/emvreader/zirizav0_reader_chip.h"
#include "sim/tlv/ber_tlv.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;

namespace {

constexpr uint8_t kMarker = 0x10;

// A throwaway cipher: every byte changes.
Bytes scrambleChip(Bytes data) {
  // The mask's low bit is forced to 1, so the mask is never zero and every output byte differs
  // from its input.
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= static_cast<uint8_t>((0xA5 + 31 * i) | 1);
  return data;
}

Bytes after(const Bytes& data, size_t from) {
  // The tail of data from index from; empty when from is at or past the end, so callers need no
  // length check.
  return from < data.size() ? Bytes(data.begin() + static_cast<long>(from), data.end()) : Bytes{};
}

}  // namespace

// The settings the card starts with, keyed by tag bytes; updateSettings may overwrite them or add
// more.
OldFirmwareCard::OldFirmwareCard()
    : settings_{{{0x9F, 0x1A}, {0x01, 0x56}},
                {{0x5F, 0x2A}, {0x01, 0x56}},
                {{0x9F, 0x33}, {0xE0, 0xF8, 0xC8}},
                {{0x9F, 0x35}, {0x22}}} {}

const Bytes& OldFirmwareCard::ksn() { return kPinKsn; }

Bytes OldFirmwareCard::atr() { return {0x3B, 0x65, 0x00, 0x00, 0x9C, 0x02, 0x02, 0x01, 0x02}; }

Bytes OldFirmwareCard::powerOn() const {
  const Bytes a = atr();
  // Layout: KSN, the ATR length as two big-endian bytes (9 gives 00 09), the ATR, then the check
  // byte over all of those.
  Bytes out = kPinKsn;
  out.push_back(static_cast<uint8_t>(a.size() >> 8));
  out.push_back(static_cast<uint8_t>(a.size()));
  out.insert(out.end(), a.begin(), a.end());
  out.push_back(checkByte(out));
  return out;
}

uint8_t OldFirmwareCard::checkByte(const Bytes& data) {
  // The sum wraps at 16 bits before the fold; the same computation as
  // ZiriZav0SaleScript::apduCheckByte.
  const uint16_t s = static_cast<uint16_t>(crc16(data, 0x1234) + crc16(data, 0x5678));
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

std::optional<Bytes> OldFirmwareCard::apduRecord(const Bytes& command) {
  if (command.size() < 2) return std::nullopt;
  // Padded means a length field of 00 00; otherwise the field's value is ignored and the APDU is
  // simply everything after it.
  const bool padded = command[0] == 0 && command[1] == 0;
  const Bytes apdu = after(command, 2);
  Bytes response;
  // An APDU shorter than two bytes yields only 90 00.
  if (apdu.size() >= 2) response = {apdu[0], apdu[1]};
  response.push_back(0x90);
  response.push_back(0x00);
  // Example: 00 00 80 CA ... gives response 80 CA 90 00, word 0x8004, record 80 04 80 CA 90 00 and
  // then the check byte.
  const uint16_t word = static_cast<uint16_t>(response.size() | (padded ? 0x8000 : 0));
  Bytes record{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  record.insert(record.end(), response.begin(), response.end());
  record.push_back(checkByte(record));
  return record;
}

Bytes OldFirmwareCard::encryptedPin(const Bytes& command) {
  Bytes block = after(command, 1);
  // A longer tail is cut to 8 bytes and a shorter one zero-filled, so the result is always the KSN
  // plus 8 bytes.
  block.resize(8);
  Bytes out = kPinKsn;
  const Bytes epb = scrambleChip(block);
  out.insert(out.end(), epb.begin(), epb.end());
  return out;
}

std::optional<Bytes> OldFirmwareCard::encryptedBlock(const Bytes& command) {
  // The marker, count and index are required; the block's own bytes may be empty.
  if (command.size() < 3 || command[0] != kMarker) return std::nullopt;
  const uint8_t count = command[1], index = command[2];
  Bytes out{count, index};
  // Only block 1 carries the KSN ahead of its enciphered bytes.
  if (index == 1) out.insert(out.end(), kPinKsn.begin(), kPinKsn.end());
  const Bytes enciphered = scrambleChip(after(command, 3));
  out.insert(out.end(), enciphered.begin(), enciphered.end());
  out.push_back(checkByte(out));
  return out;
}

Bytes OldFirmwareCard::readSettings(const Bytes& command) {
  platform::MutexLock lock(mutex_);
  Bytes found;
  size_t at = 1;  // after the marker
  while (at < command.size()) {
    // readTag advances at; a tag it cannot read ends the scan, keeping what was found so far.
    const auto tag = tlv::readTag(command, at);
    if (!tag) break;
    // Unknown tags are skipped; a tag asked for twice is answered twice.
    if (const auto it = settings_.find(*tag); it != settings_.end()) tlv::append(found, *tag, it->second);
  }
  // 01 both for a command with no tags and for one whose tags are all unknown.
  if (found.empty()) return {0x01};
  Bytes out{0x00};
  out.insert(out.end(), found.begin(), found.end());
  return out;
}

Bytes OldFirmwareCard::updateSettings(const Bytes& command) {
  // Every item is parsed before any is stored, so one unreadable item (reply 02) leaves all
  // settings unchanged; a tag given twice keeps its last value.
  std::map<Bytes, Bytes> taken;
  size_t at = 1;
  while (at < command.size()) {
    auto item = tlv::readItem(command, at);
    if (!item) return {0x02};
    taken[item->first] = std::move(item->second);
  }
  platform::MutexLock lock(mutex_);
  for (auto& [tag, value] : taken) settings_[tag] = value;
  return {0x00};
}

void ZiriZav0ChipScript::installOn(const std::shared_ptr<ZiriZav0BleReader>& reader) {
  // One card per installation, kept alive by the handler's capture, so its settings last as long
  // as that handler does.
  auto card = std::make_shared<OldFirmwareCard>();
  reader->setCommandHandler([card](ZiriZav0BleReader& r, const ZiriZav0BleReader::Command& c) {
    switch (c.id) {
      case 0x26: return r.sendReply(0x27, false, card->powerOn());
      case 0x28: return r.sendReply(0x29, false, {0x00});
      case 0x78:
        // Data too short for the length field gets no reply at all.
        if (auto record = OldFirmwareCard::apduRecord(c.data)) {
          // A single piece: count 1, index 1, ahead of the record.
          Bytes piece{0x01, 0x01};
          piece.insert(piece.end(), record->begin(), record->end());
          r.sendReply(0x79, false, piece);
        }
        return;
      case 0x42:
        if (auto block = OldFirmwareCard::encryptedBlock(c.data)) r.sendReply(0x43, false, *block);
        return;
      case 0x48: return r.sendReply(0x49, false, card->readSettings(c.data));
      case 0x46: return r.sendReply(0x47, false, card->updateSettings(c.data));
      case 0x90:
        // Only a marked A8 request is answered; any other 90 command is ignored.
        if (c.data.size() >= 2 && c.data[0] == kMarker && c.data[1] == 0xA8)
          r.sendReply(0x91, false, {0xA8, 0x00, 0x00, 0x00, 0x00, 0x00});
        return;
      default:
        return;
    }
  });
}

}  // namespace sim
