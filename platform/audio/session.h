#pragma once
// The audio session of the process: category, mixing, input gain, activation,
// the current route (from the simulated headset jack), record permission,
// interruptions and the listeners of route changes, input availability and
// media-server resets.
//
// Calls answer a Status (format.h). initialize() a second time answers
// kSessionAlreadyInitialized; setActive() before initialize() answers
// kSessionNotInitialized, and a refused activation kSessionCannotActivate.
// Each call's failure can be injected through SimulatedJack::injectFailure.
//
// Listeners run on the thread that caused the change: the one that plugged or
// pulled the device, or that turned a knob.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/format.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace platform::audio {

enum class Category { Ambient, SoloAmbient, Playback, Record, PlayAndRecord };
enum class RecordPermission { Undetermined, Granted, Denied };

class Session {
 public:
  using InterruptionListener = std::function<void(bool began)>;
  using Listener = std::function<void()>;
  using Token = uint64_t;

  static Session& shared();
  // Tests: not initialised, inactive, category SoloAmbient, no listeners,
  // permission undetermined (a request is granted), output volume 0.5, no
  // other audio, not interrupted.
  static void resetForTesting();

  Status initialize(InterruptionListener listener);
  bool isInitialized() const;
  Status setCategory(Category category);
  Category category() const;
  Status setMixWithOthers(bool mix);
  bool mixWithOthers() const;
  Status setInputGain(float gain);  // 0 to 1
  float inputGain() const;
  Status setActive(bool active);
  bool isActive() const;

  // The current route's name: "HeadsetInOut", "Headphone", or "" with nothing
  // in the jack.
  Status currentRoute(std::string* route) const;
  // A microphone line is there (a headset with one is plugged).
  bool inputAvailable() const;
  Status hardwareInputChannels(int* channels) const;  // 1 with a microphone line, else 0
  bool otherAudioPlaying() const;
  float outputVolume() const;

  RecordPermission recordPermission() const;
  // Undetermined: asks (the answer set by setRecordPermissionAnswer) and
  // keeps the answer; otherwise answers what was decided. The reply runs on
  // the calling thread.
  void requestRecordPermission(const std::function<void(bool granted)>& reply);

  Token addRouteChangeListener(Listener listener);
  // Route changes with their reason, the number under kRouteChangeReasonKey
  // in the info: a device came (kReasonNewDevice), the device went
  // (kReasonOldDeviceUnavailable), or the category changed
  // (kReasonCategoryChange, on a setCategory that changes it).
  using ReasonListener = std::function<void(const Dictionary& info)>;
  static constexpr const char* kRouteChangeReasonKey = "OutputDeviceDidChange_Reason";
  static constexpr int kReasonNewDevice = 1;
  static constexpr int kReasonOldDeviceUnavailable = 2;
  static constexpr int kReasonCategoryChange = 3;
  Token addRouteChangeReasonListener(ReasonListener listener);
  Token addInputAvailabilityListener(Listener listener);
  Token addMediaServicesResetListener(Listener listener);
  void removeListener(Token token);

  // Knobs for tests and the simulated peers.
  void setRecordPermissionAnswer(bool grant);
  void setOtherAudioPlaying(bool playing);
  void setOutputVolume(float volume);
  // An interruption (a call comes in / ends): the interruption listener hears
  // it and the session is inactive until it is activated again.
  void beginInterruption();
  void endInterruption();
  bool isInterrupted() const;
  // The media server restarts: the session is inactive and the reset
  // listeners hear it.
  void resetMediaServices();

  // From the jack: the route changed (and maybe the input availability).
  void routeChanged(bool inputAvailabilityChanged);

 private:
  Session() = default;
  struct Listeners;
  // Listeners run after the lock is released.
  void notify(int kind) EXCLUDES(mutex_);
  void notifyReason(int reason) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  bool initialized_ GUARDED_BY(mutex_) = false;
  bool active_ GUARDED_BY(mutex_) = false;
  bool interrupted_ GUARDED_BY(mutex_) = false;
  Category category_ GUARDED_BY(mutex_) = Category::SoloAmbient;
  bool mix_ GUARDED_BY(mutex_) = false;
  float inputGain_ GUARDED_BY(mutex_) = 1.0f;
  RecordPermission permission_ GUARDED_BY(mutex_) = RecordPermission::Undetermined;
  bool permissionAnswer_ GUARDED_BY(mutex_) = true;
  bool otherAudio_ GUARDED_BY(mutex_) = false;
  float outputVolume_ GUARDED_BY(mutex_) = 0.5f;
  InterruptionListener interruptionListener_ GUARDED_BY(mutex_);
  Token nextToken_ GUARDED_BY(mutex_) = 1;
  struct Entry {
    Token token;
    int kind;
    std::function<void()> fn;
    ReasonListener reasonFn = nullptr;
  };
  std::vector<Entry> listeners_ GUARDED_BY(mutex_);
};

}  // namespace platform::audio
