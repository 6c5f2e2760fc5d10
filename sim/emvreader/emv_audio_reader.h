#pragma once
// The simulated EMV reader's audio face: a device on the simulated headset
// jack (route "HeadsetInOut") with a modem of its own.
//
// It listens to the phone's output: the 4-frame symbol code at 11025 bit/s
// (each bit against the one before: frames 1 and 3 of opposite sign keep the
// bit, of the same sign change it), the frequency-shift codes (the length of
// a symbol's negative run tells its tone) and the right-channel Manchester
// square wave at 3000 bit/s. A waveform ends after 16 silent frames; the
// reader reads it in each code until one gives a frame (leading zero bytes,
// the 0x01 start byte, an optional 0x10 volume byte, then a channel frame or
// a command frame with its check value) and answers on the
// microphone line with Manchester at the reply rate: a half-bit preamble (so
// many pairs as a receiver counts them), one start bit, the frame's bytes, six
// trailing bits, then silence.
//
// Answers: a channel frame with a payload, or a command frame -> the
// configured answer; a channel frame without payload -> an ACK. Faults change
// the answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/emvreader/waveform_gatherer.h"

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/mutex.h"
#include "sim/emvreader/emv_sim_codec.h"

namespace sim {

enum class EmvAudioFault {
  None,
  UnplugMidReply,  // half the answer, then the reader leaves the jack
  Noise,           // loud noise on the answer
  WrongRate,       // the answer at 5000 bit/s
  ShortPreamble,   // 47 preamble pairs
  Silence,         // nothing is answered
  Clipped,         // the answer stops after half its bits
};
// "unplug", "noise", "wrong-rate", "short-preamble", "silence", "clipped"; "none".
std::string_view emvAudioFaultName(EmvAudioFault fault);
std::optional<EmvAudioFault> emvAudioFaultNamed(std::string_view name);

class EmvAudioReader : public platform::audio::JackDevice, public std::enable_shared_from_this<EmvAudioReader> {
 public:
  struct Config {
    double replyRate = 7350;  // or 4000
    int preamblePairs = 120;  // half-bit pairs the receiver counts before the start
    float amplitude = 0.6f;
    EmvAudioFault fault = EmvAudioFault::None;
    // The frame that answers a channel frame with a payload.
    emv::ChannelFrame answer{0x00, 0x00, {0x90, 0x00}};
  };

  static std::shared_ptr<EmvAudioReader> create(Config config);
  // Plugs into the process's jack.
  void plug();

  void setFault(EmvAudioFault fault);
  void setReplyRate(double rate);
  void setAnswer(emv::ChannelFrame frame);
  // Answers each heard frame (a channel frame, or the command frame Init comes
  // in) with the frames the responder gives, one after another, in place of the
  // configured answer; an empty list answers nothing. The responder runs on the
  // audio thread without the reader's lock.
  using Responder = std::function<std::vector<platform::Bytes>(const platform::Bytes& frame)>;
  void setResponder(Responder responder);

  // Channel frames heard, in order (the bytes inside the audio framing).
  std::vector<platform::Bytes> receivedFrames() const;
  // Answers sent, in order (the frame bytes, before modulation).
  std::vector<platform::Bytes> answers() const;

  // The reader's own modem, also used by tools: Manchester samples (in
  // [-1, 1]) of `bytes` at `rate` after a preamble of `pairs` counted pairs.
  static std::vector<float> manchesterSamples(const platform::Bytes& bytes, double rate, int pairs, float amplitude,
                                              double sampleRate = 44100);
  // Bytes of a 4-frame symbol code waveform (one value per frame, starting
  // at or before its first symbol).
  static platform::Bytes demodulateSymbolCode(const std::vector<float>& frames);
  // The bytes of a waveform read as each line code the reader knows: the
  // symbol code (both symbol sets), frequency-shift modes 2 to 4 and the
  // square wave at 3000 bit/s.
  static std::vector<platform::Bytes> demodulateAll(const std::vector<float>& frames);

  // JackDevice
  void onOutput(const float* left, const float* right, size_t frames, double sampleRate) override;
  void onInput(float* samples, size_t frames, double sampleRate) override;

 private:
  struct Heard {
    platform::Bytes frame;
    bool hasPayload;
  };
  // The channel or command frame inside the audio framing (zero bytes, 0x01,
  // the optional volume byte, trailing dummy bytes).
  static std::optional<Heard> deframe(const platform::Bytes& bytes);
  explicit EmvAudioReader(Config config) : config_(std::move(config)) {}
  void heard(const std::vector<float>& waveform);

  mutable platform::Mutex mutex_;
  Config config_ GUARDED_BY(mutex_);
  WaveformGatherer gatherer_ GUARDED_BY(mutex_);  // under mutex_
  std::vector<float> reply_ GUARDED_BY(mutex_);  // samples still to send
  size_t replyAt_ GUARDED_BY(mutex_) = 0;
  size_t unplugAt_ GUARDED_BY(mutex_) = SIZE_MAX;
  uint64_t noise_ GUARDED_BY(mutex_) = 0x9E3779B97F4A7C15ull;
  std::vector<platform::Bytes> received_ GUARDED_BY(mutex_);
  std::vector<platform::Bytes> answers_ GUARDED_BY(mutex_);
  Responder responder_ GUARDED_BY(mutex_);
};

}  // namespace sim
