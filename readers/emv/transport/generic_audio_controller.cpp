/*
 * Keeps one shared controller for the audio jack reader, created on first use and kept in a
 * process-wide slot. It owns the audio children, a command format builder and a reply validator,
 * and it runs a validation thread with its own run loop. Signal start and end notifications from
 * the decoder hand the decoded bytes to the validator, which reports back through
 * validateSignalResultDidFinish; that method then calls the delegate. Children and other fields
 * shared across threads are guarded by mutex_: each reader copies the pointer out under the lock
 * and uses it after the lock is released. releaseAudioResource drops the children, and setting a
 * live delegate afterwards builds them again.
 */
#include "readers/emv/transport/generic_audio_controller.h"

#include <cstdio>

#include "platform/foundation/log.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/bt_peripheral_service.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// The slot is a function-local static, so it is built on first use; the reset and exit hooks are
// handed to it together with the name.
platform::SingleInstance<GA_GenericAudioController>& sharedSlot() {
  static platform::SingleInstance<GA_GenericAudioController> slot(
      "GA_GenericAudioController", &GA_GenericAudioController::resetForTesting,
      &GA_GenericAudioController::stopForExit);
  return slot;
}

// These are process-wide rather than per controller and outlive any one instance; only
// resetForTesting puts them back to false and 80.
std::atomic<bool> gWriteWithoutResponse{false};
std::atomic<int32_t> gBleSubDataSize{80};

// Used only for client codes 4, 7 and 13: kDataRate is the first decoder rate, and the second rate
// falls back to kDefaultDataRate2 when the option dictionary has no "decoderDataRate2".
constexpr double kDataRate = 7350;
constexpr double kDefaultDataRate2 = 4000;

// Ends the validation thread's loop and waits for the thread (not from itself).
void endThread(const std::shared_ptr<platform::Thread>& thread) {
  // Joining from the thread itself would wait on its own end, so the calling thread returns
  // without stopping anything; a null thread is skipped.
  if (!thread || thread->isCurrent()) return;
  thread->stopRunLoop();
  thread->join();
}

}  // namespace

// Delayed calls of the validator, on the validation thread's loop with the
// controller as target.
class GA_GenericAudioController::Scheduler : public GA_DelayedCallScheduler {
 public:
  // Holds the owner weakly: the controller owns the validator, which owns this scheduler, so a
  // strong pointer here would form a cycle.
  explicit Scheduler(std::weak_ptr<GA_GenericAudioController> owner) : owner_(std::move(owner)) {}
  void schedule(double delaySeconds, std::function<void()> call) override {
    auto owner = owner_.lock();
    if (!owner) return;
    // Cancelling first keeps at most one pending delayed call under kOperation for each
    // controller.
    cancel();
    owner->performAfterOn(owner->validationLoop(), kOperation, std::move(call), delaySeconds);
  }
  void cancel() override {
    auto owner = owner_.lock();
    if (!owner) return;
    if (auto loop = owner->validationLoop()) loop->cancelPerforms(owner.get(), kOperation);
  }

 private:
  // Shared by schedule and cancel, so cancel removes only this operation's calls.
  static constexpr const char* kOperation = "finalValidateBTv2Data";
  std::weak_ptr<GA_GenericAudioController> owner_;
};

// ---- lifecycle ----

std::shared_ptr<GA_GenericAudioController> GA_GenericAudioController::sharedController() {
  // init runs after construction because weak_from_this, used by the child setup, only works once
  // a shared_ptr owns the object.
  return sharedSlot().instance([] {
    std::shared_ptr<GA_GenericAudioController> made(new GA_GenericAudioController());
    made->init();
    return made;
  });
}

void GA_GenericAudioController::resetForTesting() {
  // take empties the slot, so the next sharedController call builds a fresh instance.
  std::shared_ptr<GA_GenericAudioController> old = sharedSlot().take();
  gWriteWithoutResponse = false;
  gBleSubDataSize = 80;
  if (!old) return;
  // The release goes first, while the thread still runs, because it waits on the validation
  // thread; the thread is then moved out under the lock and joined outside it.
  old->releaseAudioResource();
  old->forceExitThread();
  std::shared_ptr<platform::Thread> thread;
  {
    platform::MutexLock lock(old->mutex_);
    thread = std::move(old->thread_);
  }
  endThread(thread);
}

void GA_GenericAudioController::stopForExit() {
  // current rather than instance, so no controller is created only to be stopped at exit.
  std::shared_ptr<GA_GenericAudioController> instance = sharedSlot().current();
  if (!instance) return;
  instance->forceExitThread();
  endThread(instance->validationThread());
}

void GA_GenericAudioController::init() {
  initAllObject();
  keepThreadAlive_ = true;
  // The validation thread: its loop is kept alive by a port until forceExitThread.
  auto thread = platform::Thread::startWithRunLoop("GA cmdValidateThread");
  // thread_ is still null while initAllObject runs above, so the first onValidationThreadAndWait
  // in the child setup runs inline on the caller's thread.
  platform::MutexLock lock(mutex_);
  thread_ = std::move(thread);
}

GA_GenericAudioController::~GA_GenericAudioController() {
  // The notification callbacks hold only a weak pointer, so they cannot revive this object after
  // removal.
  removeObserverForKvoAndNotifCenter();
  std::shared_ptr<platform::Thread> thread;
  {
    platform::MutexLock lock(mutex_);
    thread = std::move(thread_);
  }
  endThread(thread);
}

void GA_GenericAudioController::forceExitThread() {
  platform::log::debug(kGALogTag, "GA forceExitThread");
  // This only clears the flag; endThread stops the loop and joins the thread.
  keepThreadAlive_ = false;
}

void GA_GenericAudioController::initAllObject() {
  released_ = false;
  historyEnabled_ = false;
  detectDeviceChange_ = false;
  started_ = false;
  // TriggerCallback_AudioStateChange(0) reaches the delegate only if the stored state was not
  // already 0.
  clientCode_ = 2;
  TriggerCallback_AudioStateChange(0);
  initAndSetupChildController();
}

void GA_GenericAudioController::initAndSetupChildController() {
  // A new builder and validator are made on every call, so earlier builder settings are not
  // carried over.
  auto builder = std::make_shared<GA_CommandFormatBuilder>();
  auto validator = std::make_shared<GA_ValidateSignalResult>();
  validator->setObserver(weak_from_this());
  validator->setDelayedCallScheduler(std::make_shared<Scheduler>(weak_from_this()));
  AE1_AudioChildren children = AE1_AudioChildrenFactory::make();
  // The children replaced die outside the lock: the validator's scheduler takes it.
  std::shared_ptr<GA_ValidateSignalResult> oldValidator;
  {
    platform::MutexLock lock(mutex_);
    builder_ = builder;
    // The replaced validator is kept in oldValidator and destroyed when this method returns, after
    // the lock is released.
    oldValidator = std::exchange(validator_, validator);
    history_.clear();
    receivedAudioData_.clear();
    audio_ = children.audioController;
    player_ = children.playerAndRecorder;
    generator_ = children.commandGenerator;
  }
  onValidationThreadAndWait([this] {
    tempReceivedBTData_.clear();
    tempReceivedLevel2_BTData_.clear();
  });
  // The children just made, not the fields: those are read under the lock.
  const auto& player = children.playerAndRecorder;
  const auto& audio = children.audioController;
  if (player) player->SetCommandGenerator(children.commandGenerator);
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  if (audio) {
    // Audio events come back through KvoResultHandler_AudioController only while the controller is
    // still alive.
    audio->setEventObserver([weak](int32_t event) {
      if (auto self = weak.lock()) self->KvoResultHandler_AudioController(event);
    });
    audio->setupAudioSession();
    // The starting volume is the new builder's default.
    audio->setupAudioVolume(builder->audioVolume());
  }
  addObserverForKvoAndNotifCenter();
}

void GA_GenericAudioController::addObserverForKvoAndNotifCenter() {
  // Removing first means repeated calls never register the two observers twice.
  removeObserverForKvoAndNotifCenter();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  auto start = center.addObserver(kNotifSignalStart, nullptr, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->decoderStateChangeHandler_SignalStart();
  });
  auto end = center.addObserver(kNotifSignalEnd, nullptr, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->decoderStateChangeHandler_SignalEnd();
  });
  platform::MutexLock lock(mutex_);
  observers_ = {start, end};
}

void GA_GenericAudioController::removeObserverForKvoAndNotifCenter() {
  std::vector<platform::NotificationCenter::Token> tokens;
  {
    platform::MutexLock lock(mutex_);
    tokens.swap(observers_);
  }
  // The tokens are removed outside the lock.
  for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void GA_GenericAudioController::releaseSharedController() {
  if (released_) return;
  releaseAudioResource();
  // The BT singletons' delegates are cleared before those singletons are released.
  GA_GenericBTv2Controller::sharedInstance()->setDelegate({});
  GA_GenericBTv2Controller::releaseSharedController();
  GA_GenericBTv4Controller::sharedInstance()->setDelegate({});
  GA_GenericBTv4Controller::releaseSharedController();
}

void GA_GenericAudioController::releaseAudioResource() {
  // These two lines run even after a release; by then generator() and player() return null, so
  // they do nothing.
  if (auto g = generator()) g->GenerateTone_PlayZero();
  stopPlayerAndRecorderAndReset();
  // exchange lets only one caller, even among concurrent ones, run the teardown below; the others
  // return here.
  if (released_.exchange(true)) return;
  cancelAllCallbackSelector();
  removeObserverForKvoAndNotifCenter();
  std::shared_ptr<AE1_AudioController> audio;
  // These die outside the lock: the player's teardown takes the jack's own
  // locks, which other threads hold while they call into this controller.
  std::shared_ptr<GA_ValidateSignalResult> validator;
  std::shared_ptr<AE1_AudioPlayerAndRecorder> player;
  std::shared_ptr<AE1_CommandGenerator> generator;
  std::shared_ptr<GA_CommandFormatBuilder> builder;
  {
    platform::MutexLock lock(mutex_);
    audio = std::move(audio_);
    audio_.reset();
    player = std::move(player_);
    player_.reset();
    generator = std::move(generator_);
    generator_.reset();
    builder = std::move(builder_);
    builder_.reset();
    validator = std::move(validator_);
    validator_.reset();
    history_.clear();
    receivedAudioData_.clear();
  }
  // The event observer is dropped first, so the session teardown cannot feed events back into this
  // controller.
  if (audio) {
    audio->setEventObserver(nullptr);
    audio->removePropertyListener();
    audio->deactivateAudioSession();
  }
  // The BT reply buffers are cleared on the validation thread, or inline when there is none.
  onValidationThreadAndWait([this] {
    tempReceivedBTData_.clear();
    tempReceivedLevel2_BTData_.clear();
  });
}

std::string GA_GenericAudioController::getAudioEngineVersion() const {
  auto a = audioController();
  return a ? a->getVersion() : "";
}

std::string GA_GenericAudioController::getAudioDecoderVersion() const {
  auto p = player();
  return p ? p->getVersion() : "";
}

std::string GA_GenericAudioController::getGA_GenericAudioControllerVersion() {
  char text[32];
  // Built from fixed values only, so it always gives "267.A1B0B1".
  std::snprintf(text, sizeof text, "%s.A%dB%dB%d", "267", 1, 0, 1);
  return text;
}

std::string GA_GenericAudioController::getDebugHexString_SendByte() const {
  auto b = objCommandFormatBuilder();
  return b ? b->Debug_SendHexString() : "";
}

std::string GA_GenericAudioController::getDebugHexString_ReceivedByte() const {
  auto v = objValidateSignalResult();
  return v ? v->Debug_ReceivedHexString() : "";
}

// ---- accessors ----

std::shared_ptr<GA_GenericAudioControllerDelegate> GA_GenericAudioController::delegate() const {
  // The delegates are held weakly; lock gives null once the delegate object is gone.
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<GA_BTv4ScanAndConnectionDelegate> GA_GenericAudioController::btv4Delegate() const {
  platform::MutexLock lock(mutex_);
  return btv4Delegate_.lock();
}

std::shared_ptr<GA_BTv2ScanAndConnectionDelegate> GA_GenericAudioController::btv2Delegate() const {
  platform::MutexLock lock(mutex_);
  return btv2Delegate_.lock();
}

std::shared_ptr<AE1_AudioController> GA_GenericAudioController::audioController() const {
  platform::MutexLock lock(mutex_);
  return audio_;
}

std::shared_ptr<AE1_AudioPlayerAndRecorder> GA_GenericAudioController::player() const {
  platform::MutexLock lock(mutex_);
  return player_;
}

std::shared_ptr<AE1_CommandGenerator> GA_GenericAudioController::generator() const {
  platform::MutexLock lock(mutex_);
  return generator_;
}

std::shared_ptr<GA_CommandFormatBuilder> GA_GenericAudioController::objCommandFormatBuilder() const {
  platform::MutexLock lock(mutex_);
  return builder_;
}

std::shared_ptr<GA_ValidateSignalResult> GA_GenericAudioController::objValidateSignalResult() const {
  platform::MutexLock lock(mutex_);
  return validator_;
}

Bytes GA_GenericAudioController::receivedAudioData() const {
  platform::MutexLock lock(mutex_);
  return receivedAudioData_;
}

// ---- configuration ----

void GA_GenericAudioController::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d) {
  // Checked before the move, which would empty d.
  const bool present = !d.expired();
  {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(d);
  }
  // Only a live delegate set after a release rebuilds the children; an empty one leaves the
  // controller released.
  if (present && released_) initAllObject();
}

void GA_GenericAudioController::setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> d) {
  platform::MutexLock lock(mutex_);
  btv2Delegate_ = std::move(d);
}

void GA_GenericAudioController::setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> d) {
  platform::MutexLock lock(mutex_);
  btv4Delegate_ = std::move(d);
}

void GA_GenericAudioController::setClientCode(int32_t code, const std::optional<Dictionary>& optionDict) {
  // Stored even when the builder is gone, so the next updateClientSetting uses it.
  clientCode_ = code;
  auto b = objCommandFormatBuilder();
  if (!b) return;
  b->setClientCode(code);
  // The builder's defaults for this code are loaded first, then updateClientSetting pushes them to
  // the children.
  b->setDefaultSettingByClientCode();
  if (code == 2)
    if (auto a = audioController()) a->enableVolumeAdjustInBackground(true);
  updateClientSetting(optionDict);
}

void GA_GenericAudioController::updateClientSetting(const std::optional<Dictionary>& optionDict) {
  auto b = objCommandFormatBuilder();
  if (!b) return;
  // Read once, so a concurrent setClientCode cannot mix two codes within one update.
  const int32_t code = clientCode_;
  if (b->isEnableAudio()) {
    if (auto g = generator()) {
      g->setAudioCallbackCode(b->audioCallbackCode());
      g->setCmdOutputFrequency(b->outputFrequency());
    }
    if (auto a = audioController()) {
      a->setVolume(b->audioVolume());
      if (b->isHideSystemVolumePopup()) a->hideSystemVolumePopup();
    }
    if (auto p = player()) {
      // Codes 1 and 2 end a reply at its expected length; every other code ends it on silence.
      if (code == 1 || code == 2)
        p->setDecodeMethod_EndDetectByLength();
      else
        p->setDecodeMethod_EndDetectBySlience();
      // Example: optionDict {"decoderDataRate2": 4800} gives SetDataRate(7350, 4800); a call
      // without the dictionary gives SetDataRate(7350, 4000).
      if (code == 4 || code == 7 || code == 13) {
        const Value* rate2 = optionDict ? optionDict->find("decoderDataRate2") : nullptr;
        p->SetDataRate(kDataRate, rate2 ? rate2->asDouble() : kDefaultDataRate2);
      } else {
        p->SetDataRate(b->inputFrequency());
      }
    }
  }
  // Follows the builder on every update, and addHistory runs only when it is set.
  historyEnabled_ = b->isEnableCommandHistory();
  if (b->isEnableBTv2()) {
    auto bt2 = GA_GenericBTv2Controller::sharedInstance();
    // The BT singletons take this controller as delegate; releaseSharedController clears that
    // link.
    bt2->setDelegate(weak_from_this());
    bt2->setObjClientCode(code);
  }
  if (b->isEnableBTv4()) {
    auto bt4 = GA_GenericBTv4Controller::sharedInstance();
    bt4->setDelegate(weak_from_this());
    bt4->setBTv4ObjClientCode(code);
  }
}

void GA_GenericAudioController::setSubProtocol(int32_t version) {
  if (auto b = objCommandFormatBuilder()) b->setSubProtocolVersion(version);
}

void GA_GenericAudioController::setInputFrequency(int32_t hz) {
  if (auto b = objCommandFormatBuilder()) b->setInputFrequency(hz);
  // The builder change reaches the player and generator only through this reapply.
  updateClientSetting();
}

void GA_GenericAudioController::setOutputFrequency(int32_t hz) {
  if (auto b = objCommandFormatBuilder()) b->setOutputFrequency(hz);
  updateClientSetting();
}

void GA_GenericAudioController::setOutputVolume(double volume) {
  if (auto a = audioController()) a->setVolume(volume);
  updateClientSetting();
}

void GA_GenericAudioController::setCmdSetDictForValidation(const Dictionary& dict) {
  if (auto v = objValidateSignalResult()) v->setCmdSetDict(dict);
}

bool GA_GenericAudioController::isOldCommandProtocol(const Bytes& bytes) const {
  return GA_ValidateSignalResult::isOldCommandProtocol(bytes);
}

void GA_GenericAudioController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  if (auto a = audioController()) a->setDetectDeviceChange(detect);
}

void GA_GenericAudioController::clearCommandHistory() {
  platform::MutexLock lock(mutex_);
  history_.clear();
}

platform::Array GA_GenericAudioController::commandHistory() const {
  platform::MutexLock lock(mutex_);
  return history_;
}

void GA_GenericAudioController::addHistory(Dictionary entry) {
  {
    platform::MutexLock lock(mutex_);
    history_.emplace_back(std::move(entry));
  }
  checkCommandHistorySize();
}

// At 200 entries the newest 100 (entries 100 to 199) remain.
void GA_GenericAudioController::checkCommandHistorySize() {
  platform::MutexLock lock(mutex_);
  if (history_.size() < static_cast<size_t>(kHistoryCap)) return;
  history_ = platform::Array(history_.begin() + 100, history_.begin() + 200);
}

void GA_GenericAudioController::selectWriteWithOrWithoutResponse(bool withoutResponse) {
  // Kept both in the process-wide flag and in the peripheral service.
  gWriteWithoutResponse = withoutResponse;
  GA_BTv4PeripheralService::setWriteResponseMode(withoutResponse);
}

void GA_GenericAudioController::setBleSubDataSize(int32_t size) { gBleSubDataSize = size; }
int32_t GA_GenericAudioController::bleSubDataSize() { return gBleSubDataSize; }
void GA_GenericAudioController::setDelayForWriteWithoutResponse(double factor) {
  GA_BTv4PeripheralService::setWriteWithoutResponseDelayInterval(factor);
}

// ---- audio path ----

bool GA_GenericAudioController::startGA_GenericAudioController() {
  // Settings are pushed before activation, so a started session already uses the current builder
  // values.
  updateClientSetting();
  auto a = audioController();
  // Activation is tried on every call, even when already started; false means there is no audio
  // controller or activation failed.
  if (!a || !a->activateAudioSession()) return false;
  // When already started this returns true after reactivating the session, without restarting the
  // player.
  if (started_) return true;
  a->setupAudioSession();
  if (auto p = player()) p->startPlayerAndRecorder();
  started_ = true;
  // With started_ now true, state 1 sets audioState_ to 1 and calls no delegate.
  TriggerCallback_AudioStateChange(1);
  if (auto b = objCommandFormatBuilder()) a->setVolume(b->audioVolume());
  return true;
}

void GA_GenericAudioController::stopPlayerAndRecorderAndReset() {
  clearChildControllerTempData();
  if (auto g = generator()) g->GenerateTone_PlayZero();
  if (auto p = player()) p->stopPlayerAndRecorderAndReset();
  if (auto a = audioController()) {
    a->stopPollingUpdateAudioVolume();
    a->deactivateAudioSession();
  }
  // started_ is cleared before the state 0 callback, which fires only if the state was not already
  // 0.
  started_ = false;
  TriggerCallback_AudioStateChange(0);
}

void GA_GenericAudioController::stopGA_GenericAudioController() {
  stopPlayerAndRecorderAndReset();
  // raise clears the temporary reply state again before the delegate sees event 8.
  raise(8);
}

void GA_GenericAudioController::clearChildControllerTempData() {
  cancelAllCallbackSelector();
  if (auto v = objValidateSignalResult()) v->clearTempResult();
  // Passing 1 only resyncs audioState_ with started_ and never calls the delegate.
  TriggerCallback_AudioStateChange(1);
}

bool GA_GenericAudioController::isDevicePresent() const {
  auto a = audioController();
  return a && a->isDevicePresent();
}

bool GA_GenericAudioController::isAllowMicrophoneUsage() const {
  auto a = audioController();
  return a && a->isAllowMicrophoneUsage();
}

bool GA_GenericAudioController::IsOtherAudioIsPlaying() const {
  auto a = audioController();
  return a && a->IsOtherAudioIsPlaying();
}

double GA_GenericAudioController::getSignalPlayingTime() const {
  auto b = objCommandFormatBuilder();
  return b ? b->signalPlayingTime() : 0;
}

// Example: started with state 1, signal start 3 calls the delegate with 3, and a second 3 calls
// nothing; state 2 calls the delegate every time.
void GA_GenericAudioController::TriggerCallback_AudioStateChange(int32_t state) {
  if (state == 1) {
    audioState_ = started_ ? 1 : 0;
    return;
  }
  const int32_t old = audioState_.exchange(state);
  if (old == state && state != 2) return;
  if (auto d = delegate()) d->onAudioStateChange(state);
}

// Codes 0 to 11 clear the temporary reply state before the call, 12 to 14 after.
void GA_GenericAudioController::raise(int32_t event) {
  // Example: raise(13) lets the delegate read the reply state before it is cleared, while raise(8)
  // clears it first.
  const bool afterCall = event >= 12 && event <= 14;
  if (!afterCall) clearChildControllerTempData();
  if (auto d = delegate()) d->onEvent(event);
  if (afterCall) clearChildControllerTempData();
}

// ---- validation and hand-off ----

void GA_GenericAudioController::validateSignalResult(int32_t length, const Bytes& bytes, bool isBTv2Data) {
  {
    platform::MutexLock lock(mutex_);
    receivedAudioData_ = bytes;
  }
  auto v = objValidateSignalResult();
  auto b = objCommandFormatBuilder();
  if (!v || !b) return;
  v->validateForClientCode(clientCode_, b->subProtocolVersion(), length, bytes, isBTv2Data);
}

void GA_GenericAudioController::validateSignalResultDidFinish(GA_ValidateSignalResult& v) {
  const int32_t state = v.getCmdOrAckValidationState();
  // A history entry is added for every finished validation, whatever its state.
  if (historyEnabled_) addHistory(Dictionary{{"cCmdID", static_cast<int>(v.cCmdID())}, {"isReceived", true}});
  auto d = delegate();
  switch (state) {
    case GA_ValidateSignalResult::Valid: {
      const uint8_t id = v.cCmdID();
      const Bytes data = v.commandDataResult();
      const Dictionary dict = v.commandDataResultDict();
      if (d) {
        // For a valid reply, all four overloads are called in turn with the same reply.
        d->onDataReceived(id, data);
        d->onDataReceived(id, data, v.cResendByte());
        d->onDataReceived(id, data, dict);
        d->onDataReceived(dict);
      }
      // The state is reset after the dispatch, so the next reply starts from 0.
      v.SetCmdOrAckValidationState(0);
      break;
    }
    case GA_ValidateSignalResult::CheckValueWrong:
    case GA_ValidateSignalResult::LengthWrong:
    case GA_ValidateSignalResult::FormatWrong:
      // The validator maps each error state to the event code passed on.
      raise(GA_ValidateSignalResult::eventCodeForValidationState(state));
      v.SetCmdOrAckValidationState(0);
      break;
    case GA_ValidateSignalResult::ChannelResult: {
      // For a channel result the state is reset before the callback, unlike the valid case.
      v.SetCmdOrAckValidationState(0);
      const Dictionary dict = v.commandDataResultDict();
      if (d) d->onDataReceived(dict);
      break;
    }
    default:
      // Any other state discards the partial reply without telling the delegate.
      clearChildControllerTempData();
      v.SetCmdOrAckValidationState(0);
      break;
  }
}

void GA_GenericAudioController::KvoResultHandler_AudioController(int32_t event) {
  // Audio events map to error codes: 102 only stops, 103 reports 5 then stops, 202 reports 9 and
  // sets the session up again, 300/401 mean plugged, 301/402 mean unplugged. Any code not listed
  // is ignored.
  switch (event) {
    case 5:
    case 6:
      return TriggerCallback_AudioError(1);
    case 7:
      return TriggerCallback_AudioError(2);
    case 8:
      return TriggerCallback_AudioError(3);
    case 10:
      return TriggerCallback_AudioError(10);
    case 102:
      return stopPlayerAndRecorderAndReset();
    case 103:
      TriggerCallback_AudioError(5);
      return stopPlayerAndRecorderAndReset();
    case 202:
      TriggerCallback_AudioError(9);
      if (auto a = audioController()) a->setupAudioSession();
      return;
    case 300:
    case 401:
      return TriggerCallback_DeviceDetection(0);
    case 301:
    case 402:
      // The output tone is silenced before the unplug is reported.
      if (auto g = generator()) g->GenerateTone_PlayZero();
      return TriggerCallback_DeviceDetection(1);
    case 501:
      return TriggerCallback_AudioError(11);
    default:
      return;
  }
}

void GA_GenericAudioController::TriggerCallback_DeviceDetection(int32_t kind) {
  // Every detection kind first cancels the delayed calls that are pending.
  cancelAllCallbackSelector();
  auto d = delegate();
  switch (kind) {
    case 0:
      // Plug and unplug reach the delegate only when setDetectDeviceChange(true) was called.
      if (detectDeviceChange_ && d) d->onDevicePlugged();
      break;
    case 1:
      clearChildControllerTempData();
      if (detectDeviceChange_ && d) d->onDeviceUnplugged();
      break;
    case 2:
      raise(0);
      break;
    default:
      break;
  }
}

void GA_GenericAudioController::TriggerCallback_AudioError(int32_t code) { raise(code); }

// The decoder posts on the audio thread; client code 4 replies move to the
// validation thread, all others to the main thread.
void GA_GenericAudioController::decoderStateChangeHandler_SignalStart() {
  // The body captures a weak pointer, so a queued body does not keep the controller alive.
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  auto body = [weak] {
    if (auto self = weak.lock()) self->TriggerCallback_AudioStateChange(3);
  };
  if (clientCode_ == 4)
    onValidationThread(body);
  else
    platform::runOnMain(body);
}

void GA_GenericAudioController::decoderStateChangeHandler_SignalEnd() {
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  auto body = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->TriggerCallback_AudioStateChange(4);
    auto p = self->player();
    if (!p) return;
    // Collected first, so that the frequency names the decoder of this reply.
    const Bytes result = p->getSignalResult();
    self->receivedFrequency_ = p->getSignalFrequency();
    // The whole result's size is passed as the length, and the reply is marked as not BTv2 data.
    self->validateSignalResult(static_cast<int32_t>(result.size()), result, false);
  };
  if (clientCode_ == 4)
    onValidationThread(body);
  else
    platform::runOnMain(body);
}

void GA_GenericAudioController::cancelAllCallbackSelector() {
  std::vector<std::weak_ptr<platform::RunLoop>> loops;
  {
    platform::MutexLock lock(mutex_);
    // The list is copied under the lock, and the cancelling happens outside it.
    loops = scheduledLoops_;
  }
  // Cancels everything this controller queued on the validation loop, including the scheduler's
  // kOperation calls.
  if (auto loop = validationLoop()) loop->cancelPerforms(this);
  for (auto& weak : loops)
    if (auto loop = weak.lock()) loop->cancelPerforms(this);
}

Bytes GA_GenericAudioController::getChannelData_C11(const Dictionary& input) {
  auto b = objCommandFormatBuilder();
  return b ? b->getChannelData_C11(input) : Bytes{};
}

// ---- validation thread ----

std::shared_ptr<platform::Thread> GA_GenericAudioController::validationThread() const {
  platform::MutexLock lock(mutex_);
  return thread_;
}

std::shared_ptr<platform::RunLoop> GA_GenericAudioController::validationLoop() const {
  platform::MutexLock lock(mutex_);
  return thread_ ? thread_->runLoop() : nullptr;
}

void GA_GenericAudioController::onValidationThread(std::function<void()> fn) {
  // The call is dropped when no validation thread exists.
  if (auto loop = validationLoop()) loop->perform(std::move(fn));
}

// Runs fn on the validation thread and waits for it (inline when already there).
void GA_GenericAudioController::onValidationThreadAndWait(const std::function<void()>& fn) {
  std::shared_ptr<platform::Thread> thread;
  {
    platform::MutexLock lock(mutex_);
    thread = thread_;
  }
  // Waiting from the validation thread on its own loop would deadlock, so the call runs inline
  // there, and also when there is no thread.
  if (!thread || thread->isCurrent()) {
    fn();
    return;
  }
  // If performAndWait returns false, fn runs on the caller's thread, so the work is still done.
  if (!thread->runLoop()->performAndWait(fn)) fn();
}

void GA_GenericAudioController::performAfterOn(const std::shared_ptr<platform::RunLoop>& loop, std::string op,
                                               std::function<void()> fn, double seconds) {
  if (!loop) return;
  {
    platform::MutexLock lock(mutex_);
    bool known = false;
    // Each loop is recorded once, and only weakly, so cancelAllCallbackSelector can reach it later
    // without keeping it alive.
    for (auto& weak : scheduledLoops_)
      if (weak.lock() == loop) known = true;
    if (!known) scheduledLoops_.push_back(loop);
  }
  // Targeting this lets cancelPerforms(this) remove the call, and op lets the scheduler cancel
  // just its own operation.
  loop->performAfter(this, std::move(op), std::move(fn), platform::fromSeconds(seconds));
}
