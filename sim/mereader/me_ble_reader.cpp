/*
 * Puts one simulated reader on the process's shared simulated radio and joins its GATT link to a
 * MeReaderCore. create builds the peripheral's services and registers the peripheral. It then
 * wires four handlers, each holding only a weak pointer to the reader. Writes to the send
 * characteristic feed the core, and a dropped link resets the core. The core's output is split
 * into notifications on the receive characteristic, and its link faults act on the radio. The
 * destructor detaches the core's callbacks and removes the peripheral.
 */
#include "sim/mereader/me_ble_reader.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace ble = platform::ble;

namespace {

// A text that does not parse gives a default-constructed Uuid instead of an error.
ble::Uuid uuid(std::string_view text) { return ble::Uuid::fromString(text).value_or(ble::Uuid{}); }

// FNV-1a over the text, from a given basis.
// FNV-1a over the text from a given basis, then mixed so that names that
// differ in one character differ all over.
uint64_t hashName(std::string_view text, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

std::string MeBleReader::identifierFor(std::string_view name) {
  // Two hashes of the same name from different bases give the 16 bytes of the UUID, with the high
  // byte of each half first.
  const uint64_t halves[2] = {hashName(name, 0xCBF29CE484222325ull), hashName(name, 0x84222325CBF29CE4ull)};
  Bytes bytes;
  for (uint64_t h : halves)
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(h >> shift));
  // Marked as a name-based UUID of the RFC 4122 variant.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  // These two lines overwrite the version and variant bits, so 6 of the 128 bits no longer come
  // from the hash.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return ble::Uuid(std::move(bytes)).string();
}

MeBleReader::MeBleReader(std::string name)
    : name_(std::move(name)),
      core_(MeReaderCore::create("sim.mereader." + name_)),
      receive_(uuid(kReceiveUuid)),
      send_(uuid(kSendUuid)) {}

std::shared_ptr<MeBleReader> MeBleReader::create(Config config) {
  // The constructor is private, so make_shared can't reach it.
  std::shared_ptr<MeBleReader> reader(new MeBleReader(config.name));

  ble::SimulatedService link{
      uuid(kServiceUuid),
      {{reader->receive_, ble::kPropertyNotify, {}},
       {reader->send_, static_cast<uint8_t>(ble::kPropertyWrite | ble::kPropertyWriteWithoutResponse), {}}}};
  // The model is the name up to its second '-': "C-ME30-0001" gives "C-ME30". A name with fewer
  // than two dashes is taken whole, because find returns npos.
  const std::string model = config.name.substr(0, config.name.find('-', config.name.find('-') + 1));
  ble::SimulatedService info{ble::Uuid::from16(kDecoyService),
                             {{ble::Uuid::from16(0x2A29), ble::kPropertyRead, text("Kuvaro")},
                              {ble::Uuid::from16(0x2A24), ble::kPropertyRead, text(model)}}};

  ble::SimulatedPeripheral::Config pc;
  pc.localName = config.name;
  pc.identifier = config.identifier.value_or(identifierFor(config.name));
  pc.rssi = config.rssi;
  pc.advertisingInterval = config.advertisingInterval;
  // In this layout the UART characteristics join the 16-bit service, no 128-bit service exists and
  // no service UUID is advertised.
  if (config.linkInDecoyService) {
    info.characteristics.insert(info.characteristics.end(), link.characteristics.begin(), link.characteristics.end());
    pc.services = {info};
  } else {
    pc.advertisedServices = {link.uuid};
    pc.services = {link, info};
  }
  reader->peripheral_ = ble::SimulatedRadio::shared().addPeripheral(std::move(pc));

  // The handlers are kept by the peripheral and the core, which the reader owns. Weak captures
  // avoid a reference cycle, and calls that arrive after the reader is gone do nothing.
  std::weak_ptr<MeBleReader> weak = reader;
  reader->peripheral_->setWriteHandler([weak](const ble::Uuid& characteristic, const Bytes& value, ble::WriteType) {
    auto self = weak.lock();
    // Writes to any other characteristic are dropped.
    if (self && characteristic == self->send_) self->core_->receive(value);
  });
  reader->peripheral_->setConnectionHandler([weak](bool connected) {
    if (auto self = weak.lock(); self && !connected) self->core_->reset();
  });
  reader->core_->setOutput([weak](const Bytes& bytes) {
    if (auto self = weak.lock()) self->send(bytes);
  });
  reader->core_->setFaultHandler([weak](MeLinkFault fault) {
    if (auto self = weak.lock()) self->linkFault(fault);
  });
  return reader;
}

MeBleReader::~MeBleReader() {
  // The core is handed out through core() and may outlive the reader, so its callbacks are cleared
  // before the reader goes.
  core_->setOutput(nullptr);
  core_->setFaultHandler(nullptr);
  if (peripheral_) ble::SimulatedRadio::shared().removePeripheral(peripheral_);
}

const std::string& MeBleReader::identifier() const { return peripheral_->identifier(); }

size_t MeBleReader::lostNotifications() const {
  platform::MutexLock lock(mutex_);
  return lost_;
}

void MeBleReader::send(const Bytes& bytes) {
  // Example: 45 bytes go out as notifications of 20, 20 and 5 bytes. A refused chunk is counted,
  // and the chunks after it are still sent.
  for (size_t at = 0; at < bytes.size(); at += kNotificationSize) {
    const size_t end = std::min(bytes.size(), at + kNotificationSize);
    const Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end));
    if (!peripheral_->notify(receive_, chunk)) {
      platform::MutexLock lock(mutex_);
      ++lost_;
    }
  }
}

void MeBleReader::linkFault(MeLinkFault fault) {
  switch (fault) {
    case MeLinkFault::LinkLoss:
      peripheral_->dropLink(ble::kErrorPeripheralDisconnected);
      break;
    case MeLinkFault::ConnectionTimeout:
      peripheral_->dropLink(ble::kErrorConnectionTimeout);
      break;
    case MeLinkFault::RadioOff:
      // This acts on the radio shared by the process, not on this peripheral alone.
      ble::SimulatedRadio::shared().setState(ble::ManagerState::PoweredOff);
      break;
    case MeLinkFault::None:
      break;
  }
}

}  // namespace sim
