#pragma once
// The simulated ME-series reader on the simulated headset jack: an audio
// front for the reader core (me_reader_core.h), written from the wire formats
// with a codec of its own.
//
// Listening (the phone's output, left channel): frequency-shift keying, one
// carrier period a bit, 20 samples a 0 and 14 a 1, bytes least significant
// bit first; a run of carrier, then a frame starting A5 whose bytes 1 and 2
// give its length, checked with CRC-8/MAXIM (reflected 0x8C) between the
// start byte and the check byte, ending 5A.
// - The power-on carrier with the start command F2 00 wakes it: it answers a
//   launch reply (A5 00 len 3A ..., 18 bytes unless configured).
// - Audio link frames (byte 3 0x11) carry the link protocol: flags 0x20 an
//   acknowledgement, 0x40 with 0x20 the first frame of a command (the
//   sequence starts again at 0), 0x80 more fragments follow, 0x10 the one
//   sequence bit, which flips on every frame taken either way. It acknowledges
//   each data frame with the frame's sequence bit and acknowledges a repeat
//   again without taking it; the joined message goes to the core.
//
// Speaking (the microphone line): each frame as the phone's demodulator reads
// it: a preamble of 32 half-waves of 10 samples, then per byte 8 data bits
// most significant first and an even parity bit, then 6 trailing 0 bits (the
// phone needs 5; noise may spoil the last), a 0
// being a period of 20 samples and a 1 a period of 14, then quiet long enough
// (100 ms) that the phone finishes one capture before the next frame.
// What the core sends goes out in fragments (flag 0x80 on all but the last),
// each played again when its acknowledgement does not come.
//
// Scripts: silence, bad check byte on the next frames, every data frame sent
// twice, acknowledgements lost, and pulling itself out of the jack when a
// given command arrives.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "sim/mereader/me_reader_core.h"

namespace sim {

// One frame as the reader puts it on the microphone line (preamble, bits,
// trailing bits, quiet), samples in [-amplitude, amplitude].
std::vector<float> meAudioEncodeFrame(const Bytes& frame, float amplitude);
// An audio link frame of the reader's: A5 | flags | len | kind | payload |
// CRC-8/MAXIM | 5A.
Bytes meAudioLinkFrame(uint8_t kind, uint8_t flags, const Bytes& payload);

class MeAudioReader : public platform::audio::JackDevice, public std::enable_shared_from_this<MeAudioReader> {
 public:
  struct Config {
    bool answersLaunch = true;
    size_t launchReplyLength = 18;   // the whole launch frame, at least 6
    platform::Duration launchDelay{};  // before the launch reply goes out
    float amplitude = 0.6f;
    size_t fragmentSize = 200;
    // A frame not acknowledged this long after it has gone out is sent again.
    platform::Duration resendAfter = std::chrono::milliseconds(2500);
    int maxResends = 3;
  };

  // What it heard from the phone, one entry per frame.
  struct Heard {
    uint8_t kind = 0;   // byte 3 of a link frame (0x11); 0 for a command frame
    uint8_t flags = 0;  // high nibble of byte 1
    size_t payload = 0;
    bool start = false;  // the start command F2 00
  };

  using Logger = std::function<void(const std::string& line)>;

  static std::shared_ptr<MeAudioReader> create(Config config);
  static std::shared_ptr<MeAudioReader> create() { return create(Config{}); }
  ~MeAudioReader() override;

  const std::shared_ptr<MeReaderCore>& core() const { return core_; }
  // Into the process's jack / out of it.
  void plug();
  void unplug();

  // Scripts.
  void setSilent(bool silent);
  void corruptNextFrames(int count);
  void setRepeatFrames(bool on);
  void loseAcks(int count);
  void unplugOnRequest(std::optional<uint16_t> code);
  void setLogger(Logger logger);

  std::vector<Heard> heard() const;
  size_t launches() const;
  // Frames it heard with a bad check byte.
  size_t badFrames() const;
  // Data frames of its own that it sent again for want of an acknowledgement.
  size_t resends() const;
  // Its frames that the phone acknowledged.
  size_t acknowledged() const;

  // JackDevice.
  void onOutput(const float* left, const float* right, size_t frames, double sampleRate) override;
  void onInput(float* samples, size_t frames, double sampleRate) override;

 private:
  explicit MeAudioReader(Config config);
  void listen(float sample, std::vector<Bytes>& messages) REQUIRES(mutex_);
  void onHalfWave(int width, std::vector<Bytes>& messages) REQUIRES(mutex_);
  void onFrame(const Bytes& frame, std::vector<Bytes>& messages) REQUIRES(mutex_);
  void handleLink(const Bytes& frame, std::vector<Bytes>& messages) REQUIRES(mutex_);
  void launchLocked() REQUIRES(mutex_);
  void resetLinkLocked() REQUIRES(mutex_);
  void sendFromCore(const Bytes& bytes);
  void transmitLocked(Bytes frame, bool data) REQUIRES(mutex_);
  void sendNextLocked() REQUIRES(mutex_);
  void armResendLocked() REQUIRES(mutex_);
  void log(const std::string& line) REQUIRES(mutex_);

  const Config config_;
  const std::shared_ptr<MeReaderCore> core_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  mutable platform::Mutex mutex_;
  // Listening.
  int lastSign_ GUARDED_BY(mutex_) = 0;
  int run_ GUARDED_BY(mutex_) = 0;
  int carrier_ GUARDED_BY(mutex_) = 0;  // zero-bit half-waves in a row
  bool inFrame_ GUARDED_BY(mutex_) = false;
  int pendingHalf_ GUARDED_BY(mutex_) = 0;  // first half of a bit, or 0
  int bitIndex_ GUARDED_BY(mutex_) = 0;
  uint8_t byte_ GUARDED_BY(mutex_) = 0;
  Bytes frame_ GUARDED_BY(mutex_);
  // Link.
  bool seq_ GUARDED_BY(mutex_) = false;
  Bytes incoming_ GUARDED_BY(mutex_);
  struct Fragment {
    Bytes payload;
    bool more = false;
  };
  std::deque<Fragment> outgoing_ GUARDED_BY(mutex_);  // fragments of the core's messages, not yet sent
  std::optional<Bytes> inFlight_ GUARDED_BY(mutex_);  // sent, awaiting its acknowledgement
  int resendsOfInFlight_ GUARDED_BY(mutex_) = 0;
  uint64_t resendGeneration_ GUARDED_BY(mutex_) = 0;
  std::deque<float> mic_ GUARDED_BY(mutex_);
  // Scripts and counts.
  bool silent_ GUARDED_BY(mutex_) = false;
  int corrupt_ GUARDED_BY(mutex_) = 0;
  bool repeat_ GUARDED_BY(mutex_) = false;
  int loseAcks_ GUARDED_BY(mutex_) = 0;
  std::optional<uint16_t> unplugOn_ GUARDED_BY(mutex_);
  Logger logger_ GUARDED_BY(mutex_);
  std::vector<Heard> heard_ GUARDED_BY(mutex_);
  size_t launches_ GUARDED_BY(mutex_) = 0;
  size_t badFrames_ GUARDED_BY(mutex_) = 0;
  size_t resends_ GUARDED_BY(mutex_) = 0;
  size_t acknowledged_ GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
