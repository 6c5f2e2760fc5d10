#pragma once
// AE1_CommandGenerator: turns a framed reader command into headset output and
// fills each output cycle of the audio unit with it.
//
// Line codes: a square wave at cmdOutputFrequency bit/s (left channel a clock,
// right channel Manchester, 1 = low-high), the 4-frame symbol code when the
// frequency is 11025, and frequency-shift codes (modes 2 to 4). Output frames
// are stereo 16-bit big-endian: left high, left low, right high, right low.
//
// Threads: operations run on the owner's threads, playerCallbackHandler on the
// audio thread. A waveform is built whole, then handed over by one atomic
// publish; the render side marks the waveform it reads for the cycle, and a
// replaced or cleared waveform is freed by the owner (never on the audio
// thread) once no cycle reads it. The render path allocates nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class AE1_CommandGenerator {
 public:
  static constexpr double kSampleRate = 44100.0;

  AE1_CommandGenerator();
  virtual ~AE1_CommandGenerator();
  AE1_CommandGenerator(const AE1_CommandGenerator&) = delete;
  AE1_CommandGenerator& operator=(const AE1_CommandGenerator&) = delete;

  virtual void setAudioCallbackCode(int32_t code) { audioCallbackCode_ = code; }
  int32_t audioCallbackCode() const { return audioCallbackCode_; }
  virtual void setCmdOutputFrequency(double hz) { cmdOutputFrequency_ = hz; }
  double cmdOutputFrequency() const { return cmdOutputFrequency_; }
  virtual double getSampleRate() const { return kSampleRate; }

  // ---- tones and state ----
  // Silence; frees both waveforms (also ends the power tone).
  virtual void GenerateTone_PlayZero();
  virtual void GenerateTone_PlayNonStopPowerFreq();
  virtual void GenerateTone_Frequency(double hz, double seconds);
  virtual void GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2);
  // A prefix tone, then the command.
  virtual void GenerateTone_FreqAndCommand(double hz, double seconds, const platform::Bytes& wholeCmdData,
                                           int32_t wavLength, int32_t mode = 0);
  // wavLength in samples (two per frame); modes 2 to 4 size the waveform themselves.
  virtual void GenerateTone_Command(const platform::Bytes& wholeCmdData, int32_t wavLength, int32_t mode = 0);
  void Clear();
  static std::string decimalToBinary(int32_t n);

  // ---- audio thread ----
  // Fills `frames` stereo big-endian frames of `out` (4 bytes each) by the
  // callback code; codes 2 and unknown codes leave `out` untouched.
  virtual void playerCallbackHandler(uint32_t frames, uint8_t* out);

  // ---- waveform writers (tests, and the builders above) ----
  // Each takes the sample buffer and a position and answers the new position.
  // The symbol code's writers carry the previous bit and symbol, the owner's
  // state of the waveform being built.
  int32_t WriteByte(std::vector<int16_t>& wav, int32_t current, uint8_t data, int32_t mode) REQUIRES(ownerMutex_);
  int32_t WriteBit(std::vector<int16_t>& wav, int32_t current, bool bOne);
  int32_t WriteBit_11025(std::vector<int16_t>& wav, int32_t current, bool bOne, int32_t mode)
      REQUIRES(ownerMutex_);
  int32_t WriteSymbol_11025(std::vector<int16_t>& wav, int32_t current, int32_t symbolType, int32_t mode);
  int32_t WriteBit_FSK(std::vector<int16_t>& wav, int32_t current, bool bOne, int32_t mode);
  int32_t WriteSymbol_FSK(std::vector<int16_t>& wav, int32_t current, int32_t symbolType, int32_t mode);

  // The waveform that plays next (a copy; tests and tools).
  std::vector<int16_t> currentWaveform() const;
  bool isPlayZero() const { return isPlayZero_; }
  int32_t totalPlayedPackage() const { return totalPlayedPackage_; }
  // Previous bit and previous symbol type of the 4-frame symbol code.
  std::array<uint8_t, 2> prevState() const {
    platform::MutexLock lock(ownerMutex_);
    return prevState_;
  }

 protected:
  // Runs on the audio thread in each cycle, just after the cycle took the
  // waveform it reads; does nothing. A test overrides it to run an owner's
  // call at that very moment, as another thread may.
  virtual void onCycleWaveTaken() {}

 private:
  struct Wave {
    std::vector<int16_t> samples;
    uint64_t serial = 0;  // set when published: a new waveform starts from its first frame
  };
  // Hands `wave` (may be null) to the audio thread and frees what no cycle reads.
  void publish(std::unique_ptr<Wave> wave) EXCLUDES(ownerMutex_);
  void reclaim() REQUIRES(ownerMutex_);
  // Audio thread: marks the published waveform as read for this cycle.
  const Wave* acquireWave();
  void releaseWave();
  // Audio thread: the frame a cycle reading w starts at, p where the last
  // cycle stopped. A waveform not read before starts at its first frame.
  int32_t cycleStart(const Wave* w, int32_t p);

  void handlerC01(uint32_t frames, uint8_t* out, const Wave* w);
  void handlerC03(uint32_t frames, uint8_t* out, const Wave* w);
  void handlerC04(uint32_t frames, uint8_t* out, const Wave* w);
  void handlerC05(uint32_t frames, uint8_t* out, const Wave* w);
  void handlerC06(uint32_t frames, uint8_t* out, const Wave* w);
  // The right sample of frame `frame` of w, or nullopt-like flag when past its end.
  static bool rightSample(const Wave* w, int64_t frame, int16_t* value);

  std::atomic<double> cmdOutputFrequency_{3000.0};
  std::atomic<int32_t> audioCallbackCode_{0};
  std::atomic<bool> isNeedToResetPacket_{false};
  std::atomic<bool> isPlayZero_{true};
  std::atomic<bool> isPlayFrequencyAndNonCmd_{false};
  std::atomic<bool> isPlayPrefixFreq_{false};
  std::atomic<bool> isPlayNonStopPowerFreq_{false};
  std::atomic<double> freqRate_Prefix_{0};
  std::atomic<double> freqPlayTimeInSecond_Prefix_{0};
  std::atomic<double> freqRate2_{0};
  std::atomic<double> freqPlayTimeInSecond2_{0};
  std::atomic<int32_t> totalPlayedPackage_{0};
  std::array<uint8_t, 2> prevState_ GUARDED_BY(ownerMutex_){0, 0};  // owner's side, while building

  std::atomic<Wave*> published_{nullptr};
  std::atomic<const Wave*> inUse_{nullptr};  // the audio thread's mark
  mutable platform::Mutex ownerMutex_;  // owner side: building, retiring
  std::vector<Wave*> retired_ GUARDED_BY(ownerMutex_);
  uint64_t lastSerial_ GUARDED_BY(ownerMutex_) = 0;
  uint64_t startedSerial_ = 0;  // the audio thread's own: the waveform it started
};
