/*
 * Simulates a BLE reader as a peripheral on the shared simulated radio. create builds the service
 * (the notify characteristic is left out under NoFfa1) and routes each write into received.
 * received gathers the written bytes into input_ and cuts whole frames from it. For each frame it
 * chooses an answer while holding mutex_, then runs the chosen answers after releasing the lock.
 * Answers go out through sendReply, where the current fault reshapes them, and then through
 * schedule. schedule cuts them into notificationSize pieces and paces them by the connection
 * interval on the reader's serial queue.
 */
#include "sim/emvreader/emv_ble_reader.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/clock.h"
#include "sim/emvreader/sim_parts.h"

namespace sim {

using namespace emvparts;

namespace ble = platform::ble;
using platform::Bytes;
using platform::Duration;

namespace {

using namespace std::chrono_literals;

constexpr Duration kPace = ble::kConnectionInterval;
constexpr Duration kSlowConfirm = 2s;


// Folds each byte of the text into h, then scrambles the result; identifierFor runs it with two
// seeds to get 16 bytes.
uint64_t mix(std::string_view text, uint64_t h) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

constexpr FaultName<EmvReaderFault> kBleFaultNames[] = {
    {EmvReaderFault::None, "none"},           {EmvReaderFault::Silence, "silence"},
    {EmvReaderFault::BadCrc, "bad-crc"},      {EmvReaderFault::Split, "split"},
    {EmvReaderFault::Late, "late"},           {EmvReaderFault::TwoInOne, "two-in-one"},
    {EmvReaderFault::LinkLossMidReply, "link-loss"}, {EmvReaderFault::RadioOff, "radio-off"},
    {EmvReaderFault::NoFfa1, "no-ffa1"},      {EmvReaderFault::SlowWriteCompletion, "slow-write"},
};

}  // namespace

std::string_view emvReaderFaultName(EmvReaderFault fault) { return nameOf(kBleFaultNames, fault); }

std::optional<EmvReaderFault> emvReaderFaultNamed(std::string_view name) {
  return faultNamed(kBleFaultNames, name);
}

std::vector<EmvReaderFault> allEmvReaderFaults() {
  std::vector<EmvReaderFault> out;
  for (const auto& f : kBleFaultNames)
    if (f.fault != EmvReaderFault::None) out.push_back(f.fault);
  return out;
}

// Gives the same identifier for the same name on every run, so a simulated reader keeps its
// identity between sessions.
std::string EmvBleReader::identifierFor(std::string_view name) {
  Bytes bytes;
  for (uint64_t h : {mix(name, 0xCBF29CE484222325ull), mix(name, 0x9E3779B97F4A7C15ull)})
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(h >> shift));
  // Sets the version nibble to 5 and the top variant bits to 10, as a name-based UUID has them.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return ble::Uuid(std::move(bytes)).string();
}

const Bytes& EmvBleReader::startUpCommand() {
  static const Bytes command{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE};
  return command;
}

const Bytes& EmvBleReader::startUpReply() {
  static const Bytes reply{0x66, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xBD};
  return reply;
}

EmvBleReader::EmvBleReader(Config config)
    : config_(std::move(config)),
      queue_(platform::DispatchQueue::serial("sim.emvreader." + config_.name)),
      notify_(uuid(kNotify)) {
  // Each notification carries at least 1 byte and at most kMaxNotification.
  config_.notificationSize = std::clamp<size_t>(config_.notificationSize, 1, kMaxNotification);
}

std::shared_ptr<EmvBleReader> EmvBleReader::create(Config config) {
  std::shared_ptr<EmvBleReader> reader(new EmvBleReader(std::move(config)));
  const Config& c = reader->config_;

  ble::SimulatedService service{uuid(kService), {}};
  // Under NoFfa1 the service has no notify characteristic, so the phone can never get replies.
  if (c.fault != EmvReaderFault::NoFfa1) service.characteristics.push_back({reader->notify_, ble::kPropertyNotify, {}});
  service.characteristics.push_back({uuid(kWrite), ble::kPropertyWrite, {}});
  service.characteristics.push_back({uuid(kWriteWithoutResponse), ble::kPropertyWriteWithoutResponse, {}});

  ble::SimulatedPeripheral::Config pc;
  pc.localName = c.name;
  pc.identifier = c.identifier.value_or(identifierFor(c.name));
  pc.rssi = c.rssi;
  pc.advertisingInterval = c.advertisingInterval;
  pc.advertisedServices = {uuid(kService)};
  pc.services = {service};
  reader->peripheral_ = ble::SimulatedRadio::shared().addPeripheral(std::move(pc));
  // Called after addPeripheral because setFault also sets the peripheral's confirm behaviour.
  reader->setFault(c.fault);

  std::weak_ptr<EmvBleReader> weak = reader;
  // Both handlers hold only a weak pointer, so the peripheral's handlers do not keep the reader
  // alive.
  reader->peripheral_->setWriteHandler([weak](const ble::Uuid&, const Bytes& value, ble::WriteType) {
    if (auto self = weak.lock()) self->received(value);
  });
  reader->peripheral_->setConnectionHandler([weak](bool) {
    if (auto self = weak.lock()) {
      platform::MutexLock lock(self->mutex_);
      self->input_.clear();  // a new link starts with nothing half-read
    }
  });
  return reader;
}

EmvBleReader::~EmvBleReader() {
  // Takes the peripheral off the shared radio so that the radio no longer advertises it.
  if (peripheral_) ble::SimulatedRadio::shared().removePeripheral(peripheral_);
}

const std::string& EmvBleReader::identifier() const { return peripheral_->identifier(); }

void EmvBleReader::setChannelHandler(ChannelHandler handler) {
  platform::MutexLock lock(mutex_);
  handler_ = std::move(handler);
}

void EmvBleReader::setInitAnswer(emv::ChannelFrame frame) {
  platform::MutexLock lock(mutex_);
  config_.initAnswer = std::move(frame);
}

void EmvBleReader::setFault(EmvReaderFault fault) {
  {
    platform::MutexLock lock(mutex_);
    // NoFfa1 sticks: the service was built without notify, so no later fault replaces it. The
    // confirm behaviour below still follows the argument.
    if (config_.fault != EmvReaderFault::NoFfa1) config_.fault = fault;
  }
  // Under SlowWriteCompletion, write confirmations come after 2 seconds.
  if (fault == EmvReaderFault::SlowWriteCompletion)
    peripheral_->setConfirmBehaviour(ble::SimulatedPeripheral::ConfirmBehaviour::Normal, kSlowConfirm);
  else
    peripheral_->setConfirmBehaviour(ble::SimulatedPeripheral::ConfirmBehaviour::Normal);
}

EmvReaderFault EmvBleReader::fault() const {
  platform::MutexLock lock(mutex_);
  return config_.fault;
}

std::vector<Bytes> EmvBleReader::receivedFrames() const {
  platform::MutexLock lock(mutex_);
  return received_;
}

std::vector<Bytes> EmvBleReader::notifications() const {
  platform::MutexLock lock(mutex_);
  return notifications_;
}

// Takes whole frames off the input: the start-up command, a stuffed frame, or
// a channel frame; anything else is dropped up to the next byte that can start
// a frame.
void EmvBleReader::received(const Bytes& bytes) {
  std::vector<std::function<void()>> actions;
  ChannelHandler handler;
  {
    platform::MutexLock lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    handler = handler_;
    for (;;) {
      if (input_.empty()) break;
      size_t length = 0;
      if (input_[0] == 0x55) {
        // The start-up command has a fixed length: wait until all of it is buffered. A frame
        // starting with this byte that differs from the command is taken off without an answer.
        if (input_.size() < startUpCommand().size()) break;
        length = startUpCommand().size();
      } else if (input_[0] == emv::kStart) {
        length = emv::stuffedFrameLength(input_);
      } else {
        length = emv::channelFrameLength(input_);
        // A channel frame longer than what has arrived is waited for rather than cut.
        if (length > input_.size()) length = 0;
      }
      // A length of 0 stops parsing and leaves input_ as it is until more bytes arrive or a new
      // link clears it.
      if (length == 0) break;
      const Bytes frame(input_.begin(), input_.begin() + static_cast<long>(length));
      input_.erase(input_.begin(), input_.begin() + static_cast<long>(length));
      received_.push_back(frame);
      // Under Silence, frames are still taken off and recorded, but nothing is answered.
      if (config_.fault == EmvReaderFault::Silence) continue;

      if (frame[0] == 0x55) {
        if (frame == startUpCommand()) actions.push_back([this] { sendPlain(startUpReply()); });
      } else if (frame[0] == emv::kStart) {
        const auto inner = emv::unstuff(frame);
        const auto command = inner ? emv::parseCommandFrame(*inner) : std::nullopt;
        // Of the stuffed command frames, only command 0x50 is answered, and always with
        // initAnswer.
        if (command && command->command == 0x50) {
          const Bytes answer = emv::channelFrame(config_.initAnswer);
          actions.push_back([this, answer] { sendReply(answer); });
        }
      } else if (const auto channel = emv::parseChannelFrame(frame)) {
        if (channel->payload.empty()) continue;  // the phone's ACK or NACK
        if (handler) {
          actions.push_back([this, handler, c = *channel] { handler(*this, c); });
        } else {
          actions.push_back([this] { sendReply(emv::channelAck()); });
        }
      } else {
        actions.push_back([this] { sendReply(emv::channelNack()); });
      }
    }
  }
  // Actions run after the lock is released: sendReply reads fault() under mutex_, and the handler
  // may call sendChannelFrame.
  for (auto& action : actions) action();
}

void EmvBleReader::sendChannelFrame(const emv::ChannelFrame& frame) { sendReply(emv::channelFrame(frame)); }

void EmvBleReader::sendPlain(const Bytes& bytes) {
  std::vector<std::pair<Duration, Bytes>> pieces;
  Duration at{};
  // Pieces go out one connection interval apart: a 25-byte reply with notificationSize 20 is sent
  // as 20 bytes at 0 and 5 bytes one interval later.
  for (auto& piece : cut(bytes, config_.notificationSize)) {
    pieces.emplace_back(at, std::move(piece));
    at += kPace;
  }
  schedule(std::move(pieces));
}

void EmvBleReader::sendReply(const Bytes& original) {
  const EmvReaderFault fault = this->fault();
  Bytes bytes = original;
  // The first half takes the extra byte: 9 bytes split as 5 and 4.
  const size_t half = (bytes.size() + 1) / 2;
  switch (fault) {
    case EmvReaderFault::Silence:
      return;
    case EmvReaderFault::BadCrc:
      // Flips bits in the last byte, the check value, so the frame fails its check.
      if (!bytes.empty()) bytes.back() ^= 0x5A;
      return sendPlain(bytes);
    case EmvReaderFault::Split: {
      std::vector<std::pair<Duration, Bytes>> pieces;
      Duration at{};
      for (auto& piece : cut(bytes, std::min(kSplitPiece, config_.notificationSize))) {
        pieces.emplace_back(at, std::move(piece));
        at += kPace;
      }
      return schedule(std::move(pieces));
    }
    case EmvReaderFault::Late:
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half))},
                       {kLateBy, Bytes(bytes.begin() + static_cast<long>(half), bytes.end())}});
    case EmvReaderFault::TwoInOne: {
      const Bytes ack = emv::channelAck();
      // The ACK follows the reply in the same notification stream, so both frames can arrive in a
      // single notification.
      bytes.insert(bytes.end(), ack.begin(), ack.end());
      return sendPlain(bytes);
    }
    case EmvReaderFault::LinkLossMidReply:
      // Only the first half is sent; then the link is dropped.
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half))}},
                      [p = peripheral_] { p->dropLink(ble::kErrorPeripheralDisconnected); });
    case EmvReaderFault::RadioOff:
      return schedule({{Duration{}, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half))}},
                      [] { ble::SimulatedRadio::shared().setState(ble::ManagerState::PoweredOff); });
    // None, NoFfa1 and SlowWriteCompletion send the reply unchanged.
    default:
      return sendPlain(bytes);
  }
}

void EmvBleReader::schedule(std::vector<std::pair<Duration, Bytes>> pieces, std::function<void()> after) {
  std::weak_ptr<EmvBleReader> weak = weak_from_this();
  pacer_.schedule(
      *queue_, std::move(pieces),
      [weak](const Bytes& piece) {
        // Pieces that become due after the reader is gone are dropped.
        if (auto self = weak.lock()) self->notifyNow(piece);
      },
      std::move(after));
}

void EmvBleReader::notifyNow(const Bytes& piece) {
  // Only pieces that notify accepts are recorded in notifications_.
  if (peripheral_->notify(notify_, piece)) {
    platform::MutexLock lock(mutex_);
    notifications_.push_back(piece);
  }
}

}  // namespace sim
