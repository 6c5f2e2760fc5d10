/*
 * Implements the audio controller on top of the shared platform session. setupAudioSession
 * installs the interruption listener once per process, tracked by gSessionInitialized, and adds
 * this controller's own listeners. The presence poll is a delayed call on the run loop of the
 * thread that starts it. Each run cancels its pending call, compares isDevicePresent with
 * isDevicePlugged_ to publish 401 or 402, and then either reschedules itself or rests until a
 * route-change listener wakes it. The volume poll reapplies requiredAudioVolume_ every 0.2 s.
 * Every event goes through publish.
 */
#include "readers/emv/transport/audio_session_controller.h"

#include <cstdio>

#include "platform/audio/session.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/log.h"
#include "platform/device/device.h"
#include "readers/emv/transport/transport_toolbox.h"

namespace audio = platform::audio;

namespace {

// These are process-wide and shared by all controllers: the one-time initialisation flag, the
// result of the last input check, and the last route type, which is 0 when the route is unknown or
// could not be read.
std::atomic<bool> gSessionInitialized{false};
std::atomic<bool> gNoInput{false};
std::atomic<int32_t> gRouteType{0};

// The session keeps the interruption listener of its first initialisation;
// it reaches whichever controller set the session up last.
platform::Mutex gTargetMutex;
// The target is held weakly, so the listener never keeps a destroyed controller alive. With no
// live target, the start of an interruption only deactivates the session.
std::weak_ptr<AE1_AudioController> gInterruptionTarget GUARDED_BY(gTargetMutex);

void logSessionLine(const std::string& text) { platform::log::info(kGALogTag, text); }

// Writes into a 160-byte buffer; snprintf cuts longer text short instead of overflowing it.
std::string withStatus(const char* format, audio::Status status) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<int>(status));
  return text;
}

// Matching is exact and case-sensitive: "Speaker" gives 6, while "speaker", "" or any unlisted
// name gives 0.
int32_t routeTypeOf(const std::string& route) {
  static const std::pair<const char*, int32_t> kTypes[] = {
      {"HeadsetInOut", 1},          {"Receiver", 2}, {"ReceiverAndMicrophone", 3}, {"SpeakerAndMicrophone", 4},
      {"HeadphonesAndMicrophone", 5}, {"Speaker", 6},
  };
  for (const auto& [name, type] : kTypes)
    if (route == name) return type;
  return 0;
}

// The names under which each poll's delayed call is registered and later cancelled.
constexpr const char* kPresencePoll = "pollingDetectDevice";
constexpr const char* kVolumePoll = "pollingUpdateAudioVolume";

}  // namespace

// The observer is cleared first under the lock, so no event raised by the teardown below reaches
// it.
AE1_AudioController::~AE1_AudioController() {
  {
    platform::MutexLock lock(mutex_);
    observer_ = nullptr;
  }
  stopPollingDetectDevice();
  stopPollingUpdateAudioVolume();
  removePropertyListener();
  // exchange(0) takes the token once; 0 means no route watch was ever added.
  if (const uint64_t watch = routeWatch_.exchange(0)) audio::Session::shared().removeListener(watch);
}

void AE1_AudioController::setEventObserver(EventObserver observer) {
  platform::MutexLock lock(mutex_);
  observer_ = std::move(observer);
}

void AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd() {
  // Only the flag is cleared, so the next setupAudioSession runs the initialisation again.
  gSessionInitialized = false;
}

bool AE1_AudioController::hasAudioSessionInitialized() { return gSessionInitialized; }

// ---- session ----

void AE1_AudioController::setupAudioSession() {
  auto& session = audio::Session::shared();
  {
    platform::MutexLock lock(gTargetMutex);
    // The target is updated on every set-up, even when initialisation is skipped.
    gInterruptionTarget = weak_from_this();
  }
  if (!gSessionInitialized) {
    const audio::Status s = session.initialize([](bool began) {
      std::shared_ptr<AE1_AudioController> target;
      {
        platform::MutexLock lock(gTargetMutex);
        target = gInterruptionTarget.lock();
      }
      if (target) {
        target->handleInterruption(began);
      } else if (began) {
        audio::Session::shared().setActive(false);
      }
    });
    // The status "already initialised" counts as success; any other error publishes 6 before any
    // listener is added.
    if (s != audio::kNoErr && s != audio::kSessionAlreadyInitialized) {
      logSessionLine("AELog_Audio_ASI");
      std::printf("ERROR INITIALIZING AUDIO SESSION! %d\n", static_cast<int>(s));
      publish(6);
      return;
    }
    gSessionInitialized = true;
  }
  // A non-zero status converts to true, so any error in setting the category logs, publishes 6 and
  // stops.
  if (audio::Status s = session.setCategory(audio::Category::PlayAndRecord)) {
    logSessionLine(withStatus("couldn't set audio category! %d", s));
    publish(6);
    return;
  }
  // Listeners from an earlier set-up are removed first, so a second call leaves one set, not two.
  removePropertyListener();
  std::vector<uint64_t> tokens;
  tokens.push_back(session.addMediaServicesResetListener([] { logSessionLine("Audi Server Died"); }));
  // Route changes are found by the presence poll, not by this listener.
  tokens.push_back(session.addRouteChangeListener([] {}));
  // Called for its side effect of refreshing gRouteType; the return value is not used here.
  CheckAudioRouteType();
  if (session.inputAvailable()) {
    gNoInput = false;
  } else {
    gNoInput = true;
    // Usual on a phone without a headset: a line for developers only.
    platform::log::debug(kGALogTag, "MagRecorder - init - No Input Available");
  }
  tokens.push_back(session.addInputAvailabilityListener([] {}));
  {
    platform::MutexLock lock(mutex_);
    listeners_ = std::move(tokens);
  }
  session.setInputGain(1.0f);
  // isDevicePlugged_ is only ever set here, never cleared. If the route cannot be read,
  // presenceCheck publishes 202 and clears gSessionInitialized.
  if (presenceCheck()) isDevicePlugged_ = true;
}

bool AE1_AudioController::activateAudioSession() {
  if (audio::Session::shared().setActive(true) == audio::kNoErr) return true;
  // The caller gets false either way, but the event tells the causes apart: 501 when other audio
  // is playing, otherwise 7.
  publish(IsOtherAudioIsPlaying() ? 501 : 7);
  return false;
}

bool AE1_AudioController::deactivateAudioSession() {
  const audio::Status s = audio::Session::shared().setActive(false);
  // These statuses mean there was nothing to deactivate, and they count as success. Only other
  // errors publish 8.
  if (s == audio::kNoErr || s == audio::kSessionNotInitialized || s == audio::kSessionAlreadyInitialized ||
      s == audio::kSessionCannotActivate)
    return true;
  publish(8);
  return false;
}

void AE1_AudioController::removePropertyListener() {
  // The tokens are swapped out under the lock and removed after it is released. A second call
  // finds the list empty and does nothing.
  std::vector<uint64_t> tokens;
  {
    platform::MutexLock lock(mutex_);
    tokens.swap(listeners_);
  }
  for (auto token : tokens) audio::Session::shared().removeListener(token);
}

bool AE1_AudioController::IsOtherAudioIsPlaying() const { return audio::Session::shared().otherAudioPlaying(); }

bool AE1_AudioController::isAllowMicrophoneUsage() const {
  auto& session = audio::Session::shared();
  switch (session.recordPermission()) {
    case audio::RecordPermission::Granted:
      return true;
    case audio::RecordPermission::Denied:
      return false;
    case audio::RecordPermission::Undetermined:
    default:
      // The answer to the request is ignored here, so a grant only shows on a later call.
      session.requestRecordPermission([](bool) {});
      return false;
  }
}

void AE1_AudioController::handleInterruption(bool began) {
  // On begin, 103 is published first. eventCode_ is then set to 101 without publishing, which
  // replaces any 8 that the deactivation published. On end, a failed reactivation still goes on to
  // publish 102 and restart the presence poll.
  if (began) {
    isAudioBeingInterrupted_ = true;
    publish(103);
    stopPollingUpdateAudioVolume();
    deactivateAudioSession();
    eventCode_ = 101;
  } else {
    activateAudioSession();
    isAudioBeingInterrupted_ = false;
    publish(102);
    startPollingDetectDevice();
  }
}

// ---- route and presence ----

int32_t AE1_AudioController::CheckAudioRouteType() {
  std::string route;
  int32_t type = 0;
  // gRouteType is overwritten on every call, with 0 when the route cannot be read.
  if (audio::Session::shared().currentRoute(&route) == audio::kNoErr) type = routeTypeOf(route);
  gRouteType = type;
  return type;
}

int32_t AE1_AudioController::routeType() { return gRouteType; }

bool AE1_AudioController::CheckAudioInputAvailable() {
  gNoInput = !audio::Session::shared().inputAvailable();
  return gNoInput;
}

bool AE1_AudioController::IsHeadSetPluggedIn() {
  // The input check runs first, and both globals are refreshed by this call. The result is true
  // only for route type 1 with input available.
  const bool noInput = CheckAudioInputAvailable();
  return CheckAudioRouteType() == 1 && !noInput;
}

bool AE1_AudioController::isDevicePresent() const {
  // const only in its signature: presenceCheck changes wrongRouteCount_ and may publish and
  // restart the poll.
  return const_cast<AE1_AudioController*>(this)->presenceCheck();
}

void AE1_AudioController::onRouteFailure() {
  wrongRouteCount_ = 0;
  publish(202);
  // Forces the next setupAudioSession to initialise again. The poll restarts from scratch, or
  // stays stopped when polling is disabled.
  gSessionInitialized = false;
  stopPollingDetectDevice();
  startPollingDetectDevice();
}

bool AE1_AudioController::presenceCheck() {
  std::string route;
  if (audio::Status s = audio::Session::shared().currentRoute(&route)) {
    logSessionLine(withStatus("Err_AR1: %d", s));
    onRouteFailure();
    return false;
  }
  // An empty route returns false and leaves the headphone count as it is.
  if (route.empty()) return false;
  if (route == "HeadsetInOut") {
    wrongRouteCount_ = 0;
    return true;
  }
  if (route != "Headphone") {
    wrongRouteCount_ = 0;
    return false;
  }
  // A reader not yet recognised shows as headphones for a moment; nine
  // checks in a row mean the session lost its route.
  if (++wrongRouteCount_ < 9) return false;
  stopPollingDetectDevice();
  onRouteFailure();
  return false;
}

void AE1_AudioController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  // Presence is read before the poll starts, so the poll reports only changes that happen after
  // this call.
  isDevicePlugged_ = isDevicePresent();
  pollingEnabled_ = detect;
  if (detect)
    startPollingDetectDevice();
  else
    stopPollingDetectDevice();
}

// Does nothing on a thread that has no run loop. Each schedule replaces the loop stored for that
// poll, so cancel reaches only the loop used last. The pending call holds a weak reference, so it
// does nothing once the controller is gone.
void AE1_AudioController::schedule(Poll poll, const char* op, double seconds, void (AE1_AudioController::*fn)()) {
  auto loop = platform::RunLoop::current();
  if (!loop) return;
  {
    platform::MutexLock lock(mutex_);
    pollLoopLocked(poll) = loop;
  }
  std::weak_ptr<AE1_AudioController> weak = weak_from_this();
  loop->performAfter(this, op, [weak, fn] {
    if (auto self = weak.lock()) ((*self).*fn)();
  }, platform::fromSeconds(seconds));
}

void AE1_AudioController::cancel(Poll poll, const char* op) {
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(mutex_);
    loop = pollLoopLocked(poll).lock();
  }
  // A loop that no longer exists means there is nothing to cancel.
  if (loop) loop->cancelPerforms(this, op);
}

void AE1_AudioController::startPollingDetectDevice() {
  if (pollingEnabled_) schedule(Poll::Presence, kPresencePoll, 0.1, &AE1_AudioController::pollingDetectDevice);
}

void AE1_AudioController::stopPollingDetectDevice() {
  // Clearing the flag makes the route-change listener ignore a later change, so stopping overrides
  // a rest.
  pollResting_ = false;
  cancel(Poll::Presence, kPresencePoll);
}

void AE1_AudioController::pollingDetectDevice() {
  // Cancelling first leaves a single pending call once the poll reschedules. A route that cannot
  // be read keeps the poll running instead of resting.
  stopPollingDetectDevice();
  const bool present = isDevicePresent();
  if (present && !isDevicePlugged_) {
    isDevicePlugged_ = true;
    publish(401);
  } else if (!present && isDevicePlugged_) {
    isDevicePlugged_ = false;
    publish(402);
  }
  std::string route;
  if (!present && audio::Session::shared().currentRoute(&route) == audio::kNoErr && route.empty()) {
    restPollUntilRouteChange();
    return;
  }
  startPollingDetectDevice();
}

// With the jack empty a look every tenth of a second finds nothing, and would
// wake the app ten times a second for as long as it runs: the poll rests, and
// the session's route change (something plugged in) starts it again on its loop.
void AE1_AudioController::restPollUntilRouteChange() {
  // The flag is set before the listener is added and before the route is rechecked. Whichever side
  // sees the change first claims it with exchange(false), so the poll restarts only once.
  pollResting_ = true;
  if (routeWatch_.load() == 0) {
    std::weak_ptr<AE1_AudioController> weak = weak_from_this();
    const uint64_t watch = audio::Session::shared().addRouteChangeListener([weak] {
      auto self = weak.lock();
      if (!self || !self->pollResting_.exchange(false)) return;
      std::shared_ptr<platform::RunLoop> loop;
      {
        platform::MutexLock lock(self->mutex_);
        loop = self->presenceLoop_.lock();
      }
      // The listener hops to the run loop the presence poll was scheduled on, so the poll restarts
      // there.
      if (loop) loop->perform([weak] {
        if (auto again = weak.lock()) again->startPollingDetectDevice();
      });
    });
    uint64_t none = 0;
    // If two threads add a watch at once, the first one stored is kept and the other is removed.
    if (!routeWatch_.compare_exchange_strong(none, watch)) audio::Session::shared().removeListener(watch);
  }
  // Plugged in meanwhile: the listener may have come too early to see the rest.
  std::string route;
  // A route that cannot be read also ends the rest.
  if (audio::Session::shared().currentRoute(&route) != audio::kNoErr || !route.empty()) {
    if (pollResting_.exchange(false)) startPollingDetectDevice();
  }
}

void AE1_AudioController::announcePluggedByRouteChange() {
  stopPollingDetectDevice();
  if (!isDevicePlugged_) {
    isDevicePlugged_ = true;
    // Publishes only on a change of state. Stopping first leaves a single pending poll after the
    // restart.
    publish(300);
  }
  startPollingDetectDevice();
}

void AE1_AudioController::announceUnpluggedByRouteChange() {
  stopPollingDetectDevice();
  stopPollingUpdateAudioVolume();
  if (isDevicePlugged_) {
    isDevicePlugged_ = false;
    publish(301);
  }
  startPollingDetectDevice();
}

// ---- volume ----

void AE1_AudioController::updateAudioVolume(double volume) {
  // Nothing changes in the background unless that is enabled. Volumes are compared by truncated
  // tenths: 0.55 against 0.58 gives 5 and 5, so nothing happens; 0.55 against 0.61 gives 5 and 6,
  // so 0.61 is set. A volume of 0 or less is never applied.
  if (!flagEnableVolAdjustInBackground_ && platform::device::applicationInBackground()) return;
  const double current = audio::Session::shared().outputVolume();
  // A difference within the same tenth is left alone.
  if (volume > 0 && static_cast<int>(current * 10) != static_cast<int>(volume * 10))
    audio::Volumes::shared().setApplicationVolume(static_cast<float>(volume));
}

void AE1_AudioController::startPollingUpdateAudioVolume() {
  updateAudioVolume(requiredAudioVolume_);
  // Without a run loop on this thread, only this first update happens.
  schedule(Poll::Volume, kVolumePoll, 0.2, &AE1_AudioController::pollingUpdateAudioVolume);
}

void AE1_AudioController::stopPollingUpdateAudioVolume() { cancel(Poll::Volume, kVolumePoll); }

void AE1_AudioController::pollingUpdateAudioVolume() {
  // start applies the volume once more, so each tick runs updateAudioVolume twice in a row and
  // leaves one call pending.
  cancel(Poll::Volume, kVolumePoll);
  updateAudioVolume(requiredAudioVolume_);
  startPollingUpdateAudioVolume();
}

void AE1_AudioController::recordOriginalAudioVolumeLevel() {
  char text[96];
  std::snprintf(text, sizeof text, "hardware output volume %.2f", audio::Session::shared().outputVolume());
  logSessionLine(text);
  std::snprintf(text, sizeof text, "application player volume %.2f", audio::Volumes::shared().applicationVolume());
  logSessionLine(text);
  std::snprintf(text, sizeof text, "system player volume %.2f", audio::Volumes::shared().systemVolume());
  logSessionLine(text);
}

void AE1_AudioController::hideSystemVolumePopup() {
  // exchange makes only the first call on this controller hide the overlay; the hiding itself runs
  // on the main thread.
  if (hiddenVolumeView_.exchange(true)) return;
  platform::runOnMain([] { audio::Volumes::shared().setOverlayHidden(true); });
}

// ---- events ----

void AE1_AudioController::TriggerKvo_AudioEventWithEventCode(int32_t code) {
  // The announce may publish 300 or 301 itself; the code is then published once more in any case.
  if (code == 300) announcePluggedByRouteChange();
  if (code == 301) announceUnpluggedByRouteChange();
  publish(code);
}

void AE1_AudioController::publish(int32_t code) {
  // The code is stored before the observer runs, so objAudioEventCode already returns it inside
  // the callback. The observer is copied under the lock and called outside it.
  eventCode_ = code;
  EventObserver observer;
  {
    platform::MutexLock lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(code);
}
