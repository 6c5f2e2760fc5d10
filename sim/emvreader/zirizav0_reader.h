#pragma once
// The simulated ZiriZav reader with old Bluetooth firmware: it speaks the
// one-byte command set instead of the channel frames, on the simulated
// Bluetooth LE radio, with the same service as the current firmware ("FFA0":
// "FFA1" notify, "FFA2" write, "FFA3" write without response).
//
// Frames both ways are byte-stuffed (AA, CC before each AA/BB/CC, BB) around
// a one-byte-command frame: command, flag (01 for a resend), data length (2
// bytes, high first), data, CRC-8 of all before it; an acknowledgement is
// F1, two bytes, CRC-8 of those three. The reader records each command it
// takes (id, resend flag, data) and acknowledges it by script with
// F1 <id> <status> (status 00 unless the script says otherwise). Replies with
// data come from whoever drives the reader (sendReply), so a later decoder
// can script them; the reader keeps the framing, pacing and faults.
//
// The current firmware's start-up (55 07 00 3F 00 00 03 E8 01 CE, unframed)
// is answered as every ZiriZav reader does, 66 07 00 3F 00 00 03 E8 01 BD,
// and the current firmware's Init (one-byte command 0x50 with 10 03 E8) with
// the acknowledgement F1 50 F1 of a command this firmware does not know: the
// API core hands such a reader to the legacy driver.
//
// Faults: silence (nothing is answered), refusal (acknowledgements carry a
// detail byte instead of 00), bad check value, split notifications (5 bytes
// each), late second half (9 s), link loss and radio off half-way through an
// answer.

#include <cstdint>
#include <functional>
#include <map>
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

namespace sim {

enum class ZiriZav0Fault { None, Silence, Refusal, BadCrc, Split, Late, LinkLoss, RadioOff, Repeat };
// "none", "silent", "refusal", "bad-crc", "split", "late", "link-loss", "radio-off",
// "repeat" (the reader misses the phone's acknowledgement of its first reply
// and sends that reply again, with resend byte 1).
std::string_view zirizav0FaultName(ZiriZav0Fault fault);
std::optional<ZiriZav0Fault> zirizav0FaultNamed(std::string_view name);

class ZiriZav0BleReader : public std::enable_shared_from_this<ZiriZav0BleReader> {
 public:
  struct Config {
    std::string name = "ZiriZav-0A01";
    std::optional<std::string> identifier;  // default: the one such a reader always had
    int rssi = -60;
    platform::Duration advertisingInterval = std::chrono::milliseconds(100);
    ZiriZav0Fault fault = ZiriZav0Fault::None;
    uint8_t refusalDetail = 0x01;  // the status of a refusing acknowledgement
  };

  // One frame the phone wrote, taken apart.
  struct Command {
    uint8_t id = 0;
    bool isResend = false;      // flag 01 (an acknowledgement has no flag)
    platform::Bytes data;       // for an acknowledgement: its two bytes
    platform::Bytes onTheAir;   // the stuffed frame as written
    platform::TimeTicks at{};   // clock time it was taken
    bool checkValueOk = true;
  };

  static std::shared_ptr<ZiriZav0BleReader> create(Config config);
  ~ZiriZav0BleReader();
  ZiriZav0BleReader(const ZiriZav0BleReader&) = delete;
  ZiriZav0BleReader& operator=(const ZiriZav0BleReader&) = delete;

  const std::string& name() const { return config_.name; }
  const std::shared_ptr<platform::ble::SimulatedPeripheral>& peripheral() const { return peripheral_; }

  void setFault(ZiriZav0Fault fault);
  ZiriZav0Fault fault() const;
  // The acknowledgement status for a command id (nullopt: not acknowledged).
  void setAcknowledgement(uint8_t id, std::optional<uint8_t> status);

  // A reply of the reader's own: framed, stuffed and sent with the faults.
  void sendReply(uint8_t command, bool isResend, const platform::Bytes& data);
  // Bytes as they go on the air, in notifications of up to 20 bytes, paced.
  void sendOnTheAir(const platform::Bytes& bytes);

  // Called with every frame the reader took (the phone's acknowledgements
  // included) after its own acknowledgement was scheduled, on the reader's
  // queue without its lock: a script answers from here with sendReply.
  using CommandHandler = std::function<void(ZiriZav0BleReader& reader, const Command& command)>;
  void setCommandHandler(CommandHandler handler);
  // The handler set now (a person in front of the reader wraps the script's).
  CommandHandler commandHandler() const;

  // A reply sent with sendReply, without its data (it may carry card data).
  struct SentReply {
    uint8_t id = 0;
    bool isResend = false;
    size_t length = 0;
  };
  std::vector<SentReply> replies() const;

  // Every frame the reader took, acknowledgements of the phone included.
  std::vector<Command> commands() const;
  std::vector<platform::Bytes> notifications() const;

  // The codec, written from the wire format.
  static uint8_t crc8(const platform::Bytes& data);
  static platform::Bytes stuff(const platform::Bytes& frame);
  static platform::Bytes frame(uint8_t command, bool isResend, const platform::Bytes& data);
  static platform::Bytes acknowledgement(uint8_t id, uint8_t status);

 private:
  explicit ZiriZav0BleReader(Config config);
  void received(const platform::Bytes& bytes);
  void take(const platform::Bytes& stuffed);
  void schedule(std::vector<std::pair<platform::Duration, platform::Bytes>> pieces,
                std::function<void()> after = nullptr);
  void notifyNow(const platform::Bytes& piece);

  Config config_;
  std::shared_ptr<platform::ble::SimulatedPeripheral> peripheral_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::ble::Uuid notify_;
  mutable platform::Mutex mutex_;
  platform::Bytes input_ GUARDED_BY(mutex_);
  std::map<uint8_t, std::optional<uint8_t>> acknowledgements_ GUARDED_BY(mutex_);
  std::vector<Command> commands_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> notifications_ GUARDED_BY(mutex_);
  CommandHandler handler_ GUARDED_BY(mutex_);
  std::vector<SentReply> replies_ GUARDED_BY(mutex_);
  std::optional<std::pair<uint8_t, platform::Bytes>> firstReply_ GUARDED_BY(mutex_);
  bool repeated_ GUARDED_BY(mutex_) = false;
  PacedNotifications pacer_;  // locks itself
};

}  // namespace sim
