#pragma once
// The simulated headset jack: one per process. A simulated reader of any
// family plugs in through JackDevice; the jack joins the app's output and
// input (queues.h) to it.
//
// Every 10 ms of the platform clock, while any queue or unit runs, the jack
// takes one block of the app's output (both channels, converted from the
// queue's format to samples in [-1, 1]) and hands it to the device, then asks
// the device for one block of microphone samples and hands them to the input
// in its format. Output comes first, so a device's answer can start in the
// same block. Without a device, output goes nowhere and the input hears
// silence; a device without a microphone line gives silence too.
//
// The route: "HeadsetInOut" for a device with a microphone line, "Headphone"
// without, "" with nothing plugged. One device at a time.
//
// Faults (on the device's side of the jack): gain each way, seeded noise on
// the microphone line, DC offset, polarity inversion, a dropout (the
// microphone line silent for a while), and a small sample-rate offset (the
// device's clock runs fast or slow by so many parts per million, the jack
// resamples its microphone samples).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/format.h"
#include "platform/foundation/clock.h"

namespace platform::audio {

inline constexpr Duration kBlockDuration = std::chrono::milliseconds(10);
inline constexpr const char* kRouteHeadsetInOut = "HeadsetInOut";
inline constexpr const char* kRouteHeadphone = "Headphone";

class JackDevice {
 public:
  virtual ~JackDevice() = default;
  // A microphone line: the route is "HeadsetInOut" and the device is asked
  // for samples; without one the route is "Headphone".
  virtual bool hasMicrophone() const { return true; }
  // One block of the app's output at `sampleRate`.
  virtual void onOutput(const float* left, const float* right, size_t frames, double sampleRate) = 0;
  // Fills one block of microphone samples at `sampleRate` (zeroed on entry).
  virtual void onInput(float* samples, size_t frames, double sampleRate) = 0;
};

struct JackFaults {
  float outputGain = 1.0f;  // on what the device hears
  float inputGain = 1.0f;   // on what the app hears
  float noise = 0.0f;       // peak of uniform noise on the microphone line
  uint64_t noiseSeed = 1;
  float dcOffset = 0.0f;
  bool invertPolarity = false;  // both ways
  double rateOffsetPpm = 0.0;   // the device's clock against the phone's

  // The everyday noise of a cheap headset line.
  static constexpr float kDefaultNoise = 0.03f;
};

// The calls whose failure can be injected.
enum class AudioCall {
  SessionInitialize,
  SessionSetCategory,
  SessionSetMix,
  SessionSetInputGain,
  SessionSetActive,
  SessionRoute,
  SessionInputChannels,
  QueueCreate,
  QueueAllocate,
  QueueEnqueue,
  QueueSetVolume,
  QueuePrime,
  QueueStart,
  QueueStop,
  QueueDispose,
  UnitCreate,
  UnitInitialize,
  UnitStart,
};

class SimulatedJack {
 public:
  static SimulatedJack& shared();
  // Tests: unplugs, stops every queue and unit, clears faults and injected
  // failures, resets the session and the volumes.
  static void resetForTesting();

  // Plugging a device while another is in replaces it (the old one is pulled
  // first). The route listeners of the session hear both changes.
  void plug(std::shared_ptr<JackDevice> device);
  void unplug();
  std::shared_ptr<JackDevice> device() const;
  std::string routeName() const;

  void setFaults(const JackFaults& faults);
  JackFaults faults() const;
  // The microphone line is silent for `length` from now.
  void dropout(Duration length);

  // The next `times` calls of `call` fail with `status` (times < 0: every call).
  void injectFailure(AudioCall call, Status status, int times = 1);
  void clearFailures();
  // The injected status for this call, consuming it; kNoErr when none.
  Status takeFailure(AudioCall call);

  // 10 ms blocks moved since the reset.
  uint64_t blockCount() const;

 private:
  SimulatedJack() = default;
};

}  // namespace platform::audio
