#pragma once
// AE1_AudioController: the process audio session for the headset-jack modem.
// It sets the session up for play and record, activates and deactivates it,
// tells whether a reader is on the jack, watches the route by a 0.1 s poll,
// holds the output volume by a 0.2 s poll while a command plays, and reports
// every session event as a code to its observer (the transport controller).
//
// Event codes: 6 set-up failed, 7 activation failed (501 with other audio
// playing), 8 deactivation failed, 103 interruption began (101 stored after
// it), 102 it ended, 202 route failure or "Headphone" on 9 checks in a row,
// 300/301 plugged/unplugged announced, 401/402 found by the poll.
//
// Polls are delayed calls on the run loop of the thread that started them.
// Events are published synchronously on the thread that raised them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"

class AE1_AudioController : public std::enable_shared_from_this<AE1_AudioController> {
 public:
  using EventObserver = std::function<void(int32_t event)>;

  AE1_AudioController() = default;
  virtual ~AE1_AudioController();
  AE1_AudioController(const AE1_AudioController&) = delete;
  AE1_AudioController& operator=(const AE1_AudioController&) = delete;

  virtual void setEventObserver(EventObserver observer);
  int32_t objAudioEventCode() const { return eventCode_; }

  // ---- session ----
  virtual void setupAudioSession();
  virtual bool activateAudioSession();
  // YES also when the session was not initialised, already initialised or not active.
  virtual bool deactivateAudioSession();
  virtual void removePropertyListener();
  virtual bool IsOtherAudioIsPlaying() const;
  // The record permission as it stands; an undecided one is asked for (a
  // later call can then pass) and answers NO now.
  virtual bool isAllowMicrophoneUsage() const;
  virtual std::string getVersion() const { return "1164"; }
  static void ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
  static bool hasAudioSessionInitialized();

  // ---- route and presence ----
  int32_t CheckAudioRouteType();
  static int32_t routeType();
  // YES when no input is available.
  bool CheckAudioInputAvailable();
  virtual bool IsHeadSetPluggedIn();
  virtual bool isDevicePresent() const;
  virtual void setDetectDeviceChange(bool detect);
  void startPollingDetectDevice();
  void stopPollingDetectDevice();
  void pollingDetectDevice();
  void announcePluggedByRouteChange();
  void announceUnpluggedByRouteChange();
  int32_t wrongRouteCountHeadphone() const { return wrongRouteCount_; }
  bool isDevicePlugged() const { return isDevicePlugged_; }

  // ---- volume ----
  virtual void setupAudioVolume(double volume) { requiredAudioVolume_ = volume; }
  virtual void setVolume(double volume) { setupAudioVolume(volume); }
  double requiredAudioVolume() const { return requiredAudioVolume_; }
  void updateAudioVolume(double volume);
  virtual void startPollingUpdateAudioVolume();
  virtual void stopPollingUpdateAudioVolume();
  void pollingUpdateAudioVolume();
  virtual void enableVolumeAdjustInBackground(bool enabled) { flagEnableVolAdjustInBackground_ = enabled; }
  void recordOriginalAudioVolumeLevel();
  // Hides the volume overlay once.
  virtual void hideSystemVolumePopup();

  // ---- events ----
  void TriggerKvo_AudioEventWithEventCode(int32_t code);
  void TriggerKvo_AudioEvent() { TriggerKvo_AudioEventWithEventCode(eventCode_); }

  // The interruption listener's work (also how tests start and end one).
  void handleInterruption(bool began);

 private:
  void publish(int32_t code);
  // The two polls, each remembering the loop it was scheduled on.
  enum class Poll { Presence, Volume };
  void schedule(Poll poll, const char* op, double seconds, void (AE1_AudioController::*fn)()) EXCLUDES(mutex_);
  void cancel(Poll poll, const char* op) EXCLUDES(mutex_);
  std::weak_ptr<platform::RunLoop>& pollLoopLocked(Poll poll) REQUIRES(mutex_) {
    return poll == Poll::Presence ? presenceLoop_ : volumeLoop_;
  }
  bool presenceCheck();
  void onRouteFailure();
  // Nothing in the jack: the poll rests until the route changes.
  void restPollUntilRouteChange();

  std::atomic<int32_t> eventCode_{0};
  std::atomic<bool> isAudioBeingInterrupted_{false};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> pollingEnabled_{false};
  std::atomic<bool> isDevicePlugged_{false};
  std::atomic<bool> hiddenVolumeView_{false};
  std::atomic<int32_t> wrongRouteCount_{0};
  std::atomic<double> requiredAudioVolume_{0};
  std::atomic<bool> flagEnableVolAdjustInBackground_{false};
  std::atomic<bool> pollResting_{false};
  std::atomic<uint64_t> routeWatch_{0};  // the session listener that wakes a resting poll

  mutable platform::Mutex mutex_;
  EventObserver observer_ GUARDED_BY(mutex_);
  std::vector<uint64_t> listeners_ GUARDED_BY(mutex_);
  std::weak_ptr<platform::RunLoop> presenceLoop_ GUARDED_BY(mutex_);
  std::weak_ptr<platform::RunLoop> volumeLoop_ GUARDED_BY(mutex_);
};
