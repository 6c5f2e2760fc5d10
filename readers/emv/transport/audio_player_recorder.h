#pragma once
// AE1_AudioPlayerAndRecorder: the headset jack as a full-duplex modem. One
// render unit at 44,100 Hz plays the synthesizer's waveform and records the
// reader's answer in the same cycles of kFramesPerCycle frames: each cycle
// pulls the microphone samples, lets the synthesizer fill the output, then
// feeds one or two Manchester decoders. The second decoder runs only while
// its rate is above 0.
//
// Threads: the render callback runs on the audio thread, takes no lock and
// allocates nothing (the record buffer lives on its stack). Starting and
// stopping hold the player's lock; stopping returns once no cycle runs.
// getSignalResult runs on the collecting thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "readers/emv/transport/audio_command_generator.h"
#include "readers/emv/transport/audio_decoder.h"

namespace platform::audio {
class RenderUnit;
}

class AE1_AudioPlayerAndRecorder {
 public:
  static constexpr uint32_t kFramesPerCycle = 512;
  static constexpr uint32_t kMaxFramesPerCycle = 1024;

  AE1_AudioPlayerAndRecorder();
  virtual ~AE1_AudioPlayerAndRecorder();
  AE1_AudioPlayerAndRecorder(const AE1_AudioPlayerAndRecorder&) = delete;
  AE1_AudioPlayerAndRecorder& operator=(const AE1_AudioPlayerAndRecorder&) = delete;

  // Kept for the unit's cycles; the controller owns the generator.
  virtual void SetCommandGenerator(std::shared_ptr<AE1_CommandGenerator> generator);
  virtual void startPlayerAndRecorder() { audioUnitSetupAndStart(); }
  virtual void stopPlayerAndRecorderAndReset() { audioUnitStopAndUninitializeAndDispose(); }
  virtual void setDecodeMethod_EndDetectByLength();
  virtual void setDecodeMethod_EndDetectBySlience();
  void setBatchMode(int32_t count);
  // The first decoder at `rate`, the second idle.
  virtual void SetDataRate(double rate);
  virtual void SetDataRate(double rate, double dataRate2);
  // The rate of the decoder whose reply was collected last.
  virtual double getSignalFrequency() const { return receivedFrequency_; }
  // The first decoder's next reply, else the second's (possibly empty).
  virtual platform::Bytes getSignalResult() const;
  virtual std::string getVersion() const { return AE1_DecoderController::getAudioDecoderVersion(); }

  void audioUnitSetupAndStart();
  bool setupAudioUnit();
  void audioUnitStopAndUninitializeAndDispose();
  void startAudioUnit();
  bool isRunning() const { return hasUnit_; }
  AE1_DecoderController& decoderController1() const { return *decoder1_; }
  AE1_DecoderController& decoderController2() const { return *decoder2_; }

  // After a unit that could not be built: there is no media service to
  // revive here, so recovery logs and makes the next session set-up start over.
  static void TryRecover();

 private:
  void render(platform::audio::RenderUnit& unit, size_t frames, uint8_t* out);

  std::unique_ptr<AE1_DecoderController> decoder1_;
  std::unique_ptr<AE1_DecoderController> decoder2_;
  std::atomic<std::shared_ptr<AE1_CommandGenerator>> commander_;
  mutable std::atomic<double> receivedFrequency_{0};
  std::atomic<bool> hasUnit_{false};
  platform::Mutex unitMutex_;
  std::shared_ptr<platform::audio::RenderUnit> unit_ GUARDED_BY(unitMutex_);
};
