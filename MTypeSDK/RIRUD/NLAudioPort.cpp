/*
 * Runs the audio-jack link over the shared audio engine: a single shared port polls the route for
 * a reader, starts the engine with a power-on waveform, and exchanges link frames acknowledged
 * stop-and-wait with an alternating sequence bit. Commands longer than kMaxPayload go out as
 * fragments, one per acknowledgement; only one frame plays at a time and the rest wait in a queue.
 * A launch-kind reply completes an open, either through a callback with timed retries or by
 * releasing a blocked caller. objectMutex_ serialises start, stop and remove, linkMutex_ guards
 * link state and timerMutex_ the timers; listeners are called outside these locks.
 */
#include "MTypeSDK/RIRUD/NLAudioPort.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "MTypeSDK/RIRUD/NLAudioFrames.h"
#include "MTypeSDK/RIRUD/NLFSKWaveData.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/single_instance.h"

using platform::Bytes;

namespace {

platform::SingleInstance<NLAudioPort>& sharedPort() {
  static platform::SingleInstance<NLAudioPort> shared("NLAudioPort", &NLAudioPort::resetForTesting,
                                                      &NLAudioPort::stopForExit);
  return shared;
}

constexpr uint8_t kFlagMore = 0x80;
constexpr uint8_t kFlagFirst = 0x40;
constexpr uint8_t kFlagAck = 0x20;
constexpr uint8_t kFlagSeq = 0x10;

NLErrorPtr portError(const char* domain, int64_t code) { return NLError::errorWithDomain(domain, code); }

}  // namespace

// --- NLAbstractDeviceCommunicator ----------------------------------------------------

void NLAbstractDeviceCommunicator::setListener(std::weak_ptr<NLDeviceCommunicatorListener> listener) {
  platform::MutexLock lock(listenerMutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<NLDeviceCommunicatorListener> NLAbstractDeviceCommunicator::listener() const {
  platform::MutexLock lock(listenerMutex_);
  return listener_.lock();
}

// --- Life ----------------------------------------------------------------------------

std::shared_ptr<NLAudioPort> NLAudioPort::sharedInstance() {
  bool made = false;
  // made is set only when this call created the instance, so initialized() runs once per created
  // port.
  auto port = sharedPort().instance([] { return std::make_shared<NLAudioPort>(); }, &made);
  if (made) port->initialized();
  return port;
}

void NLAudioPort::resetForTesting() {
  // take() detaches the shared instance, so the next sharedInstance builds and initialises a fresh
  // port.
  if (auto port = sharedPort().take()) {
    port->stop();
    port->remove();
  }
}

void NLAudioPort::stopForExit() {
  std::shared_ptr<NLAudioPort> port = sharedPort().current();
  if (!port) return;
  // Set first so isDetectedDevice answers false and sendAudioCommandData plays nothing from here
  // on.
  port->stoppedForExit_.store(true);
  // The exchange clears presence and notifies only if it was set, so listeners hear one unplug;
  // they are called right here, not posted to the main queue as detectDevice does.
  if (port->isReaderPresent_.exchange(false)) {
    std::vector<std::weak_ptr<NLAudioHeadsetListener>> listeners;
    {
      platform::MutexLock lock(port->listenersMutex_);
      listeners = port->headsetListeners_;
    }
    for (auto& weak : listeners)
      if (auto l = weak.lock()) l->onHeadsetUnPlugged();
  }
  port->stop();
  port->remove();
}

NLAudioPort::NLAudioPort() = default;

NLAudioPort::~NLAudioPort() {
  platform::MutexLock lock(timerMutex_);
  // Each timer still held is invalidated so none can fire after the port is gone.
  for (auto* timer : {&detectTimer_, &openTimer_, &sendTimer_, &reSendTimer_})
    if (*timer) (*timer)->invalidate();
}

Bytes NLAudioPort::pack(const std::optional<Bytes>& payload, uint8_t flags) {
  // No payload packs an empty link frame (header, kind, check, end), which is the acknowledgement
  // form.
  return NLAudioLinkFramePack(payload.value_or(Bytes()), flags);
}

double NLAudioPort::resendInterval(double elapsed) {
  const double floor = static_cast<double>(1.2f);
  // Grows with the playback time of the frame: 0.3 s gives (3 + 1) * 0.2 = 0.8, raised to the 1.2
  // floor; 1.0 s gives (10 + 1) * 0.2 = 2.2 s.
  return std::max((elapsed / 0.1 + 1.0) * 0.2, floor);
}

void NLAudioPort::initialized() {
  {
    platform::MutexLock object(objectMutex_);
    if (!isInitialized_.load()) initializeLocked();
  }
  // Errors held during initialisation reach the listener only after objectMutex_ is released.
  reportHeldErrors();
}

void NLAudioPort::initializeLocked() {
  auto core = NLAudioCore::sharedInstance();
  std::shared_ptr<NLAudioCore> previous;
  {
    platform::MutexLock lock(linkMutex_);
    // The previous engine is kept in a local so any release of it happens outside linkMutex_.
    previous = std::exchange(core_, core);
  }
  core->setDelegate(weak_from_this());
  core->setInBufferSize(8000);
  core->setOutBufferSize(9600);
  NLFSKPowerOnData powerOn(19200);
  NLFSKCmdData startCommand(*NLDataUtil::hexStr2Data("F200"));
  // The start command F2 00 is played before the power-on wave; the result is kept and reused by
  // every start.
  powerOn.setPreCmdData(startCommand.fill()->waveData());
  powerOnData_ = powerOn.fill()->waveData();
  core->setBufferData(std::nullopt);
  runStarting([&] {
    core->initAudioSession();
    core->initIncomingState();
  });
  core->initOutgoingState();
  {
    platform::MutexLock lock(listenersMutex_);
    headsetListeners_.clear();
  }
  // Presence is recorded before polling starts so the poll reports only later changes.
  isReaderPresent_.store(isDetectedDevice());
  std::weak_ptr<NLAudioPort> weak = weak_from_this();
  auto poll = NLGCDTimer::timerWithQueue(platform::DispatchQueue::global(), kRoutePollSeconds,
                                         [weak](NLGCDTimer&) {
                                           if (auto self = weak.lock()) self->detectDevice();
                                         },
                                         nullptr, platform::Value(), true);
  {
    platform::MutexLock lock(timerMutex_);
    detectTimer_ = poll;
  }
  poll->fire();
  auto received = NLMutableDataQueue::sharedQueue();
  received->clear();
  {
    platform::MutexLock lock(linkMutex_);
    revDataQueue_ = received;
    sendDataQueue_ = std::make_shared<NLObjectQueue<Bytes>>();
  }
  // Set last; until then detectDevice ignores every poll.
  isInitialized_.store(true);
}

std::shared_ptr<NLAudioCore> NLAudioPort::engine() const {
  platform::MutexLock lock(linkMutex_);
  return core_;
}

void NLAudioPort::runStarting(const std::function<void()>& step) {
  {
    platform::MutexLock lock(linkMutex_);
    // Marks the thread running engine steps, so an error the engine raises on this same thread is
    // held instead of reaching the listener while objectMutex_ is held.
    startingThread_ = std::this_thread::get_id();
  }
  step();
  platform::MutexLock lock(linkMutex_);
  startingThread_ = std::thread::id();
}

void NLAudioPort::reportHeldErrors() {
  std::vector<NLErrorPtr> held;
  {
    platform::MutexLock lock(linkMutex_);
    // The swap empties the held list under the lock; delivery happens outside it.
    held.swap(heldErrors_);
  }
  if (held.empty()) return;
  if (auto l = listener())
    for (const auto& error : held) l->onReceivedError(error);
}

bool NLAudioPort::isDetectedDevice() {
  if (stoppedForExit_.load()) return false;
  auto core = engine();
  // Before initialisation there is no engine of its own, so the shared engine is asked directly.
  if (!core) core = NLAudioCore::sharedInstance();
  return core->isDetectedDevice();
}

void NLAudioPort::registerHeadsetListener(std::weak_ptr<NLAudioHeadsetListener> listener) {
  platform::MutexLock lock(listenersMutex_);
  headsetListeners_.push_back(std::move(listener));
}

void NLAudioPort::unregisterHeadsetListener(const NLAudioHeadsetListener* listener) {
  platform::MutexLock lock(listenersMutex_);
  std::erase_if(headsetListeners_, [&](const auto& weak) {
    auto l = weak.lock();
    // Expired listeners are pruned along with the one named.
    return !l || l.get() == listener;
  });
}

bool NLAudioPort::isSending() const {
  platform::MutexLock lock(linkMutex_);
  return isSending_;
}

NLErrorPtr NLAudioPort::error() const {
  platform::MutexLock lock(linkMutex_);
  return error_;
}

void NLAudioPort::setError(NLErrorPtr error) {
  platform::MutexLock lock(linkMutex_);
  error_ = std::move(error);
}

void NLAudioPort::reportError(NLErrorPtr error) {
  setError(error);
  if (auto l = listener()) l->onReceivedError(error);
}

// --- Route poll ------------------------------------------------------------------------

void NLAudioPort::detectDevice() {
  if (!isInitialized_.load()) return;
  const bool present = isDetectedDevice();
  // The exchange stores the new state and answers the old one, so an unchanged route does nothing;
  // on unplug the port stops before any listener is told, and each listener's notice is posted to
  // the main queue.
  if (isReaderPresent_.exchange(present) == present) return;
  if (!present) stop();
  std::vector<std::weak_ptr<NLAudioHeadsetListener>> listeners;
  {
    platform::MutexLock lock(listenersMutex_);
    listeners = headsetListeners_;
  }
  for (auto& weak : listeners) {
    platform::DispatchQueue::main()->async([weak, present] {
      if (auto l = weak.lock()) {
        if (present)
          l->onHeadsetPlugged();
        else
          l->onHeadsetUnPlugged();
      }
    });
  }
}

// --- Launch ------------------------------------------------------------------------------

void NLAudioPort::start() {
  if (!isDetectedDevice()) {
    reportError(portError(kNoDeviceDomain, kOpenErrorCode));
    return;
  }
  isAsyncOperate_.store(true);
  innerStart();
}

void NLAudioPort::innerStart() {
  {
    platform::MutexLock object(objectMutex_);
    innerStartLocked();
  }
  reportHeldErrors();
}

void NLAudioPort::innerStartLocked() {
  // The sync class goes back to 0 on every start.
  fskSyncRecord().cls.store(0);
  std::shared_ptr<NLAudioCore> core;
  {
    // A new start abandons whatever command was in flight.
    platform::MutexLock lock(linkMutex_);
    // The pending command becomes the start bytes with all fragment counters and the sequence bit
    // zeroed, and no old frame is left to resend.
    packageCmd_ = *NLDataUtil::hexStr2Data("F200");
    nSendIndex_ = iSendIndex_ = 0;
    bFrameFlag_ = false;
    resendCmd_.reset();
    core = core_;
  }
  if (!core) return;
  // A port already started only replays the power-on wave; the engine is not re-initialised.
  if (isStart_.load()) {
    core->sendCommand(powerOnData_);
    return;
  }
  isStart_.store(true);
  core->setPowerOnData(powerOnData_);
  runStarting([&] {
    core->initIncomingState();
    core->initOutgoingState();
    core->startIncomingAudio();
    core->startOutgoingAudio();
  });
}

void NLAudioPort::startWithDuration(double, std::weak_ptr<NLAudioOpenCallback> callback) {
  if (!isDetectedDevice()) {
    if (auto cb = callback.lock()) cb->onOpenCallback(std::nullopt, portError(kNoDeviceDomain, kOpenErrorCode));
    return;
  }
  // An earlier launch is stopped and its reply cleared, so isStartFailed judges only this attempt.
  stop();
  {
    platform::MutexLock lock(linkMutex_);
    respData_.clear();
    openCallback_ = callback;
  }
  tryStartCount_.store(0);
  isAsyncOperate_.store(true);
  // The retry timer is armed before start so it also covers a start that raises an error.
  armOpenRetry(callback);
  start();
}

void NLAudioPort::armOpenRetry(std::weak_ptr<NLAudioOpenCallback> callback) {
  std::weak_ptr<NLAudioPort> weak = weak_from_this();
  startOpenTimer(kOpenRetrySeconds, [weak, callback] {
    auto self = weak.lock();
    // A good reply makes the firing a no-op; while failed, the count allows kLaunchRetries
    // restarts before the timeout error goes to the callback.
    if (!self || !self->isStartFailed()) return;
    if (self->tryStartCount_.load() < kLaunchRetries) {
      self->tryStartCount_.fetch_add(1);
      self->armOpenRetry(callback);
      self->start();
      return;
    }
    self->tryStartCount_.store(0);
    if (auto cb = callback.lock()) cb->onOpenCallback(std::nullopt, portError(kOpenTimeoutDomain, kOpenErrorCode));
  });
}

std::optional<Bytes> NLAudioPort::startWithDuration(double, NLErrorPtr* error) {
  if (!isDetectedDevice()) {
    if (error) *error = portError(kNoDeviceDomain, kOpenErrorCode);
    return std::nullopt;
  }
  stop();
  auto waiter = std::make_shared<NLRunLoopTimeWaiter>();
  {
    platform::MutexLock lock(linkMutex_);
    respData_.clear();
    syncWaiter_ = waiter;
  }
  // In blocking mode onReceivedMessage calls no callback; the caller reads respData_ once
  // released.
  isAsyncOperate_.store(false);
  std::weak_ptr<NLAudioPort> weak = weak_from_this();
  startOpenTimer(kOpenRetrySeconds, [weak] {
    if (auto self = weak.lock()) self->invokeSync();
  });
  start();
  // Blocks until invokeSync runs from a reply, an engine error, stop, the send timer or this open
  // timer.
  waiter->wait();
  platform::MutexLock lock(linkMutex_);
  if (respData_.size() < kMinLaunchReply) {
    // A missing or short reply copies error_, which may be null.
    if (error) *error = error_;
    return std::nullopt;
  }
  return respData_;
}

bool NLAudioPort::invokeSync() {
  std::shared_ptr<NLRunLoopTimeWaiter> waiter;
  {
    platform::MutexLock lock(linkMutex_);
    // Moving the waiter out under the lock lets only one caller release it; the rest answer false.
    waiter = std::move(syncWaiter_);
    syncWaiter_.reset();
  }
  if (!waiter) return false;
  stopOpenTimer();
  waiter->invoke();
  return true;
}

bool NLAudioPort::isStartFailed() const {
  platform::MutexLock lock(linkMutex_);
  return respData_.size() < kMinLaunchReply;
}

// --- Sending ------------------------------------------------------------------------------

void NLAudioPort::sendCommand(const Bytes& data) {
  Bytes frame;
  {
    platform::MutexLock lock(linkMutex_);
    // The send start time, later used to size the resend interval.
    sendDuration_ = platform::Clock::current().ticks();
    bFrameFlag_ = false;
    iSendIndex_ = 0;
    if (data.size() > kMaxPayload) {
      packageCmd_ = data;
      // Ceiling division: 2 * kMaxPayload + 1 bytes gives 3 fragments; only the first goes out
      // here, the rest one per acknowledgement in onReceivedMessage.
      nSendIndex_ = static_cast<int32_t>((data.size() + kMaxPayload - 1) / kMaxPayload);
      frame = pack(Bytes(data.begin(), data.begin() + kMaxPayload), kFlagMore | kFlagFirst | kFlagAck);
    } else {
      packageCmd_.clear();
      nSendIndex_ = 0;
      frame = pack(data, kFlagFirst | kFlagAck);
    }
    // Kept until any reply arrives, for the resend timer.
    resendCmd_ = frame;
  }
  sendAudioCommandData(frame);
}

void NLAudioPort::sendAudioCommandData(const Bytes& frame) {
  if (stoppedForExit_.load()) return;
  std::shared_ptr<NLAudioCore> core;
  {
    platform::MutexLock lock(linkMutex_);
    // While a frame plays, later frames are queued; onAudioSendCompleted plays the next.
    if (isSending_) {
      sendDataQueue_->push(std::make_shared<Bytes>(frame));
      return;
    }
    isSending_ = true;
    core = core_;
  }
  isAsyncOperate_.store(true);
  NLFSKSendCmdData wave(frame);
  wave.fill();
  // Started before playback; onAudioSendCompleted stops it, otherwise it reports a send timeout.
  startSendTimer();
  if (core) core->sendCommand(wave.waveData());
}

// An acknowledgement frame, carrying the sequence flag when bit is true.
void NLAudioPort::sendAck(bool bit) { sendAudioCommandData(pack(std::nullopt, bit ? kFlagAck | kFlagSeq : kFlagAck)); }

void NLAudioPort::onAudioSendCompleted() {
  std::optional<Bytes> resend;
  double elapsed;
  std::shared_ptr<NLObjectQueue<Bytes>> queue;
  {
    platform::MutexLock lock(linkMutex_);
    isSending_ = false;
    resend = resendCmd_;
    elapsed = platform::toSeconds(platform::Clock::current().ticks() - sendDuration_);
    queue = sendDataQueue_;
  }
  stopSendTimer();
  // Only while a command still awaits a reply does a finished playback arm the resend timer.
  if (resend) startReSendTimer(resendInterval(elapsed));
  // The next queued frame plays only after this one has finished.
  if (auto next = queue ? queue->pull() : nullptr) sendAudioCommandData(*next);
}

// --- Receiving -----------------------------------------------------------------------------

void NLAudioPort::onReceivedMessage(const Bytes& r) {
  setError(nullptr);
  // Any frame longer than five bytes counts as a reply: it cancels the pending resend.
  if (r.size() <= 5) return;
  stopReSendTimer();
  {
    platform::MutexLock lock(linkMutex_);
    resendCmd_.reset();
  }
  if (r[3] == kNLAudioFrameKindLink) {
    const uint8_t f = r[1];
    const bool s = (f & kFlagSeq) != 0;
    std::vector<Bytes> toPlay;
    std::optional<Bytes> message;
    {
      platform::MutexLock lock(linkMutex_);
      if (f & kFlagAck) {
        // An acknowledgement whose sequence bit does not match the expected one is dropped.
        if (s != bFrameFlag_) return;
        // A single-frame command is complete on its acknowledgement: only the bit flips.
        if (nSendIndex_ == 0) {
          bFrameFlag_ = !bFrameFlag_;
        } else if (iSendIndex_ != nSendIndex_ - 1 && !packageCmd_.empty()) {
          const size_t next = static_cast<size_t>(iSendIndex_ + 1);
          // The next fragment starts at (iSendIndex_ + 1) * kMaxPayload; the last takes the rest
          // without the more flag, every other one exactly kMaxPayload with it, and each carries
          // the newly flipped sequence bit.
          const size_t offset = next * kMaxPayload;
          // An acknowledgement left over from an abandoned command does not
          // fit what is queued now: it is ignored.
          if (offset >= packageCmd_.size()) return;
          iSendIndex_ += 1;
          bFrameFlag_ = !bFrameFlag_;
          uint8_t flags = bFrameFlag_ ? kFlagSeq : 0;
          Bytes payload;
          if (iSendIndex_ == nSendIndex_ - 1) {
            payload.assign(packageCmd_.begin() + static_cast<std::ptrdiff_t>(offset), packageCmd_.end());
          } else {
            const size_t end = std::min(offset + kMaxPayload, packageCmd_.size());
            payload.assign(packageCmd_.begin() + static_cast<std::ptrdiff_t>(offset),
                           packageCmd_.begin() + static_cast<std::ptrdiff_t>(end));
            flags |= kFlagMore;
          }
          resendCmd_ = pack(payload, flags);
          toPlay.push_back(*resendCmd_);
        } else {
          // The last fragment was acknowledged: the command is finished and cleared.
          bFrameFlag_ = !bFrameFlag_;
          nSendIndex_ = iSendIndex_ = 0;
          packageCmd_.clear();
        }
      } else if (f & kFlagFirst) {
        // The reader restarting its sequence: the bit flips and the new bit is acknowledged.
        bFrameFlag_ = !bFrameFlag_;
        toPlay.push_back(pack(std::nullopt, bFrameFlag_ ? kFlagAck | kFlagSeq : kFlagAck));
      } else if (s == bFrameFlag_) {
        // The expected data frame: acknowledged, stripped of its four header bytes and its check
        // and end bytes, and queued; the message is pulled when this frame has no more flag.
        bFrameFlag_ = !bFrameFlag_;
        toPlay.push_back(pack(std::nullopt, s ? kFlagAck | kFlagSeq : kFlagAck));
        revDataQueue_->push(Bytes(r.begin() + 4, r.end() - 2));
        if (!(f & kFlagMore)) message = revDataQueue_->pull();
      } else {
        // A repeat of a frame already taken: acknowledged twice, dropped.
        toPlay.push_back(pack(std::nullopt, s ? kFlagAck | kFlagSeq : kFlagAck));
        toPlay.push_back(pack(std::nullopt, static_cast<uint8_t>(kFlagAck | (f & kFlagSeq))));
      }
    }
    // Frames are played and the listener called only after linkMutex_ is released.
    for (const auto& frame : toPlay) sendAudioCommandData(frame);
    if (message)
      if (auto l = listener()) l->onReceivedMessage(*message);
    return;
  }
  if (r[3] == kNLAudioFrameKindLaunch || r[3] == kNLAudioFrameKindLaunchAlt) {
    std::shared_ptr<NLAudioOpenCallback> callback;
    {
      platform::MutexLock lock(linkMutex_);
      // Stored even when short, so isStartFailed and the blocking open see it.
      respData_ = r;
      callback = openCallback_.lock();
    }
    invokeSync();
    // A launch reply must hold the reader's data: a short one is no launch,
    // and the open goes on waiting (and retrying) as if none had come.
    if (r.size() < kMinLaunchReply) return;
    // Only in callback mode; stopping the open timer ends the retries.
    if (isAsyncOperate_.load() && callback) {
      stopOpenTimer();
      platform::Dictionary info;
      info.set(kOpenInfoDataKey, platform::Value(r));
      callback->onOpenCallback(info, nullptr);
    }
  }
}

void NLAudioPort::onAudioCoreError(NLErrorPtr error) {
  std::shared_ptr<NLMutableDataQueue> received;
  std::shared_ptr<NLObjectQueue<Bytes>> queued;
  {
    platform::MutexLock lock(linkMutex_);
    received = revDataQueue_;
    queued = sendDataQueue_;
  }
  if (received) received->clear();
  // An engine error empties both queues, dropping partial messages and frames not yet played.
  if (queued) queued->clear();
  if (error) setError(error);
  // A blocked open is released and reads the error itself; the listener is not called.
  if (invokeSync()) return;
  {
    // Raised by the engine while this thread starts the port under the object
    // lock: the listener hears it once the lock is released.
    platform::MutexLock lock(linkMutex_);
    if (startingThread_ == std::this_thread::get_id()) {
      heldErrors_.push_back(error_);
      return;
    }
  }
  if (auto l = listener()) l->onReceivedError(this->error());
}

// --- Stop and remove -------------------------------------------------------------------------

void NLAudioPort::stop() {
  platform::MutexLock object(objectMutex_);
  // Releases any blocked open before the engine stops, so the caller gets nullopt rather than
  // staying blocked.
  invokeSync();
  isStart_.store(false);
  std::shared_ptr<NLAudioCore> core;
  std::shared_ptr<NLMutableDataQueue> received;
  std::shared_ptr<NLObjectQueue<Bytes>> queued;
  {
    platform::MutexLock lock(linkMutex_);
    openCallback_.reset();
    packageCmd_.clear();
    nSendIndex_ = iSendIndex_ = 0;
    bFrameFlag_ = false;
    resendCmd_.reset();
    core = core_;
    received = revDataQueue_;
    queued = sendDataQueue_;
  }
  if (core) {
    core->stopOutgoingAudio();
    core->stopIncomingAudio();
  }
  // No sync run is recorded after a stop.
  fskSyncRecord().set(-1, -1);
  removeAllObserveEvent();
  if (received) received->clear();
  if (queued) queued->clear();
}

void NLAudioPort::remove() {
  platform::MutexLock object(objectMutex_);
  // Removing the port also silences its listener.
  setListener({});
  powerOnData_.clear();
  removeAllObserveEvent();
  {
    platform::MutexLock lock(timerMutex_);
    if (detectTimer_) detectTimer_->invalidate();
    detectTimer_.reset();
  }
  {
    platform::MutexLock lock(linkMutex_);
    openCallback_.reset();
  }
  {
    platform::MutexLock lock(listenersMutex_);
    headsetListeners_.clear();
  }
  // The shared engine is detached before the port lets go of its own reference.
  NLAudioCore::removeInstance();
  std::shared_ptr<NLAudioCore> removed;
  {
    platform::MutexLock lock(linkMutex_);
    removed = std::move(core_);
    core_.reset();
  }
  // The engine may end here: its destructor stops the audio queues, which
  // waits for a playback callback that takes the link lock.
  removed.reset();
  // Polls are ignored from now on until initialisation runs again.
  isInitialized_.store(false);
}

// --- Timers ------------------------------------------------------------------------------------

void NLAudioPort::startOpenTimer(double seconds, std::function<void()> block) {
  // Only one open timer exists at a time; a new one replaces the old.
  stopOpenTimer();
  auto timer = NLGCDTimer::scheduledTimerWithInterval(seconds, false, std::move(block));
  platform::MutexLock lock(timerMutex_);
  openTimer_ = timer;
}

void NLAudioPort::stopOpenTimer() {
  std::shared_ptr<NLGCDTimer> timer;
  {
    platform::MutexLock lock(timerMutex_);
    timer = std::move(openTimer_);
    // Taken out under timerMutex_ and invalidated outside it.
    openTimer_.reset();
  }
  if (timer) timer->invalidate();
}

void NLAudioPort::startSendTimer() {
  stopSendTimer();
  std::weak_ptr<NLAudioPort> weak = weak_from_this();
  auto timer = NLGCDTimer::scheduledTimerWithInterval(kSendTimerSeconds, false, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // A playback that has not completed in time releases a blocked open and reports a send
    // timeout.
    self->invokeSync();
    // The frame still plays to its end; the link goes on.
    self->reportError(portError(kSendTimeoutDomain, kSendErrorCode));
  });
  platform::MutexLock lock(timerMutex_);
  sendTimer_ = timer;
}

void NLAudioPort::stopSendTimer() {
  std::shared_ptr<NLGCDTimer> timer;
  {
    platform::MutexLock lock(timerMutex_);
    timer = std::move(sendTimer_);
    sendTimer_.reset();
  }
  if (timer) timer->invalidate();
}

void NLAudioPort::startReSendTimer(double seconds) {
  stopReSendTimer();
  std::weak_ptr<NLAudioPort> weak = weak_from_this();
  auto timer = NLGCDTimer::scheduledTimerWithInterval(seconds, false, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<Bytes> again;
    {
      platform::MutexLock lock(self->linkMutex_);
      // The frame is replayed once: resendCmd_ is now empty, so its completed playback arms no
      // further resend.
      again = std::move(self->resendCmd_);
      self->resendCmd_.reset();
    }
    if (again) self->sendAudioCommandData(*again);
  });
  platform::MutexLock lock(timerMutex_);
  reSendTimer_ = timer;
}

void NLAudioPort::stopReSendTimer() {
  std::shared_ptr<NLGCDTimer> timer;
  {
    platform::MutexLock lock(timerMutex_);
    timer = std::move(reSendTimer_);
    reSendTimer_.reset();
  }
  if (timer) timer->invalidate();
}

void NLAudioPort::removeAllObserveEvent() {
  // The route poll timer is not among these; only remove stops it.
  stopOpenTimer();
  stopSendTimer();
  stopReSendTimer();
}
