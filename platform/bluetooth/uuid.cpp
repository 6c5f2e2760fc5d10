/*
 * Parses, formats and generates Bluetooth UUIDs, and turns an Advertisement into a Dictionary. A
 * Uuid holds 2, 4 or 16 bytes in big-endian order. fromString accepts hex text and feeds it to the
 * constructor, while string() produces hex text that fromString can read back.
 * makeIdentifierString draws 16 random bytes, formats them through Uuid::string(), and uses a
 * shared engine under a mutex.
 */
#include <random>
#include <string>

#include "platform/bluetooth/central.h"
#include "platform/foundation/hex.h"

namespace platform::ble {

Uuid::Uuid(Bytes data) {
  // A Bytes of any other length is not kept, so data_ stays as it was default-initialised.
  if (data.size() == 2 || data.size() == 4 || data.size() == 16) data_ = std::move(data);
}

Uuid Uuid::from16(uint16_t value) {
  // The high byte goes first, for example 0x180D gives {0x18, 0x0D}.
  return Uuid(Bytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      // A hyphen must sit at exactly offsets 8, 13, 18 and 23 and nowhere else, which leaves 32
      // hex digits.
      if (hyphen != (text[i] == '-')) return std::nullopt;
      if (!hyphen) digits += text[i];
    }
  } else if (text.size() == 4 || text.size() == 8 || text.size() == 32) {
    // 4, 8 or 32 digits decode to 2, 4 or 16 bytes, the lengths the constructor keeps.
    digits = text;
  } else {
    return std::nullopt;
  }
  auto bytes = hex::decode(digits);
  if (!bytes) return std::nullopt;
  return Uuid(std::move(*bytes));
}

std::string Uuid::string() const {
  std::string text = hex::encode(data_);
  if (data_.size() == 16) {
    // Inserting from the highest offset down keeps the lower offsets valid, so 32 digits become
    // the 8-4-4-4-12 form.
    for (size_t at : {20, 16, 12, 8}) text.insert(at, 1, '-');
  }
  return text;
}

std::string makeIdentifierString() {
  static Mutex mutex;
  // Seeded once per process; the engine is shared by every caller, hence the lock.
  static std::mt19937_64 engine GUARDED_BY(mutex){std::random_device{}()};
  Bytes bytes(16);
  {
    MutexLock lock(mutex);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = engine();
      // Each 64-bit word fills 8 bytes, lowest byte first.
      for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return Uuid(std::move(bytes)).string();
}

Dictionary Advertisement::dictionary() const {
  Dictionary d;
  if (localName) d.set(std::string(kAdvertisementLocalNameKey), Value(*localName));
  if (!serviceUuids.empty()) {
    Array uuids;
    for (const auto& uuid : serviceUuids) uuids.emplace_back(uuid.string());
    d.set(std::string(kAdvertisementServiceUuidsKey), Value(std::move(uuids)));
  }
  if (!manufacturerData.empty()) d.set(std::string(kAdvertisementManufacturerDataKey), Value(manufacturerData));
  if (txPowerLevel) d.set(std::string(kAdvertisementTxPowerLevelKey), Value(*txPowerLevel));
  // Connectability is always written; the other keys appear only when their field is set or
  // non-empty.
  d.set(std::string(kAdvertisementIsConnectableKey), Value(connectable));
  return d;
}

}  // namespace platform::ble
