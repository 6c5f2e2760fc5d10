/*
 * Keeps the process's audio session state under one mutex and tells registered listeners about
 * changes. Most setters first take any failure injected through the simulated jack, then check
 * their arguments and store the value under the lock. Notifications copy the matching listeners
 * while the lock is held and call them after it is released, so a listener may call back into the
 * session. The route is not stored here: currentRoute and inputAvailable ask the jack each time,
 * and the jack calls routeChanged when a device is plugged or unplugged.
 */
#include "platform/audio/session.h"

#include <algorithm>
#include <vector>

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/single_instance.h"

namespace platform::audio {

namespace {
// Stored in Entry::kind. Reason listeners are also stored as kRouteChange, but notify skips them
// because their fn is null.
enum Kind { kRouteChange, kInputAvailability, kMediaReset };
}

Session& Session::shared() {
  static Session* const instance = keptInstance(new Session, "AudioSession", &Session::resetForTesting);
  return *instance;
}

// Restores the member defaults. nextToken_ is not reset, so a token kept from before a reset never
// matches a listener added after it.
void Session::resetForTesting() {
  Session& s = shared();
  MutexLock lock(s.mutex_);
  s.initialized_ = false;
  s.active_ = false;
  s.interrupted_ = false;
  s.category_ = Category::SoloAmbient;
  s.mix_ = false;
  s.inputGain_ = 1.0f;
  s.permission_ = RecordPermission::Undetermined;
  s.permissionAnswer_ = true;
  s.otherAudio_ = false;
  s.outputVolume_ = 0.5f;
  s.interruptionListener_ = nullptr;
  s.listeners_.clear();
}

Status Session::initialize(InterruptionListener listener) {
  // The injected failure is taken before the already-initialized check, so it wins and leaves
  // initialized_ and the listener unchanged.
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionInitialize)) return s;
  MutexLock lock(mutex_);
  if (initialized_) return kSessionAlreadyInitialized;
  initialized_ = true;
  interruptionListener_ = std::move(listener);
  return kNoErr;
}

bool Session::isInitialized() const {
  MutexLock lock(mutex_);
  return initialized_;
}

Status Session::setCategory(Category category) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionSetCategory)) return s;
  // The comparison is made under the lock, but the notification runs after the scope closes
  // because notifyReason takes mutex_ itself. Setting the current category again notifies no one.
  bool changed;
  {
    MutexLock lock(mutex_);
    changed = category_ != category;
    category_ = category;
  }
  if (changed) notifyReason(kReasonCategoryChange);
  return kNoErr;
}

Category Session::category() const {
  MutexLock lock(mutex_);
  return category_;
}

Status Session::setMixWithOthers(bool mix) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionSetMix)) return s;
  MutexLock lock(mutex_);
  mix_ = mix;
  return kNoErr;
}

bool Session::mixWithOthers() const {
  MutexLock lock(mutex_);
  return mix_;
}

Status Session::setInputGain(float gain) {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionSetInputGain)) return s;
  // Both bounds are accepted: 1.0 is stored, while 1.01 answers kInvalidParameter and keeps the
  // old gain.
  if (gain < 0.0f || gain > 1.0f) return kInvalidParameter;
  MutexLock lock(mutex_);
  inputGain_ = gain;
  return kNoErr;
}

float Session::inputGain() const {
  MutexLock lock(mutex_);
  return inputGain_;
}

Status Session::setActive(bool active) {
  MutexLock lock(mutex_);
  if (!initialized_) return kSessionNotInitialized;
  // Unlike the other setters, the not-initialized check comes first here, so before initialize()
  // an injected SessionSetActive failure is not used up.
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionSetActive)) return s;
  active_ = active;
  // Activating ends an interruption silently: a later endInterruption finds interrupted_ false and
  // does not call the listener.
  if (active) interrupted_ = false;
  return kNoErr;
}

bool Session::isActive() const {
  MutexLock lock(mutex_);
  return active_;
}

Status Session::currentRoute(std::string* route) const {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionRoute)) return s;
  if (!route) return kInvalidParameter;
  *route = SimulatedJack::shared().routeName();
  return kNoErr;
}

bool Session::inputAvailable() const { return SimulatedJack::shared().routeName() == kRouteHeadsetInOut; }

Status Session::hardwareInputChannels(int* channels) const {
  if (Status s = SimulatedJack::shared().takeFailure(AudioCall::SessionInputChannels)) return s;
  // A null out-pointer is rejected only after any injected failure has been taken.
  if (!channels) return kInvalidParameter;
  // The phone's own microphone stands in when no headset line is there.
  *channels = 1;
  return kNoErr;
}

bool Session::otherAudioPlaying() const {
  MutexLock lock(mutex_);
  return otherAudio_;
}

float Session::outputVolume() const {
  MutexLock lock(mutex_);
  return outputVolume_;
}

RecordPermission Session::recordPermission() const {
  MutexLock lock(mutex_);
  return permission_;
}

void Session::requestRecordPermission(const std::function<void(bool granted)>& reply) {
  bool granted;
  {
    MutexLock lock(mutex_);
    // Only the first request decides. Later setRecordPermissionAnswer calls do not change a
    // Granted or Denied result until resetForTesting.
    if (permission_ == RecordPermission::Undetermined)
      permission_ = permissionAnswer_ ? RecordPermission::Granted : RecordPermission::Denied;
    granted = permission_ == RecordPermission::Granted;
  }
  // The reply runs outside the lock, and a null reply is allowed.
  if (reply) reply(granted);
}

Session::Token Session::addRouteChangeListener(Listener listener) {
  MutexLock lock(mutex_);
  // Tokens start at 1 and are shared by all listener kinds, so each registration gets a distinct
  // value.
  listeners_.push_back({nextToken_, kRouteChange, std::move(listener)});
  return nextToken_++;
}

Session::Token Session::addInputAvailabilityListener(Listener listener) {
  MutexLock lock(mutex_);
  listeners_.push_back({nextToken_, kInputAvailability, std::move(listener)});
  return nextToken_++;
}

Session::Token Session::addMediaServicesResetListener(Listener listener) {
  MutexLock lock(mutex_);
  listeners_.push_back({nextToken_, kMediaReset, std::move(listener)});
  return nextToken_++;
}

Session::Token Session::addRouteChangeReasonListener(ReasonListener listener) {
  MutexLock lock(mutex_);
  listeners_.push_back({nextToken_, kRouteChange, nullptr, std::move(listener)});
  return nextToken_++;
}

void Session::notifyReason(int reason) {
  std::vector<ReasonListener> calls;
  {
    MutexLock lock(mutex_);
    // Every reason listener is called whatever its kind. The info holds the reason as an int64
    // Value.
    for (const auto& e : listeners_)
      if (e.reasonFn) calls.push_back(e.reasonFn);
  }
  const Dictionary info{{kRouteChangeReasonKey, Value(int64_t{reason})}};
  for (auto& fn : calls) fn(info);
}

void Session::removeListener(Token token) {
  MutexLock lock(mutex_);
  // Removes the entry holding that token; an unknown token changes nothing. A listener already
  // copied by a notify that is under way can still run once.
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](const Entry& e) { return e.token == token; }),
                   listeners_.end());
}

void Session::notify(int kind) {
  std::vector<std::function<void()>> calls;
  {
    MutexLock lock(mutex_);
    for (const auto& e : listeners_)
      if (e.kind == kind && e.fn) calls.push_back(e.fn);
  }
  for (auto& fn : calls) fn();
}

void Session::setRecordPermissionAnswer(bool grant) {
  MutexLock lock(mutex_);
  permissionAnswer_ = grant;
}

void Session::setOtherAudioPlaying(bool playing) {
  MutexLock lock(mutex_);
  otherAudio_ = playing;
}

void Session::setOutputVolume(float volume) {
  MutexLock lock(mutex_);
  // Out-of-range values are pinned: 1.3 is stored as 1.0 and -0.2 as 0.0.
  outputVolume_ = std::clamp(volume, 0.0f, 1.0f);
}

void Session::beginInterruption() {
  InterruptionListener listener;
  {
    MutexLock lock(mutex_);
    // A repeated begin is a no-op, so the listener hears began only once per interruption.
    if (interrupted_) return;
    interrupted_ = true;
    active_ = false;
    listener = interruptionListener_;
  }
  // The listener is copied under the lock and called after it. If initialize() never ran, the
  // listener is empty and nothing is called.
  if (listener) listener(true);
}

void Session::endInterruption() {
  InterruptionListener listener;
  {
    MutexLock lock(mutex_);
    if (!interrupted_) return;
    interrupted_ = false;
    listener = interruptionListener_;
  }
  if (listener) listener(false);
}

bool Session::isInterrupted() const {
  MutexLock lock(mutex_);
  return interrupted_;
}

// Only active_ is cleared. initialized_, the category and the listeners stay.
void Session::resetMediaServices() {
  {
    MutexLock lock(mutex_);
    active_ = false;
  }
  notify(kMediaReset);
}

void Session::routeChanged(bool inputAvailabilityChanged) {
  notify(kRouteChange);
  // The reason is chosen from the route after the change: an unplug leaves an empty route name, so
  // listeners get kReasonOldDeviceUnavailable, and plugging headphones gives kReasonNewDevice.
  // Plain route listeners hear the change first, then reason listeners, then input-availability
  // listeners.
  notifyReason(SimulatedJack::shared().routeName().empty() ? kReasonOldDeviceUnavailable : kReasonNewDevice);
  if (inputAvailabilityChanged) notify(kInputAvailability);
}

}  // namespace platform::audio
