#pragma once
// The simulated EMV reader of the ZiriZav family on the simulated Bluetooth LE
// radio. It advertises "FFA0" under its name with a stable identifier and
// offers service "FFA0" with "FFA1" notify (its replies), "FFA2" write and
// "FFA3" write without response (the phone's bytes, whole frames or pieces).
//
// What it answers:
//   55 07 00 3F 00 00 03 E8 01 CE (start-up)  -> 66 07 00 3F 00 00 03 E8 01 BD
//   the stuffed Init (AA 50 .. BB)            -> the Init answer, a channel frame
//   a channel frame with a payload            -> the channel handler's answer;
//                                                by default an ACK (00 00 00 00 00)
//   a channel frame with a wrong check value  -> a NACK
// Replies go out in notifications of up to notificationSize bytes (at most the
// radio's 20), one connection interval apart on the platform clock.
//
// Extension point: a later installer teaches the reader more (API frames inside
// the channel frames) with setChannelHandler, and answers with
// sendChannelFrame / sendReply; the reader keeps the framing, faults and pacing.
//
// Faults act on the replies after the start-up exchange (the Init answer and
// channel answers), except silence, which answers nothing at all, and no-ffa1,
// which leaves the notify characteristic out of the service.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "sim/emvreader/paced_notifications.h"
#include "sim/emvreader/emv_sim_codec.h"

namespace sim {

enum class EmvReaderFault {
  None,
  Silence,             // nothing is ever answered
  BadCrc,              // channel answers carry a wrong CRC-8
  Split,               // channel answers in pieces of 5 bytes, paced
  Late,                // the second half of a channel answer comes 9 s after the first
  TwoInOne,            // a channel answer and an ACK in one notification
  LinkLossMidReply,    // half a channel answer, then the link drops
  RadioOff,            // half a channel answer, then the radio goes off
  NoFfa1,              // the service has no "FFA1"
  SlowWriteCompletion  // writes with response are confirmed 2 s late
};
// "silence", "bad-crc", "split", "late", "two-in-one", "link-loss", "radio-off",
// "no-ffa1", "slow-write"; "none" for None.
std::string_view emvReaderFaultName(EmvReaderFault fault);
std::optional<EmvReaderFault> emvReaderFaultNamed(std::string_view name);
std::vector<EmvReaderFault> allEmvReaderFaults();

class EmvBleReader : public std::enable_shared_from_this<EmvBleReader> {
 public:
  static constexpr std::string_view kService = "FFA0";
  static constexpr std::string_view kNotify = "FFA1";
  static constexpr std::string_view kWrite = "FFA2";
  static constexpr std::string_view kWriteWithoutResponse = "FFA3";
  static constexpr size_t kMaxNotification = 20;

  struct Config {
    std::string name = "ZiriZav-0001";
    std::optional<std::string> identifier;  // default: identifierFor(name)
    int rssi = -58;
    platform::Duration advertisingInterval = std::chrono::milliseconds(100);
    size_t notificationSize = kMaxNotification;  // 1 to 20
    EmvReaderFault fault = EmvReaderFault::None;
    // The channel frame that answers Init.
    emv::ChannelFrame initAnswer{0x00, 0x00, {0x10, 0x03, 0xE8, 0x01}};
  };

  using ChannelHandler = std::function<void(EmvBleReader& reader, const emv::ChannelFrame& frame)>;

  // Adds the reader to the process's radio; it advertises from then on.
  static std::shared_ptr<EmvBleReader> create(Config config);
  ~EmvBleReader();
  EmvBleReader(const EmvBleReader&) = delete;
  EmvBleReader& operator=(const EmvBleReader&) = delete;

  // A stable upper-case UUID text made from the name.
  static std::string identifierFor(std::string_view name);

  static const platform::Bytes& startUpCommand();
  static const platform::Bytes& startUpReply();

  const std::string& name() const { return config_.name; }
  const std::string& identifier() const;
  const std::shared_ptr<platform::ble::SimulatedPeripheral>& peripheral() const { return peripheral_; }

  // Channel frames with a payload go here instead of being ACKed (nullptr:
  // the default ACK). Called on the radio's queue, without the reader's lock.
  void setChannelHandler(ChannelHandler handler);
  void setInitAnswer(emv::ChannelFrame frame);
  // Faults may change at any time, except no-ffa1 (fixed at creation).
  void setFault(EmvReaderFault fault);
  EmvReaderFault fault() const;

  // An answer of the reader's own: framed, then sent as sendReply does.
  void sendChannelFrame(const emv::ChannelFrame& frame);
  // Bytes as they go on the air: in notifications, with the faults applied.
  void sendReply(const platform::Bytes& bytes);

  // Whole frames that reached the reader, as they came (stuffed Init included).
  std::vector<platform::Bytes> receivedFrames() const;
  // Every notification sent, in order.
  std::vector<platform::Bytes> notifications() const;

 private:
  explicit EmvBleReader(Config config);
  void received(const platform::Bytes& bytes);
  void sendPlain(const platform::Bytes& bytes);
  void schedule(std::vector<std::pair<platform::Duration, platform::Bytes>> pieces,
                std::function<void()> after = nullptr);
  void notifyNow(const platform::Bytes& piece);

  Config config_;
  std::shared_ptr<platform::ble::SimulatedPeripheral> peripheral_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::ble::Uuid notify_;
  mutable platform::Mutex mutex_;
  platform::Bytes input_ GUARDED_BY(mutex_);
  ChannelHandler handler_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> received_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> notifications_ GUARDED_BY(mutex_);
  PacedNotifications pacer_;
};

}  // namespace sim
