#pragma once
// A simulated Ostrel card reader on the simulated headset jack (a device with
// a microphone line), paced by the jack's clock. It hears the phone's
// commands with its own listener (ostrel_jack_codec.h) and speaks its replies
// with its own encoder.
//
// The link follows the phone's communication mode:
//   none set  F2F 1000 baud both ways, frames without MAC;
//   0         hears FSK frames with MAC, answers F2F 1000 baud;
//   1, 2      F2F 4000 baud both ways, frames without MAC;
//   3         FSK both ways, the phone's frames with MAC.
// Command frames: 'M', length (2, big-endian), packet, [MAC (4)], XOR of all
// before. A frame with a wrong check byte, or a wrong MAC under the key the
// test gives, is ignored (counted in rejected()).
// Reply frames: 'm', length, 00 class code status, data length (2), data,
// XOR; no MAC.
//
// Scripts: key serial number (02/00: 10 bytes and a 7-byte version when the
// phone sends F2F, 8 bytes and a 10-byte serial when it sends FSK), PSAM
// number (02/80), the detector read (02/03, waiting then the card), the card
// read with PIN (02/A0: waiting 80, EMV 84, then the card in format A, or in
// format B in mode 2), print packages (0B/01, asking for each next one),
// terminal type (09/1B, kind 05), parameter pages (09/22), second issuance
// (09/23); anything else a plain 00.
// Faults: silence, a wrong check byte, noise on its replies, pulling itself
// out of the jack halfway through a reply.
//
// Card data in replies is made up and enciphered by a fixed XOR here; nothing
// a reply carries is a real account.

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "sim/ostrel/ostrel_jack_codec.h"

namespace sim {

class OstrelJackReader : public platform::audio::JackDevice, public std::enable_shared_from_this<OstrelJackReader> {
 public:
  enum class Fault { None, Silence, BadCheck, Noise, UnplugMidReply };
  static constexpr int kNoMode = -1;

  struct Options {
    int mode = kNoMode;                            // the phone's communication mode
    std::optional<std::array<uint8_t, 8>> macKey;  // checks the MAC of FSK frames when set
    std::string card = "chip";                     // a profile of sim/cards
    Fault fault = Fault::None;
    float amplitude = 0.6f;
    float noise = 0.2f;  // peak of the noise fault
  };

  static std::shared_ptr<OstrelJackReader> create(Options options);

  // Into the simulated jack, and out.
  void plug();
  void unplug();

  void setMode(int mode);
  void setFault(Fault fault);
  void setCard(std::string name);

  // The command packets taken, in order.
  std::vector<platform::Bytes> commands() const;
  // Frames heard whose check byte or MAC was wrong.
  size_t rejected() const;
  // Every print line, in print order, as UTF-8: two attribute digits, then the text.
  std::vector<std::string> printedLines() const;

  void onOutput(const float* left, const float* right, size_t frames, double sampleRate) override;
  void onInput(float* samples, size_t frames, double sampleRate) override;

 private:
  explicit OstrelJackReader(Options options);
  OstrelJackLink hearsLocked() const REQUIRES(mutex_);
  OstrelJackLink speaksLocked() const REQUIRES(mutex_);
  void onFrameLocked(const platform::Bytes& frame) REQUIRES(mutex_);
  void answerLocked(const platform::Bytes& packet) REQUIRES(mutex_);
  void replyLocked(uint8_t cls, uint8_t code, uint8_t status, const platform::Bytes& data, double afterSeconds) REQUIRES(mutex_);
  platform::Bytes cardReadLocked(const platform::Bytes& packet) const REQUIRES(mutex_);
  platform::Bytes detectorReadLocked(const platform::Bytes& packet) const REQUIRES(mutex_);
  void printLocked(const platform::Bytes& packet) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  Options options_ GUARDED_BY(mutex_);
  OstrelJackListener listener_ GUARDED_BY(mutex_);
  double micRate_ GUARDED_BY(mutex_);
  std::deque<float> mic_ GUARDED_BY(mutex_);
  size_t unplugAt_ GUARDED_BY(mutex_) = 0;  // samples left before pulling out (UnplugMidReply); 0: none
  std::minstd_rand noise_ GUARDED_BY(mutex_){7};
  std::vector<platform::Bytes> commands_ GUARDED_BY(mutex_);
  size_t rejected_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> printed_ GUARDED_BY(mutex_);
  std::vector<std::string> job_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace sim
