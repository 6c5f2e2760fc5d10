#pragma once
// The simulated EMV reader's API layer: API frames inside its channel frames.
//
// An API frame is a 16-bit code, a status byte (bits 3-0 status, bits 7-6
// battery), a two-byte length, BER-TLV data and a CRC-8. A frame longer than a
// block goes in blocks (at most 16), each in a channel frame that carries the
// block index and the highest index; each block the phone sends is answered
// with an empty channel frame: status 0 (ACK) or a NACK status.
//
// What it answers:
//   Init (the stuffed one-byte command)  -> 5001 with D3 product id, DF3A the
//                                          block size it takes, DF25 vendor id
//   800E echo                          -> 000F with the same data
//   any other code                     -> code+1 (bit 15 cleared) with status D,
//                                          command not supported
// Faults of its own (the channel reader's faults stay as they are: silence,
// a wrong channel check value, ...): the next n frames answered with NACKs,
// a gap (block 1 of a long answer left out) or a repeat (block 0 sent twice, the
// copy with the resend bit) in its blocks, and an unreadable Init answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/emv_sim_codec.h"
#include "platform/foundation/mutex.h"

namespace sim {

class EmvApiReader : public std::enable_shared_from_this<EmvApiReader> {
 public:
  struct Config {
    platform::Bytes productId{0x0D, 0x00, 0x00, 0x01};
    platform::Bytes vendorId{0x01};
    uint16_t receiveBlockSize = 100;   // what it takes from the phone (DF3A)
    size_t transmitBlockSize = 100;    // how it cuts its own long answers
    uint8_t batteryBits = 0;           // 0x40 low, 0x80 critically low, on every answer
    int nacks = 0;                     // answer the next n frames with NACK 1
    bool gap = false;
    bool repeat = false;
    bool unreadableInit = false;
  };
  using Sender = std::function<void(const emv::ChannelFrame&)>;

  explicit EmvApiReader(Config config) : config_(std::move(config)) {}

  // Answers Init and every channel frame of the given reader from now on.
  void installOn(EmvBleReader& reader);
  // The channel frame that answers Init.
  emv::ChannelFrame initAnswer() const;
  // One channel frame from the phone; answers go to `send`.
  void handle(const emv::ChannelFrame& frame, const Sender& send);

  // API frames the reader has taken in whole, in order.
  std::vector<platform::Bytes> receivedApiFrames() const;
  void setConfig(Config config);

  static platform::Bytes apiFrame(uint16_t code, uint8_t status, const platform::Bytes& data);

  // An API frame the reader sends of its own accord (a card read when the
  // card comes, a PIN when it is keyed), cut into blocks as its answers are.
  void sendOwn(const platform::Bytes& apiFrame, const Sender& send) { answer(apiFrame, send); }

  // A script (sale_script.h) answers the frames it knows before the answers
  // above: the API frames to send, in order (a frame marked resend goes with
  // the channel's resend bit), or none for silence; nullopt leaves the frame
  // to the answers above.
  struct ScriptedFrame {
    platform::Bytes apiFrame;
    bool resend = false;
  };
  using Script = std::function<std::optional<std::vector<ScriptedFrame>>(uint16_t code, const platform::Bytes& data)>;
  void setScript(Script script);

 private:
  void answer(const platform::Bytes& apiFrame, const Sender& send, bool resend = false);
  std::vector<ScriptedFrame> reply(const platform::Bytes& request);

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> blocks_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> received_ GUARDED_BY(mutex_);
  Script script_ GUARDED_BY(mutex_);
};

}  // namespace sim
