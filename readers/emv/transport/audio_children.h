#pragma once
// The audio children of the transport controller: the audio session and
// route controller, the play-and-record unit with its decoders and the
// waveform generator. Here they are narrow interfaces holding what the
// controller calls; the factory yields inert children until the audio link
// brings real ones: no headset route, and activating the session fails,
// publishing the session's event 7.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/transport/audio_command_generator.h"

class AE1_AudioPlayerAndRecorder {
 public:
  virtual ~AE1_AudioPlayerAndRecorder() = default;
  virtual void SetCommandGenerator(std::shared_ptr<AE1_CommandGenerator> generator) = 0;
  virtual void startPlayerAndRecorder() = 0;
  virtual void stopPlayerAndRecorderAndReset() = 0;
  virtual void setDecodeMethod_EndDetectByLength() = 0;
  virtual void setDecodeMethod_EndDetectBySlience() = 0;
  virtual void SetDataRate(double rate) = 0;
  virtual void SetDataRate(double rate, double dataRate2) = 0;
  virtual double getSignalFrequency() const = 0;
  virtual platform::Bytes getSignalResult() const = 0;
  virtual std::string getVersion() const = 0;
};

class AE1_AudioController {
 public:
  // The session's events (codes 5 to 501) as they happen, on the thread that
  // raised them: the transport controller observes them.
  using EventObserver = std::function<void(int32_t event)>;

  virtual ~AE1_AudioController() = default;
  virtual void setEventObserver(EventObserver observer) = 0;
  virtual void setupAudioSession() = 0;
  virtual void setupAudioVolume(double volume) = 0;
  virtual bool activateAudioSession() = 0;
  // A reader on the headset jack: the route "HeadsetInOut" with an input line.
  virtual bool IsHeadSetPluggedIn() { return false; }
  // Holds the output volume while a command plays.
  virtual void startPollingUpdateAudioVolume() {}
  virtual void deactivateAudioSession() = 0;
  virtual void setVolume(double volume) = 0;
  virtual void hideSystemVolumePopup() = 0;
  virtual void enableVolumeAdjustInBackground(bool enabled) = 0;
  virtual void stopPollingUpdateAudioVolume() = 0;
  virtual bool isDevicePresent() const = 0;
  virtual bool isAllowMicrophoneUsage() const = 0;
  virtual bool IsOtherAudioIsPlaying() const = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;
  virtual void removePropertyListener() = 0;
  virtual std::string getVersion() const = 0;
};

struct AE1_AudioChildren {
  std::shared_ptr<AE1_AudioController> audioController;
  std::shared_ptr<AE1_AudioPlayerAndRecorder> playerAndRecorder;
  std::shared_ptr<AE1_CommandGenerator> commandGenerator;
};

class AE1_AudioChildrenFactory {
 public:
  using Maker = std::function<AE1_AudioChildren()>;
  // A new set of children: the installed maker's, else inert ones.
  static AE1_AudioChildren make();
  // nullptr restores the inert children.
  static void setMaker(Maker maker);
  static AE1_AudioChildren makeInert();
};
