#pragma once
// The audio-jack modem: command frames to 16-bit samples, recorded samples to
// reply frames. Three links:
//   F2F 4k  4000 baud, 32000 samples/s both ways (tones 4000/8000 Hz);
//   F2F 1k  1000 baud, played at 16000 and recorded at 8000 samples/s
//           (tones 1000/2000 Hz);
//   FSK     1200 baud, played at 16000 and recorded at 8000 samples/s
//           (tones 1200/2200 Hz).
// A bit 1 is the lower tone. A byte goes as a start bit 0, eight data bits
// least significant first and a stop bit 1.
//
// Every buffer is fixed when the object is made; nothing is allocated per
// sample or per block. The state of a synthesizer (phase and fractional
// sample carry) and of a receiver runs on from one message or block to the
// next. None of these classes locks: their owner does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class OstrelAudioLink { F2F4k, F2F1k, Fsk };

class OstrelAudioSynthesizer {
 public:
  static constexpr size_t kBufferSamples = 64000;

  explicit OstrelAudioSynthesizer(OstrelAudioLink link);

  int sampleRate() const { return rate_; }
  // The longest message whose samples fit the buffer.
  size_t maxMessageBytes() const { return maxBytes_; }
  // Leading silence, preamble, the bytes and a three-bit trailer, into the
  // synthesizer's own buffer (valid until the next call). A message longer
  // than maxMessageBytes() is refused with an empty result and nothing changed.
  std::span<const int16_t> synthesize(std::span<const uint8_t> message);

 private:
  void bit(int value);
  void byte(uint8_t value);

  OstrelAudioLink link_;
  int rate_;
  double baud_;
  size_t maxBytes_;
  double phase_ = 0;
  double carry_;
  std::vector<int16_t> buffer_;
  size_t count_ = 0;
};

// Shared by the two F2F receivers: the working buffer (80 samples of the
// previous block, then the new one) and running sums of |x| over the last 3,
// 10 and 21 samples.
class OstrelF2FWindow {
 public:
  static constexpr int kHistory = 80;

 protected:
  explicit OstrelF2FWindow(size_t maxBlock);
  // Moves the history and copies the block; false (nothing changed) when the
  // block is longer than the limit. Answers the previous block's length.
  bool storeBlock(std::span<const int16_t> block, size_t* shifted);
  void startSums();
  void advanceSums(int n);
  static bool crossing(int previous, int current) {
    const int d = current - previous, s = current + previous;
    return (d < 0 ? -d : d) >= (s < 0 ? -s : s);
  }
  // Where between n - 1 and n the signal crossed zero.
  double crossingPosition(int n) const;

  size_t maxBlock_;
  std::vector<int32_t> x_;
  std::vector<int32_t> abs_;
  size_t length_ = 0;
  long s3_ = 0, s10_ = 0, s21_ = 0;
  bool stored_ = false;
};

class OstrelF2F4kReceiver : OstrelF2FWindow {
 public:
  static constexpr size_t kMaxBlock = 8192;
  static constexpr size_t kMaxIntervals = 16002;
  static constexpr size_t kMaxBits = 16000;
  static constexpr size_t kMaxBytes = 1024;
  static constexpr size_t kQueueBytes = 1024;
  static constexpr int kGoodFrame = 2;
  static constexpr int kBadFrame = 3;

  OstrelF2F4kReceiver();
  // False (nothing changed) above kMaxBlock samples.
  bool store(std::span<const int16_t> block);
  // Runs the stored block through the detector; once per store.
  void process();
  struct Entry {
    int status;                      // kGoodFrame or kBadFrame
    std::span<const uint8_t> bytes;  // valid until the next take
  };
  // The oldest queued burst; none when the queue is empty (which also
  // returns the threshold to its floor).
  std::optional<Entry> take();

  double threshold() const { return threshold_; }

 private:
  enum class State { Idle, Sync, Measure, Decode };
  enum class Sub { None, Decoding, End };
  void addInterval(int interval);
  void classify(size_t k);
  void emit(int value, int samples);
  void endBurst();
  void assemble();
  void queue(int status, std::span<const uint8_t> bytes);
  void resetBurst();

  State state_ = State::Idle;
  Sub sub_ = Sub::None;
  double threshold_ = 500;
  int c_ = 0, r_ = 0;
  long m_ = 0;
  double lastCrossing_ = 0;
  std::vector<int16_t> intervals_;
  size_t intervalCount_ = 0;
  int a0_ = 0, a1_ = 0;
  std::vector<uint8_t> bits_;
  size_t bitCount_ = 0;
  std::vector<uint8_t> bytes_;
  size_t byteCount_ = 0;
  bool overflow_ = false;
  std::vector<uint8_t> queue_;
  size_t queueUsed_ = 0;
  std::vector<uint8_t> taken_;
};

// Receive statuses of the F2F 1k and FSK receivers.
enum OstrelReceiveStatus { kOstrelIdle = 0, kOstrelReceiving = 1, kOstrelFrameReady = 2, kOstrelBadFrame = 3 };

class OstrelF2F1kReceiver : OstrelF2FWindow {
 public:
  static constexpr size_t kMaxBlock = 2048;
  static constexpr size_t kMaxIntervals = 16002;
  static constexpr size_t kMaxBits = 16000;
  static constexpr size_t kMaxBytes = 1024;

  OstrelF2F1kReceiver();
  bool store(std::span<const int16_t> block);
  // Runs the stored block; answers the receive status.
  int process();
  int status() const { return status_; }
  // The frame found by the last burst ('m' to check byte); empty after forget().
  std::span<const uint8_t> frame() const { return {frame_.data(), frameLength_}; }
  void forget() { frameLength_ = 0; }

  double threshold() const { return threshold_; }

 private:
  enum class State { Idle, Sync, Measure, Decode };
  void emit(int value, int samples);
  // True when the rest of the block is to be skipped.
  bool endBurst();
  void toBits();

  State state_ = State::Idle;
  bool decoding_ = false;
  int status_ = kOstrelIdle;
  double threshold_ = 1000;
  long m_ = 0;
  double lastCrossing_ = 0;
  std::vector<int16_t> intervals_;
  size_t intervalCount_ = 0;
  std::vector<uint8_t> bits_;
  size_t bitCount_ = 0;
  std::vector<uint8_t> bytes_;
  size_t byteCount_ = 0;
  bool overflow_ = false;
  std::vector<uint8_t> frame_;
  size_t frameLength_ = 0;
};

class OstrelFskReceiver {
 public:
  static constexpr size_t kMaxBlock = 2048;
  static constexpr int kHistory = 80;
  static constexpr size_t kMaxSampleBits = 48000;
  static constexpr size_t kMaxBytes = 500;

  OstrelFskReceiver();
  bool store(std::span<const int16_t> block);
  int process();
  int status() const { return status_; }
  // The found frame, once: the status returns to idle. Empty unless a frame
  // is ready.
  std::span<const uint8_t> takeFrame();
  size_t frameLength() const { return frameLength_; }

 private:
  enum class State { S0, S1, S2, S3, S4 };
  void endBurst();

  std::vector<int32_t> x_;
  std::vector<int64_t> y_, z_, absZ_;
  size_t length_ = 0;
  bool stored_ = false;
  State state_ = State::S0;
  long p_ = 0;
  int64_t level_ = 0;
  int status_ = kOstrelIdle;
  std::vector<uint8_t> sampleBits_;
  size_t sampleBitCount_ = 0;
  std::vector<uint8_t> bits_;
  std::vector<uint8_t> bytes_;
  size_t byteCount_ = 0;
  bool overflow_ = false;
  std::vector<uint8_t> frame_;
  size_t frameLength_ = 0;
};

// The reply frame among assembled bytes: the first 'm' with at least 4 bytes
// from it, whose length fits what follows and whose check holds. Answers its
// offset and length.
struct OstrelReplySearch {
  static std::optional<std::pair<size_t, size_t>> find(std::span<const uint8_t> bytes);
};
