#pragma once
// A simulated RezOvodu reader with old firmware on the simulated headset jack:
// it speaks the one-byte command set in its own framing and answers with
// Manchester on the microphone line at its reply rate.
//
// What it hears: leading zero bytes, 0x01, then a command frame (command,
// flag, 2-byte length, data, CRC-8 over them) and a trailing zero byte; the
// host's acknowledgement is 0x01 F1 <id> 00 <CRC-8> without flag and length.
// What it says: F1 <id> <status> <CRC-8> to take a command, and replies
// <id> <flag> <length> <data> <CRC-8>. Long records go in pieces (total,
// number, part); FF61 records carry their own CRC-8 and APDU records the
// CRC-16 pair check byte.
//
// Dialogues: the card check (0x7A) finds the configured card: a swipe
// (result code 4, a track packet with the masked number, the service code and
// enciphered tracks, never a clear track) or an inserted chip (code 1); the
// start with data (0x87) is not known (F1 87 F1), the old start (0x86) runs a
// chip sale: amount request, online request, batch data, transaction result.
// Beyond the sale it answers as OldFirmwareCard (zirizav0_reader_chip.h) says:
// the chip card's power (26, 28) and APDUs (78), PIN and data encryption (40,
// 42) and the terminal settings (48, 46); and the contactless card's power:
// 36 -> 37 with the card's answer (length 2, 04 00 08 20), 38 -> 39 00, its
// data 3E -> 3B (length 2, the command's CLA INS, 90 00). Its two keys and one
// EMV report, as TLV in pieces: 60 -> 61 FF8241 of FF8242 records (DF824A
// location, DF824B RID, 9F22 index); 64 DF824A -> 65 the whole record; 66
// DF824B 9F22 -> 67 DF824A (FF when none); 68 blocks -> each taken, 69 00
// after the last; 6A -> 6B FF8240 (DF24, 9F06); 6C DF24 -> 6D DF24 9F06 9F27 95.
// Faults: silence, a reply cut by unplugging, a wrong check value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/emvreader/waveform_gatherer.h"
#include "sim/emvreader/zirizav0_reader_chip.h"

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace sim {

enum class RezOvodu0Fault {
  None,
  Silence,        // nothing is answered
  Unplug,         // the reader leaves the jack halfway through its answer
  BadCheckValue,  // every answer carries a wrong CRC-8
};

class RezOvodu0Reader : public platform::audio::JackDevice, public std::enable_shared_from_this<RezOvodu0Reader> {
 public:
  enum class Card { Swipe, Chip };
  struct Config {
    double replyRate = 7350;  // or slower (4000)
    int preamblePairs = 120;
    float amplitude = 0.6f;
    RezOvodu0Fault fault = RezOvodu0Fault::None;
    Card card = Card::Swipe;
    std::string stripeProfile;  // sim/cards profile; "" the default
    std::string chipProfile;    // sim/cards profile; "" the default
    size_t pieceBytes = 24;     // bytes of a record per piece
    uint8_t transactionResult = 0x00;  // approved
  };

  static std::shared_ptr<RezOvodu0Reader> create(Config config);
  void plug();
  void setFault(RezOvodu0Fault fault);

  // Frames as heard: the command id and its data (acknowledgements included).
  struct Heard {
    uint8_t command = 0;
    uint8_t flag = 0;
    platform::Bytes data;
  };
  std::vector<Heard> heardCommands() const;
  // Frames said, before modulation.
  std::vector<platform::Bytes> saidFrames() const;

  // The reader's framing, also for tests: a reply frame and an acknowledgement.
  static platform::Bytes replyFrame(uint8_t id, const platform::Bytes& data, uint8_t flag = 0);
  static platform::Bytes ackFrame(uint8_t id, uint8_t status);
  // The command frame inside the audio framing; nullopt for anything else.
  static std::optional<Heard> deframe(const platform::Bytes& bytes);
  // A FF61 record (hex text of FF 61 LL LL value CRC-8).
  static platform::Bytes ff61Record(const platform::Bytes& value);
  // The CRC-16 pair check byte of APDU records.
  static uint8_t pairCheckByte(const platform::Bytes& data);

  // JackDevice
  void onOutput(const float* left, const float* right, size_t frames, double sampleRate) override;
  void onInput(float* samples, size_t frames, double sampleRate) override;

 private:
  explicit RezOvodu0Reader(Config config) : config_(std::move(config)) {}
  void heard(const std::vector<float>& waveform);
  // The frames that answer a command (under mutex_).
  std::vector<platform::Bytes> answer(const Heard& command) REQUIRES(mutex_);
  std::vector<platform::Bytes> pieces(uint8_t id, const platform::Bytes& record) const REQUIRES(mutex_);
  platform::Bytes swipePacket() const REQUIRES(mutex_);
  void say(const std::vector<platform::Bytes>& frames) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  WaveformGatherer gatherer_ GUARDED_BY(mutex_);  // under mutex_
  std::vector<float> reply_ GUARDED_BY(mutex_);
  size_t replyAt_ GUARDED_BY(mutex_) = 0;
  size_t unplugAt_ GUARDED_BY(mutex_) = SIZE_MAX;
  std::vector<Heard> heard_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> said_ GUARDED_BY(mutex_);
  OldFirmwareCard card_ GUARDED_BY(mutex_);
};

}  // namespace sim
