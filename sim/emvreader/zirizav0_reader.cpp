/*
 * Simulates the old-firmware reader on the simulated Bluetooth radio. create registers a
 * peripheral whose writes land in received, which buffers bytes, answers the unframed start-up and
 * peels off stuffed frames. take unstuffs each frame, records it, acknowledges it from the status
 * table and hands it to the command handler. Replies from sendReply and acknowledgements both go
 * through sendOnTheAir, which cuts them into notifications shaped by the current fault and paces
 * them on the reader's serial queue. notifyNow records what the peripheral accepted.
 */
#include "sim/emvreader/zirizav0_reader.h"

#include <algorithm>

#include "platform/foundation/clock.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sim_parts.h"

namespace sim {

using namespace emvparts;

namespace ble = platform::ble;
using platform::Bytes;
using platform::Duration;

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kStart = 0xAA, kEnd = 0xBB, kEscape = 0xCC, kAck = 0xF1;
constexpr size_t kNotification = 20;
// The current firmware's Init: command 0x50 with its block-size data. An old
// reader does not know it and acknowledges it with status F1.
constexpr uint8_t kInit = 0x50, kUnknownCommand = 0xF1;
const Bytes kInitData{0x10, 0x03, 0xE8};

// nameOf answers "none" for a fault missing here, and faultNamed answers nullopt for an unknown
// name.
constexpr FaultName<ZiriZav0Fault> kZiriZav0FaultNames[] = {
    {ZiriZav0Fault::None, "none"},         {ZiriZav0Fault::Silence, "silent"},
    {ZiriZav0Fault::Refusal, "refusal"},   {ZiriZav0Fault::BadCrc, "bad-crc"},
    {ZiriZav0Fault::Split, "split"},       {ZiriZav0Fault::Late, "late"},
    {ZiriZav0Fault::LinkLoss, "link-loss"}, {ZiriZav0Fault::RadioOff, "radio-off"},
    {ZiriZav0Fault::Repeat, "repeat"},
};


// Length of the stuffed frame at the start (through its BB), 0 while incomplete.
size_t stuffedLength(const Bytes& bytes) {
  // Starts past the start byte, since received has dropped what came before it. An escape skips
  // the next byte, so an escaped BB ends nothing. Example: AA CC BB 01 BB gives 5, while a buffer
  // ending in CC or holding no BB gives 0.
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] == kEscape) {
      ++i;
      continue;
    }
    if (bytes[i] == kEnd) return i + 1;
  }
  return 0;
}

// Drops the start and end bytes and each escape before a data byte; an escape just before the end
// byte is kept as data. Example: AA CC BB 01 BB gives BB 01.
Bytes unstuff(const Bytes& stuffed) {
  Bytes out;
  for (size_t i = 1; i + 1 < stuffed.size(); ++i) {
    if (stuffed[i] == kEscape && i + 2 < stuffed.size()) ++i;
    out.push_back(stuffed[i]);
  }
  return out;
}

}  // namespace

std::string_view zirizav0FaultName(ZiriZav0Fault fault) { return nameOf(kZiriZav0FaultNames, fault); }

std::optional<ZiriZav0Fault> zirizav0FaultNamed(std::string_view name) {
  return faultNamed(kZiriZav0FaultNames, name);
}

// Starts at 0 with polynomial 0x07, most significant bit first, no final change. Example: {01}
// shifts left seven times to 0x80, and the eighth shift gives 0x07.
uint8_t ZiriZav0BleReader::crc8(const Bytes& data) {
  uint8_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Example: {7A BB} becomes AA 7A CC BB BB.
Bytes ZiriZav0BleReader::stuff(const Bytes& frame) {
  Bytes out{kStart};
  for (uint8_t b : frame) {
    if (b == kStart || b == kEnd || b == kEscape) out.push_back(kEscape);
    out.push_back(b);
  }
  out.push_back(kEnd);
  return out;
}

// Example: command 08 with no data gives 08 00 00 00 and its check value; the length is
// data.size() as two bytes, high first.
Bytes ZiriZav0BleReader::frame(uint8_t command, bool isResend, const Bytes& data) {
  Bytes f{command, static_cast<uint8_t>(isResend ? 0x01 : 0x00), static_cast<uint8_t>(data.size() >> 8),
          static_cast<uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(crc8(f));
  return f;
}

Bytes ZiriZav0BleReader::acknowledgement(uint8_t id, uint8_t status) {
  Bytes f{kAck, id, status};
  f.push_back(crc8(f));
  return f;
}

ZiriZav0BleReader::ZiriZav0BleReader(Config config)
    : config_(std::move(config)),
      queue_(platform::DispatchQueue::serial("sim.zirizav0." + config_.name)),
      notify_(uuid("FFA1")) {}

std::shared_ptr<ZiriZav0BleReader> ZiriZav0BleReader::create(Config config) {
  std::shared_ptr<ZiriZav0BleReader> reader(new ZiriZav0BleReader(std::move(config)));
  const Config& c = reader->config_;
  ble::SimulatedService service{uuid("FFA0"), {}};
  service.characteristics.push_back({reader->notify_, ble::kPropertyNotify, {}});
  service.characteristics.push_back({uuid("FFA2"), ble::kPropertyWrite, {}});
  service.characteristics.push_back({uuid("FFA3"), ble::kPropertyWriteWithoutResponse, {}});

  ble::SimulatedPeripheral::Config pc;
  pc.localName = c.name;
  pc.identifier = c.identifier ? *c.identifier
                               : ble::Uuid(Bytes{0x5A, 0x5A, 0x30, 0x00, 0x0A, 0x01, 0x40, 0x00, 0x80, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x0A, 0x01})
                                     .string();
  pc.rssi = c.rssi;
  pc.advertisingInterval = c.advertisingInterval;
  pc.advertisedServices = {uuid("FFA0")};
  pc.services = {service};
  reader->peripheral_ = ble::SimulatedRadio::shared().addPeripheral(std::move(pc));

  std::weak_ptr<ZiriZav0BleReader> weak = reader;
  // Writes to any characteristic, of either write type, reach received.
  reader->peripheral_->setWriteHandler([weak](const ble::Uuid&, const Bytes& value, ble::WriteType) {
    if (auto self = weak.lock()) self->received(value);
  });
  // Called on connect and disconnect alike, so a partial frame from one link is never joined to
  // the next.
  reader->peripheral_->setConnectionHandler([weak](bool) {
    if (auto self = weak.lock()) {
      platform::MutexLock lock(self->mutex_);
      self->input_.clear();
    }
  });
  return reader;
}

ZiriZav0BleReader::~ZiriZav0BleReader() {
  if (peripheral_) ble::SimulatedRadio::shared().removePeripheral(peripheral_);
}

void ZiriZav0BleReader::setFault(ZiriZav0Fault fault) {
  platform::MutexLock lock(mutex_);
  config_.fault = fault;
}

ZiriZav0Fault ZiriZav0BleReader::fault() const {
  platform::MutexLock lock(mutex_);
  return config_.fault;
}

void ZiriZav0BleReader::setAcknowledgement(uint8_t id, std::optional<uint8_t> status) {
  platform::MutexLock lock(mutex_);
  acknowledgements_[id] = status;
}

void ZiriZav0BleReader::setCommandHandler(CommandHandler handler) {
  platform::MutexLock lock(mutex_);
  handler_ = std::move(handler);
}

ZiriZav0BleReader::CommandHandler ZiriZav0BleReader::commandHandler() const {
  platform::MutexLock lock(mutex_);
  return handler_;
}

std::vector<ZiriZav0BleReader::SentReply> ZiriZav0BleReader::replies() const {
  platform::MutexLock lock(mutex_);
  return replies_;
}

std::vector<ZiriZav0BleReader::Command> ZiriZav0BleReader::commands() const {
  platform::MutexLock lock(mutex_);
  return commands_;
}

std::vector<Bytes> ZiriZav0BleReader::notifications() const {
  platform::MutexLock lock(mutex_);
  return notifications_;
}

void ZiriZav0BleReader::received(const Bytes& bytes) {
  std::vector<Bytes> frames;
  std::vector<Bytes> startUps;
  {
    platform::MutexLock lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    for (;;) {
      // The current firmware's start-up bytes come unframed; an old reader
      // answers them as every reader does, then takes one-byte commands.
      const Bytes& startUp = EmvBleReader::startUpCommand();
      // Only when the buffer begins with the start-up's first byte. If the buffer is shorter than
      // the start-up, parsing waits for more bytes; a full mismatch falls through to the frame
      // search, which drops those bytes as noise.
      if (!input_.empty() && input_[0] == startUp[0]) {
        if (input_.size() < startUp.size()) break;
        if (std::equal(startUp.begin(), startUp.end(), input_.begin())) {
          input_.erase(input_.begin(), input_.begin() + static_cast<long>(startUp.size()));
          startUps.push_back(EmvBleReader::startUpReply());
          continue;
        }
      }
      // Anything before a frame's start byte is noise.
      const auto start = std::find(input_.begin(), input_.end(), kStart);
      input_.erase(input_.begin(), start);
      const size_t length = stuffedLength(input_);
      // An incomplete frame stays buffered for the next write.
      if (length == 0) break;
      frames.emplace_back(input_.begin(), input_.begin() + static_cast<long>(length));
      input_.erase(input_.begin(), input_.begin() + static_cast<long>(length));
    }
  }
  // Scheduled and taken outside the lock, because take locks mutex_ again and the handler may send
  // replies. The start-up answer goes as one piece at once under every fault but silence.
  if (fault() != ZiriZav0Fault::Silence)
    for (const auto& reply : startUps) schedule({{Duration{}, reply}});  // one notification, no fault
  for (const auto& f : frames) take(f);
}

void ZiriZav0BleReader::take(const Bytes& stuffed) {
  const Bytes f = unstuff(stuffed);
  Command c;
  c.onTheAir = stuffed;
  // The time is taken before the empty check; an empty frame (AA BB) is neither recorded nor
  // acknowledged.
  c.at = platform::Clock::current().ticks();
  if (f.empty()) return;
  c.id = f[0];
  if (c.id == kAck) {
    // For an acknowledgement, data are the bytes between the id and the check value, and the check
    // passes only at exactly 4 bytes, as in F1 50 00 and its check value.
    c.data.assign(f.begin() + 1, f.end() - (f.size() > 1 ? 1 : 0));
    c.checkValueOk = f.size() == 4 && crc8(Bytes(f.begin(), f.end() - 1)) == f.back();
  } else {
    // Other frames pass when their size is the declared length plus 5: 7A 00 00 02 d1 d2 and its
    // check value make 7 bytes. Data are taken whenever the declared length fits, even when the
    // check fails.
    const size_t length = f.size() >= 4 ? static_cast<size_t>(f[2]) << 8 | f[3] : 0;
    c.checkValueOk = f.size() == length + 5 && crc8(Bytes(f.begin(), f.end() - 1)) == f.back();
    c.isResend = f.size() > 1 && f[1] == 0x01;
    if (f.size() >= 4 + length) c.data.assign(f.begin() + 4, f.begin() + 4 + static_cast<long>(length));
  }
  std::optional<uint8_t> status = 0x00;
  ZiriZav0Fault fault;
  CommandHandler handler;
  std::optional<std::pair<uint8_t, Bytes>> repeat;
  {
    platform::MutexLock lock(mutex_);
    commands_.push_back(c);
    fault = config_.fault;
    handler = handler_;
    // A scripted status comes first (nullopt sends no acknowledgement), then the exact Init, and
    // otherwise 00.
    if (auto it = acknowledgements_.find(c.id); it != acknowledgements_.end()) status = it->second;
    else if (c.id == kInit && c.data == kInitData) status = kUnknownCommand;
    // The phone's acknowledgement of the first reply goes unheard once.
    if (fault == ZiriZav0Fault::Repeat && c.id == kAck && !repeated_ && firstReply_ && !c.data.empty() &&
        c.data[0] == firstReply_->first) {
      repeated_ = true;
      repeat = firstReply_;
    }
  }
  // The repeat replaces the usual path, so neither an acknowledgement nor the handler follows for
  // this frame, though it stays in commands_.
  if (repeat) return sendReply(repeat->first, true, repeat->second);
  // The phone's own acknowledgements and frames that fail their check value
  // are not acknowledged.
  if (fault == ZiriZav0Fault::Silence || !c.checkValueOk) return;
  if (c.id != kAck && status) {
    // Refusal replaces whatever status was chosen, Init's F1 included; a nullopt status still
    // sends nothing.
    if (fault == ZiriZav0Fault::Refusal) status = config_.refusalDetail;
    sendOnTheAir(stuff(acknowledgement(c.id, *status)));
  }
  // Called only after the acknowledgement was handed to schedule.
  if (handler) handler(*this, c);
}

void ZiriZav0BleReader::sendReply(uint8_t command, bool isResend, const Bytes& data) {
  {
    platform::MutexLock lock(mutex_);
    replies_.push_back({command, isResend, data.size()});
    // firstReply_ is set once and never cleared, so the repeat fault only concerns the reader's
    // first reply.
    if (!firstReply_) firstReply_ = std::make_pair(command, data);
  }
  sendOnTheAir(stuff(frame(command, isResend, data)));
}

void ZiriZav0BleReader::sendOnTheAir(const Bytes& original) {
  Bytes bytes = original;
  // Half rounded up: a 9-byte frame splits into 5 and 4.
  const long half = static_cast<long>((bytes.size() + 1) / 2);
  std::vector<std::pair<Duration, Bytes>> pieces;
  // One piece per connection interval, starting at zero: 45 bytes cut at 20 go out as 20, 20 and 5
  // at 0, 1 and 2 intervals.
  const auto paced = [&](size_t size) {
    Duration at{};
    for (auto& piece : cut(bytes, size)) {
      pieces.emplace_back(at, std::move(piece));
      at += ble::kConnectionInterval;
    }
  };
  // The fault is read again here, so a fault set after the command was taken shapes its answer.
  switch (fault()) {
    case ZiriZav0Fault::Silence:
      return;
    case ZiriZav0Fault::BadCrc:
      // The check value sits just before the closing BB.
      if (bytes.size() >= 2) bytes[bytes.size() - 2] ^= 0x5A;
      paced(kNotification);
      return schedule(std::move(pieces));
    case ZiriZav0Fault::Split:
      paced(kSplitPiece);
      return schedule(std::move(pieces));
    case ZiriZav0Fault::Late:
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + half)},
                       {kLateBy, Bytes(bytes.begin() + half, bytes.end())}});
    case ZiriZav0Fault::LinkLoss:
      // The second half is never sent; after the first half the link is dropped, or in the next
      // case the shared simulated radio is powered off.
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + half)}},
                      [p = peripheral_] { p->dropLink(ble::kErrorPeripheralDisconnected); });
    case ZiriZav0Fault::RadioOff:
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + half)}},
                      [] { ble::SimulatedRadio::shared().setState(ble::ManagerState::PoweredOff); });
    // None, Refusal and Repeat are cut and paced as usual.
    default:
      paced(kNotification);
      return schedule(std::move(pieces));
  }
}

void ZiriZav0BleReader::schedule(std::vector<std::pair<Duration, Bytes>> pieces, std::function<void()> after) {
  std::weak_ptr<ZiriZav0BleReader> weak = weak_from_this();
  // The callback holds a weak pointer, so pieces still queued when the reader is destroyed are not
  // sent.
  pacer_.schedule(
      *queue_, std::move(pieces),
      [weak](const Bytes& piece) {
        if (auto self = weak.lock()) self->notifyNow(piece);
      },
      std::move(after));
}

void ZiriZav0BleReader::notifyNow(const Bytes& piece) {
  // Only pieces the peripheral accepted are recorded.
  if (peripheral_->notify(notify_, piece)) {
    platform::MutexLock lock(mutex_);
    notifications_.push_back(piece);
  }
}

}  // namespace sim
