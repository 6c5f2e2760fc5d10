#pragma once
// AE1_DecoderController: turns the microphone samples of each audio cycle into
// reply packets. A real-time Manchester decoder (filter, hysteresis slicer,
// edge timing, preamble and start detection, interval classification) feeds a
// byte assembler that ends a packet by silence or by the length its header
// gives; finished packets wait in three rotating slots until collected.
//
// Threads: decodeSignal runs on the audio thread and posts
// "kNotif_SignalStart_AE" / "kNotif_SignalEnd_AE" there; getSignalResult runs
// on the collecting thread. The slots are single-producer/single-consumer:
// the slot counters live in one atomic word and each slot is guarded by a
// sequence count, so neither side locks. Nothing allocates per sample.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

// The byte assembler and the per-sample decoder of one data rate.
struct AE1_ManchesterRealTimeDecoder {
  static constexpr int kRing = 64;
  static constexpr int kPacketBytes = 2048;

  AE1_ManchesterRealTimeDecoder();
  void setDataRate(int32_t rate);
  void setEndDetection(int32_t method) { endDetection = method; }  // 0 silence, 1 length
  void setBatchMode(int32_t n);
  void reset();
  // Samples in order until one of them leaves a finished packet to take or
  // changes the receive state; answers how many were used (all when none did).
  uint32_t decode(const int16_t* samples, uint32_t count);
  // One sample; answers whether a finished packet waits to be taken.
  bool decodeSample(double v);
  // Copies at most `limit` bytes of the finished packet, clears the ready flag.
  int32_t takePacket(uint8_t* into, int32_t limit);
  int32_t receiveState() const { return state; }

  // ---- assembler ----
  int32_t state = 0;  // 0 idle, 1 preamble, 2 receiving
  bool resultReady = false;
  int32_t dataRate = 4000;
  double x = 44100.0 / 4000.0;  // bit period in samples
  int32_t endDetection = 0;
  std::array<std::array<uint8_t, kPacketBytes>, 2> buffers{};
  int32_t writeBuffer = 0;
  int32_t writeIndex = 0;
  uint8_t mask = 0x80;
  int32_t finishedLength = 0;
  uint8_t packetType = 0;
  int32_t payloadLength = 0;
  int32_t overhead = 0;

  // ---- decoder ----
  // Raw and filtered samples in mirrored rings (entries k and k + kRing hold
  // the same sample), so that the filter taps and the extreme windows behind
  // the current sample are contiguous: sample n - k is at [n + kRing - k].
  std::array<double, 2 * kRing> raw{}, filtered{};
  std::array<int8_t, kRing> sliced{};  // +1 high, -1 low, 0 before the first crossing
  int32_t n = 0;  // current ring index
  int64_t counter = 0;
  int64_t lastTransition = 0;
  int32_t lastDirection = 0;  // 0 none, 1 rising, 2 falling
  int32_t edgeDirection = 0;  // of the edge being handled
  int64_t interval = 99999, previousInterval = 99999;
  int64_t sinceTransition = 0;
  int32_t highThreshold = 300, lowThreshold = -300;
  std::array<double, 24> peaks{}, troughs{};
  int32_t peakIndex = 0, troughIndex = 0;
  std::array<int32_t, 48> halves{};
  int32_t halfIndex = 0;
  int64_t halfSum = 0;
  double halfAverage = 0;
  int32_t pairCount = 0;
  std::array<int64_t, 20> intervals{};
  int32_t intervalWrite = 0, intervalRead = 0;
  int32_t bitLevel = 0;
  int32_t holdCount = 0;
  int32_t batchCount = 0, batchFlag = 0;

 private:
  // The interval windows (multiples of the bit period) and limits of the
  // current data rate, worked out once when it is set.
  struct Windows {
    double w02, w025, w04, w06, w07, w075, w08, w125, w13, w175, w2, w225;
    int64_t silence;  // samples since the last transition beyond which the line is silent
    int64_t halfLo, halfHi;
    int span;  // samples a peak or trough is looked for in
  };
  Windows w_{};

  // Repair: 0 none (6000 bit/s and above), 1 single samples (5000 to 5999),
  // 2 single samples and pairs (below 5000); the filter set goes with it.
  template <typename Sample>
  uint32_t runAtRate(const Sample* samples, uint32_t count);
  template <typename Sample, int Repair>
  uint32_t run(const Sample* samples, uint32_t count);
  // The rare part of a sample: an edge opposite to the last one, or silence.
  void afterEdgeOrSilence(int32_t direction);
  void setState(int32_t s);
  void resetThresholdsAndTables();
  void onTransition(int64_t u);
  void classify();
  void emit(int32_t bit);
  void recordExtreme(int32_t direction);
  void recomputeThresholds();
  void recordHalf(int64_t u);
  void lengthCheck();
};

class AE1_DecoderController {
 public:
  static constexpr int32_t kResultBytes = 2000;
  static constexpr const char* kNotifSignalStart = "kNotif_SignalStart_AE";
  static constexpr const char* kNotifSignalEnd = "kNotif_SignalEnd_AE";

  AE1_DecoderController();
  AE1_DecoderController(const AE1_DecoderController&) = delete;
  AE1_DecoderController& operator=(const AE1_DecoderController&) = delete;

  void SetDataRate(double rate);
  double inputDataRate() const { return inputDataRate_; }
  void setDecodeMethod_EndDetectBySlience();
  void setDecodeMethod_EndDetectByLength();
  void setBatchMode(int32_t n);
  // Audio thread: `frames` 16-bit samples.
  void decodeSignal(const int16_t* samples, uint32_t frames);
  // The oldest uncollected packet, or empty.
  platform::Bytes getSignalResult();
  static std::string getAudioDecoderVersion() { return "133"; }
  int32_t receiveState() const { return decoder_.receiveState(); }

 private:
  struct Slot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> length{0};
    std::array<std::atomic<uint8_t>, kResultBytes> data{};
  };
  void store(const uint8_t* packet, int32_t length);

  // Settings may change from another thread while the audio thread decodes:
  // they are taken over at the start of the next decodeSignal.
  void applySettings();
  std::atomic<double> inputDataRate_{0};
  std::atomic<int32_t> endDetection_{1};
  std::atomic<int32_t> batchMode_{0};
  std::atomic<bool> settingsChanged_{true};

  // The audio thread's side.
  AE1_ManchesterRealTimeDecoder decoder_;
  std::array<uint8_t, kResultBytes> realtimeDecoderResult_{};
  int32_t realTimeDecoderState_Prev_ = 0;
  // Uncollected count (high bits) and the slot written last (low 4 bits).
  std::atomic<int32_t> counters_{0};
  std::array<Slot, 3> slots_;
};
