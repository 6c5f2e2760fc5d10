#pragma once
// The simulated ZUdorar swiper with its PIN pad: a device on the simulated
// headset jack, written from the swiper's wire formats with a modem, framing,
// check values and cipher of its own (it never links the EMV stack).
//
// It listens to the phone's output: a tone (1000 Hz for 0.2 s), then either
// a command frame in the right-channel Manchester square wave at 4000 bit/s,
// or a second tone (2000, 5000 or 7000 Hz) that is itself the command; a
// frame without a tone is heard too (the PIN key location). Frames are the
// one-byte command frame (zero bytes, 01, command, length, data, CRC-8, 00)
// and the generic command 0x22 (zero bytes, 01, 22 FF 00 00, length, command
// set, data, CRC-8, 00) whose format-2 payload is enciphered under the fixed
// two-key triple-DES key the owner gives the swiper.
//
// It answers on the microphone line in Manchester at 2000 bit/s: replies
// (id, length, data, CRC-8), acknowledgements F1 <status> <detail>, PIN key
// codes 0x98, PIN blocks 0x99, card-data records of the layout formats (0x31,
// 0x51 when a PIN is to follow) with their CRC-8, track-data packets 0x60 and
// 0x65 (enciphered, with their check values) and swipe errors.
//
// Faults: "silent" (hears, never answers), "bad-check" (every check value
// wrong), "unplug" (leaves the jack instead of answering).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/emvreader/waveform_gatherer.h"

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace sim {

enum class ZUdorarFault { None, Silent, BadCheckValue, Unplug };
// "none", "silent", "bad-check", "unplug".
std::string_view zudorarFaultName(ZUdorarFault fault);
std::optional<ZUdorarFault> zudorarFaultNamed(std::string_view name);

class ZUdorarSwiper : public platform::audio::JackDevice, public std::enable_shared_from_this<ZUdorarSwiper> {
 public:
  struct Config {
    std::string card = "stripe";  // a stripe profile of sim/cards
    ZUdorarFault fault = ZUdorarFault::None;
    platform::Bytes fixedKey;     // 16 bytes: the two-key triple-DES key of track packets and format 2
    platform::Bytes firmware{0x01, 0x02, 0x03, 0x04};
    uint8_t cardFormat = 0x31;    // 0x31, 0x60 or 0x65 (0x51 when a PIN is to follow)
    std::optional<uint8_t> swipeError;  // answer a swipe with this error code instead of a card
    int pinDigits = 4;            // keys pressed before the PIN block
    double replyRate = 2000;
    int preamblePairs = 120;
    float amplitude = 0.6f;
  };
  struct Heard {
    std::vector<double> tones;    // Hz, in order
    std::optional<platform::Bytes> frame;  // command, length (or 22 FF 00 00 L L), data, CRC-8
    platform::Bytes deciphered;   // the generic command's format-2 payload, deciphered
  };

  static std::shared_ptr<ZUdorarSwiper> create(Config config);
  void plug();
  void setFault(ZUdorarFault fault);

  std::vector<Heard> heard() const;
  // Answers sent, in order (the bytes before modulation).
  std::vector<platform::Bytes> answers() const;

  // The swiper's own builders (tests and tools).
  static uint8_t crc8(const platform::Bytes& bytes);
  static platform::Bytes reply(uint8_t id, const platform::Bytes& data);  // id, length, data, CRC-8
  platform::Bytes cardRecord(uint8_t format, bool pinToFollow) const;

  // JackDevice
  void onOutput(const float* left, const float* right, size_t frames, double sampleRate) override;
  void onInput(float* samples, size_t frames, double sampleRate) override;

 private:
  explicit ZUdorarSwiper(Config config) : config_(std::move(config)) {}
  void listen(const std::vector<float>& waveform, double sampleRate);
  void answer(const Heard& heard) REQUIRES(mutex_);
  platform::Bytes cardRecordLocked(uint8_t format, bool pinToFollow) const REQUIRES(mutex_);
  void queue(platform::Bytes bytes, double delaySeconds) REQUIRES(mutex_);
  platform::Bytes trackPacket60() const REQUIRES(mutex_);
  platform::Bytes trackPacket65() const REQUIRES(mutex_);
  platform::Bytes pinBlock() const REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  WaveformGatherer gatherer_ GUARDED_BY(mutex_){false};  // under mutex_
  std::vector<float> reply_ GUARDED_BY(mutex_);
  size_t replyAt_ GUARDED_BY(mutex_) = 0;
  bool unplug_ GUARDED_BY(mutex_) = false;
  bool pinPending_ GUARDED_BY(mutex_) = false;  // a swipe asked for a PIN: the 7000 Hz tone starts the pad
  std::vector<Heard> heard_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> answers_ GUARDED_BY(mutex_);
};

}  // namespace sim
