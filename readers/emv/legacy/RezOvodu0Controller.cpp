// RezOvodu0Controller: instance, registration, audio and plug events, the
// background stop, the command road (gate, send delays, resends, time-outs)
// and the acknowledgement.
#include "readers/emv/legacy/RezOvodu0Controller.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "platform/device/device.h"
#include "platform/foundation/thread_checker.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/legacy/LegacyDriverInstance.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"

using platform::Bytes;
using platform::Dictionary;
using enum LegacyCmd;

// Tokens of the two notification observers that initAllObject adds, kept so stopThreads and
// releaseAudioResource can remove exactly those; 0 until they are added.
struct RezOvodu0Controller::Impl {
  platform::NotificationCenter::Token resignToken = 0;
  platform::NotificationCenter::Token foregroundToken = 0;
};

namespace {

using RezOvodu0Instance = LegacyDriverInstance<RezOvodu0Controller, RezOvodu0Transport, RezOvodu0GenericAudioTransport>;

// Registered before it is made, ahead of the command data its constructor makes.
RezOvodu0Instance& rezOvodu0Instance() {
  // Never deleted, so it outlives static destruction. The lifecycle's reset hook and exit hook
  // both reach the driver through this same accessor.
  static auto* const in =
      new RezOvodu0Instance("RezOvodu0Controller", [] { RezOvodu0Controller::resetForTesting(); },
                            [] { RezOvodu0Controller::stopForExit(); }, RezOvodu0Instance::Registration::beforeMaking);
  return *in;
}

// Who ends the core's side of a session when the driver stops: the core
// itself unless a test installed another.
struct SessionEnd {
  // Guards end: resetRezOvodu0Controller copies it under the lock and calls it after the lock is
  // let go.
  platform::Mutex mutex;
  // Empty means resetRezOvodu0Controller falls back to VevErarizController's own reset.
  std::function<void()> end GUARDED_BY(mutex);
};
SessionEnd& sessionEnd() {
  // One SessionEnd per process; installSessionEnd replaces its function, and resetForTesting
  // empties it.
  static SessionEnd in;
  return in;
}

// Names of the delayed calls (keyed by the driver on the loop that schedules them).
constexpr const char* kCheck = "Timer_CheckAndNotifyTimeout";
// Pending first send of a command after its frequency delay; Timer_StopTimer cancels it together
// with kCheck, kResend and kAgain, so stopping the timer also drops a send still waiting for its
// delay.
constexpr const char* kSend = "GenerateCommandUsingTempDataWithDelay";
// Pending resend after its delay, cancelled with the timer the same way.
constexpr const char* kResend = "GenerateCommandUsingTempDataWithDelay_isResend";
constexpr const char* kAgain = "sendOnlineProcessResultAgain";
// The delayed build of an acknowledgement, used only when the reply rate calls for a delay.
constexpr const char* kAck = "GenerateAckWithDelay";
// Clears isGeneratingAck once an acknowledgement has had its playing time.
constexpr const char* kAckDone = "completeGeneratingAck";
// Scheduled and cancelled on the main run loop, while the other names are cancelled on whatever
// loop the caller runs on.
constexpr const char* kStop = "stopAudioAfterPressedHome";

// Commands whose result comes in a later reply after the reader's acknowledgement.
constexpr LegacyCmd kResultFollowsAck[] = {
    kCmdSet_CheckCardStatus_0x7A,     kCmdSet_GetDeviceInfo_0x08,         kCmdSet_PowerOnNfc_0x36,
    kCmdSet_NfcDataExchange_0x3A,     kCmdSet_PowerOffNfc_0x38,           kCmdSet_ReadFelicaCardData_0x3C,
    kCmdSet_UpdateTerminalSetting_0x46, kCmdSet_ReadTerminalSetting_0x48, kCmdSet_ExchangeApdu_0x76,
};

// Replies that the reader may send in several pieces.
constexpr LegacyCmd kPiecedReplies[] = {
    kCmdSet_RequestAdvice_0x1B,
    kCmdSet_ReversalData_0x19,
    kCmdSet_BatchDataCapture_0x15,
    kCmdSet_TransactionLog_0x17,
    kCmdSet_onRequestOnlineProcess_0x0F,
    kCmdSet_onRequestAuthorisation_0x95,
    kCmdSet_onRequestFinancialTransaction_0x97,
    kCmdSet_onReturnFinancialConfirmationMessage_0x93,
    kCmdSet_onReturnFailureMessage_0x4D,
    kCmdSet_SelectApplicationList_0x07,
    kCmdSet_getEmvCardData_0x2D,
    kCmdSet_APDU_Receive_0x79,
};

// Resends and wait per try of a command; t is its signal's playing time.
struct Limits {
  // Resends allowed after the first send before handleTimeout runs.
  int32_t resends;
  // Seconds per try, counted from when the frame has been handed to the link.
  float wait;
};
// probing, a product-info query, cuts the three probe commands to 2 resends, so an absent reader
// is reported sooner. Example with t = 1.2: CheckCardStatus gives {6, 1.7}, or {2, 1.7} while
// probing. An unlisted command gives {6, 2.1}.
Limits limitsFor(const std::string& name, double t, bool probing) {
  if (name == kCmdSet_CheckCardStatus_0x7A || name == kCmdSet_GetDeviceInfo_0x08 ||
      name == kCmdSet_StartEMV_0x86)
    return {probing ? 2 : 6, static_cast<float>(t + 0.5)};
  if (name == kCmdSet_StartEmvWithOtherData_0x87) return {6, static_cast<float>(t + 0.4)};
  // A fixed wait, not tied to the signal's playing time.
  if (name == kCmdSet_getEmvCardData_0x2C) return {6, 0.8f};
  if (name == kCmdSet_getKsn_0x2A) return {2, static_cast<float>(t + 0.4)};
  if (name == kCmdSet_encryptData_0x42) return {6, static_cast<float>(t + 1.6)};
  // Also fixed: 2 resends of 2 s each, whatever the playing time.
  if (name == kCmdSet_NfcDataExchange_Fast_0x3E) return {2, 2.0f};
  return {6, static_cast<float>(t + 0.9)};
}

bool appInBackground() { return platform::device::applicationInBackground(); }

}  // namespace

// ---- instance and registration ----

std::shared_ptr<RezOvodu0Controller> RezOvodu0Controller::sharedController() {
  // made reports whether this call created the driver, so the creation steps below run once for
  // each driver made, even when several threads reach here first.
  bool made = false;
  auto driver = rezOvodu0Instance().driver(
      [] { return std::shared_ptr<RezOvodu0Controller>(new RezOvodu0Controller()); }, &made);
  if (made) {
    // Creation, once the driver can hand out references to itself.
    driver->initAllObject();
    // A new driver counts as AudioStopped until startAudio succeeds.
    driver->updateControllerState(kAudioStopped);
  }
  return driver;
}

void RezOvodu0Controller::resetForTesting() {
  // Takes the driver out first, so no later caller gets the old one. Then drops the installed
  // session end, stops the old driver's threads and resets the shared command data.
  std::shared_ptr<RezOvodu0Controller> old = rezOvodu0Instance().take();
  installSessionEnd(nullptr);
  // old is null when no driver was ever made.
  if (old) old->stopThreads();
  RezOvodu0_CmdTempData::resetForTesting();
}

void RezOvodu0Controller::stopForExit() {
  if (auto driver = rezOvodu0Instance().current()) driver->stopThreads();
}

void RezOvodu0Controller::installTransport(std::shared_ptr<RezOvodu0Transport> transport) {
  rezOvodu0Instance().installTransport(std::move(transport));
}

void RezOvodu0Controller::installSessionEnd(std::function<void()> endSession) {
  auto& in = sessionEnd();
  platform::MutexLock lock(in.mutex);
  in.end = std::move(endSession);
}

std::shared_ptr<RezOvodu0Transport> RezOvodu0Controller::transport() const {
  return rezOvodu0Instance().transport();
}

// temp_ keeps the shared command data alive; scratch_ points into it, and the rest of the class
// reads and writes through scratch_ under mutex_.
RezOvodu0Controller::RezOvodu0Controller()
    : temp_(RezOvodu0_CmdTempData::sharedInstance()), scratch_(temp_.get()), impl_(std::make_unique<Impl>()) {
  // Both threads start with run loops here, so sends, decodes and timers have a loop to schedule
  // on before the first command.
  isKeepThreadAlive_ = true;
  timerThread_ = platform::Thread::startWithRunLoop("RezOvodu0.timer");
  sendAndDecodeThread_ = platform::Thread::startWithRunLoop("RezOvodu0.sendAndDecode");
}

// The single instance lives for the process; only a test reset ends it, and
// that must not stop the audio of the transport that other objects still use.
RezOvodu0Controller::~RezOvodu0Controller() { stopThreads(); }

// Reached from the destructor, the test reset and the exit hook, so it may run more than once: the
// observers are removed only while observing_ is set, and null threads are skipped.
void RezOvodu0Controller::stopThreads() {
  {
    platform::MutexLock lock(mutex_);
    if (observing_) {
      auto& center = platform::NotificationCenter::defaultCenter();
      center.removeObserver(impl_->resignToken);
      center.removeObserver(impl_->foregroundToken);
      observing_ = false;
    }
  }
  isKeepThreadAlive_ = false;
  for (auto* t : {&timerThread_, &sendAndDecodeThread_}) {
    if (!*t) continue;
    (*t)->stopRunLoop();
    // A thread cannot join itself; when stopThreads runs on one of the two threads, that thread
    // only has its loop stopped.
    if (!(*t)->isCurrent()) (*t)->join();
  }
}

// The observers capture a weak pointer, so a notification that comes after the driver is gone does
// nothing and does not keep it alive. Setting isReleasedAudioResource_ back to false lets a driver
// work again after releaseAudioResource.
void RezOvodu0Controller::initAllObject() {
  auto weak = weak_from_this();
  {
    platform::MutexLock lock(mutex_);
    detectDeviceChange_ = true;
    isReleasedAudioResource_ = false;
    if (!observing_) {
      auto& center = platform::NotificationCenter::defaultCenter();
      impl_->resignToken = center.addObserver(platform::device::kWillResignActiveNotification, nullptr,
                                              [weak](const platform::Notification&) {
                                                if (auto d = weak.lock()) d->WillResignActiveNotification();
                                              });
      impl_->foregroundToken = center.addObserver(platform::device::kWillEnterForegroundNotification, nullptr,
                                                  [weak](const platform::Notification&) {
                                                    if (auto d = weak.lock()) d->WillEnterForegroundNotification();
                                                  });
      observing_ = true;
    }
  }
  // Has an effect only when a delegate is attached.
  updateAudioSetting();
}

void RezOvodu0Controller::setDelegate(std::weak_ptr<RezOvodu0ControllerDelegate> delegate) {
  // Read before the move. An expired or empty delegate detaches the transport's delegate and skips
  // all audio setup.
  const bool attached = !delegate.expired();
  {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
  }
  auto t = transport();
  if (!attached) {
    t->setDelegate({});
    return;
  }
  // A released audio resource is set up again before the transport's settings are pushed.
  if (t->isReleasedAudioResource()) initAllObject();
  updateAudioSetting();
}

std::shared_ptr<RezOvodu0ControllerDelegate> RezOvodu0Controller::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

// Pushes the delegate, device-change detection, client code and command set to the transport; the
// gate also queues it on the send thread before each command.
void RezOvodu0Controller::updateAudioSetting() {
  if (!delegate()) return;
  auto t = transport();
  t->setDelegate(weak_from_this());
  t->setDetectDeviceChange(true);
  t->setClientCode(kClientCode);
  t->setCmdSetDictForValidation(GetCmdSetDict());
}

// The same pushes as updateAudioSetting, minus the device-change flag.
void RezOvodu0Controller::updateControllerDelegateSetting() {
  if (!delegate()) return;
  auto t = transport();
  t->setDelegate(weak_from_this());
  t->setClientCode(kClientCode);
  t->setCmdSetDictForValidation(GetCmdSetDict());
}

bool RezOvodu0Controller::detectDeviceChange() const {
  platform::MutexLock lock(mutex_);
  return detectDeviceChange_;
}

void RezOvodu0Controller::setDetectDeviceChange(bool detect) {
  platform::MutexLock lock(mutex_);
  detectDeviceChange_ = detect;
}

bool RezOvodu0Controller::isUsingGetEmvCardNumber() const {
  platform::MutexLock lock(mutex_);
  return isUsingGetEmvCardNumber_;
}

void RezOvodu0Controller::updateControllerState(int32_t state) {
  platform::MutexLock lock(mutex_);
  // The comparison only skips a write that would change nothing.
  if (state_ != state) state_ = state;
}

int32_t RezOvodu0Controller::getRezOvodu0ControllerState() const {
  platform::MutexLock lock(mutex_);
  return state_;
}

std::string RezOvodu0Controller::getControllerStateString(int32_t state) {
  switch (state) {
    case kAudioStopped: return "AudioStopped";
    case kIdle: return "Idle";
    case kWaitingForResponse: return "WaitingForResponse";
    // Any code other than the three known states gets this text.
    default: return "Uncatched State";
  }
}

// ---- audio ----

bool RezOvodu0Controller::startAudio() {
  // released is read under the lock, and initAllObject runs after the lock is let go, since it
  // locks mutex_ itself.
  bool released;
  {
    platform::MutexLock lock(mutex_);
    released = isReleasedAudioResource_;
  }
  if (released) initAllObject();
  // A failed start leaves the driver AudioStopped and returns false; no error is delivered from
  // here.
  if (!transport()->startGA_GenericAudioController()) {
    updateControllerState(kAudioStopped);
    return false;
  }
  platform::MutexLock lock(mutex_);
  // A command that is already waiting keeps WaitingForResponse; every other state becomes Idle.
  if (state_ != kWaitingForResponse) state_ = kIdle;
  return true;
}

void RezOvodu0Controller::stopAudio() {
  updateControllerState(kAudioStopped);
  transport()->stopGA_GenericAudioController();
}

bool RezOvodu0Controller::startGA_GenericAudioController() { return transport()->startGA_GenericAudioController(); }
void RezOvodu0Controller::stopGA_GenericAudioController() { transport()->stopGA_GenericAudioController(); }
bool RezOvodu0Controller::isDevicePresent() { return transport()->isDevicePresent(); }
bool RezOvodu0Controller::isAllowMicrophoneUsage() { return transport()->isAllowMicrophoneUsage(); }

void RezOvodu0Controller::releaseAudioResource() {
  {
    platform::MutexLock lock(mutex_);
    // A second release returns here, so the observers are removed and the audio stopped once per
    // release until initAllObject clears the flag.
    if (isReleasedAudioResource_) return;
    isReleasedAudioResource_ = true;
    if (observing_) {
      auto& center = platform::NotificationCenter::defaultCenter();
      center.removeObserver(impl_->resignToken);
      center.removeObserver(impl_->foregroundToken);
      observing_ = false;
    }
  }
  cancelAllCallbackSelector();
  transport()->stopGA_GenericAudioController();
  updateControllerState(kAudioStopped);
}

void RezOvodu0Controller::releaseRezOvodu0Controller() {
  stopAudio();
  releaseAudioResource();
}

// Cancels every delayed call this driver scheduled on the calling thread's run loop; those on
// other loops stay.
void RezOvodu0Controller::cancelAllCallbackSelector() { platform::RunLoop::current()->cancelPerforms(this); }

// Cancels the calling loop's delayed calls and stops the timers on this thread and the timer
// thread. It then wipes the command's scratch data and the transport's history, and sets Idle even
// from AudioStopped.
void RezOvodu0Controller::ResetTimerAndResetTempData() {
  cancelAllCallbackSelector();
  stopTimerInAllThread();
  {
    platform::MutexLock lock(mutex_);
    scratch_->clearCmdTempData();
  }
  transport()->clearCommandHistory();
  updateControllerState(kIdle);
}

// Unlike ResetTimerAndResetTempData, it leaves the calling loop's other delayed calls in place and
// keeps an AudioStopped state.
void RezOvodu0Controller::ResetTimerAndResetTempData_WithoutCancelPerformSelector() {
  stopTimerInAllThread();
  {
    platform::MutexLock lock(mutex_);
    scratch_->clearCmdTempData();
  }
  transport()->clearCommandHistory();
  platform::MutexLock lock(mutex_);
  if (state_ != kAudioStopped) state_ = kIdle;
}

void RezOvodu0Controller::resetRezOvodu0Controller() {
  // Delayed delegate notifications that a full reset cancels by name on the calling loop before
  // the general reset.
  static constexpr const char* kDelayed[] = {
      "performSelector_onDeviceHere",
      "performSelector_onReturnKsn",
      "performSelector_onReturnDeviceInfo",
      "performSelector_onRequestSetAmount",
      "performSelector_onRequestTerminalTime",
      "performSelector_onRequestSelectApplication",
      "performSelector_onRequestPinEntry",
      "performSelector_onRequestCheckServerConnectivity",
      "performSelector_onRequestOnlineProcess",
      "performSelector_onRequestFinalConfirm",
      "performSelector_onReturnCheckCardResult",
      "performSelector_onReturnTransactionResult",
      "performSelector_onReturnEncryptDataResult",
  };
  auto loop = platform::RunLoop::current();
  for (const char* name : kDelayed) loop->cancelPerforms(this, name);
  ResetTimerAndResetTempData();
  {
    platform::MutexLock lock(mutex_);
    // The preset amount survives the ordinary reset and is cleared only by this full reset,
    // handleTimeout on CancelCheckCard and the plug events.
    scratch_->clearPresetAmountData();
  }
  std::function<void()> endSession;
  {
    auto& in = sessionEnd();
    platform::MutexLock lock(in.mutex);
    endSession = in.end;
  }
  // Called after the lock is let go. With none installed, the core's VevErarizController reset
  // ends the session.
  if (endSession)
    endSession();
  else
    VevErarizController::sharedController()->resetVevErarizController(true);
}

// ---- transport events ----

void RezOvodu0Controller::onDataReceived(uint8_t cmdID, const Bytes& data, uint8_t cResendByte) {
  {
    platform::MutexLock lock(mutex_);
    // Replies are dropped while no delegate is attached. The id and resend byte go to the shared
    // scratch before decoding is queued, and the decoder reads them from there.
    if (delegate_.expired()) return;
    scratch_->currReceivedCmdID = cmdID;
    scratch_->currReceivedResendByte = cResendByte;
  }
  auto self = shared_from_this();
  // Decoding runs on the send-and-decode thread, behind whatever is queued there already; self
  // keeps the driver alive until it runs.
  platform::performOn(sendAndDecodeThread_, [self, data] { self->RezOvodu0DecodeCommandData(data); }, false);
}

void RezOvodu0Controller::onAudioStateChange(int32_t state) {
  // State 2 is the transport's report that a frame has gone to the link; it starts the reply timer
  // for that frame.
  if (state == 2) handleWaitingForResultCmd();
}

void RezOvodu0Controller::onDevicePlugged() {
  {
    platform::MutexLock lock(mutex_);
    // Only cached info of a RezOvodu product is cleared; another product's info survives the plug
    // event.
    if (scratch_->unifiedDeviceInfoDict.get("productName").asString() == "RezOvodu") scratch_->clearunifiedDeviceInfoDict();
  }
  ResetTimerAndResetTempData();
  {
    platform::MutexLock lock(mutex_);
    scratch_->clearPresetAmountData();
  }
  transport()->clearCommandHistory();
  // The delegate hears of the plug only while device-change detection is on; the resets above
  // happen either way.
  if (detectDeviceChange()) deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0DevicePlugged(); });
}

void RezOvodu0Controller::onDeviceUnplugged() {
  {
    platform::MutexLock lock(mutex_);
    if (scratch_->unifiedDeviceInfoDict.get("productName").asString() == "RezOvodu") scratch_->clearunifiedDeviceInfoDict();
  }
  ResetTimerAndResetTempData();
  {
    platform::MutexLock lock(mutex_);
    scratch_->clearPresetAmountData();
  }
  transport()->clearCommandHistory();
  if (detectDeviceChange()) deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0DeviceUnplugged(); });
}

// Every handled code resets timers and scratch data; codes 2 and 3 first check the background and
// do nothing there. Codes 1, 2, 10 and 11 also stop the audio, and codes without a case, such as 4
// or 9, do nothing at all.
void RezOvodu0Controller::onEvent(int32_t event) {
  switch (event) {
    case 0:
      ResetTimerAndResetTempData();
      deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0NoDeviceDetected(); });
      break;
    case 1:
      ResetTimerAndResetTempData();
      stopAudio();
      deliverError(60, "GlobalEmvEnum_ErrorType_AudioFailToStart: Initialization fail");
      break;
    case 2:
      if (appInBackground()) break;
      ResetTimerAndResetTempData();
      stopAudio();
      deliverError(60, "GlobalEmvEnum_ErrorType_AudioFailToStart: Err_FTS_1");
      break;
    case 3:
      if (appInBackground()) break;
      ResetTimerAndResetTempData();
      deliverError(57, "ERROR: Failed to stop audio session.");
      break;
    case 5:
      ResetTimerAndResetTempData();
      deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0Interrupted(); });
      break;
    case 6:
      ResetTimerAndResetTempData();
      deliverError(69, "GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_2");
      break;
    case 7:
      ResetTimerAndResetTempData();
      deliverError(69, "GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_3");
      break;
    case 8:
      ResetTimerAndResetTempData();
      break;
    case 10:
      ResetTimerAndResetTempData();
      stopAudio();
      deliverError(57, "GlobalEmvEnum_ErrorType_Unknown: Err_UKN_4");
      break;
    case 11:
      ResetTimerAndResetTempData();
      stopAudio();
      deliverError(71, "GlobalEmvEnum_ErrorType_AudioFailToStart_OtherAudioIsPlaying");
      break;
    default:
      break;
  }
}

// ---- background stop ----

void RezOvodu0Controller::WillResignActiveNotification() {
  if (!delegate()) return;
  // An empty history means nothing is in flight, so the audio stops after 0.1 s; otherwise the
  // reader gets 10 s to finish.
  const bool empty = transport()->commandHistory().empty();
  performSelector_stopAudioAfterPressedHome(empty ? 0.1 : 10.0);
}

void RezOvodu0Controller::WillEnterForegroundNotification() {
  // Cancels the pending stop on the main loop, where performSelector_stopAudioAfterPressedHome
  // scheduled it.
  platform::RunLoop::main()->cancelPerforms(this, kStop);
}

// Runs on the main queue so that cancel and schedule both happen on the main loop; each call
// replaces any pending stop, and a negative delay only cancels.
void RezOvodu0Controller::performSelector_stopAudioAfterPressedHome(double delaySeconds) {
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, delaySeconds] {
    auto main = platform::RunLoop::main();
    main->cancelPerforms(self.get(), kStop);
    if (delaySeconds >= 0)
      main->performAfter(self.get(), kStop, [self] { self->stopAudioAfterPressedHome(); },
                         platform::fromSeconds(delaySeconds));
  });
}

void RezOvodu0Controller::stopAudioAfterPressedHome() {
  // Does nothing if the app is back in front or the delegate is gone.
  if (!appInBackground() || !delegate()) return;
  // Copied before the reset, which clears the history, so the check below still sees what was
  // sent.
  const platform::Array history = transport()->commandHistory();
  resetRezOvodu0Controller();
  stopAudio();
  transport()->clearCommandHistory();
  // An error is due only if some entry's id is one of the long-running commands; missing ids (-1)
  // and ids outside a byte are passed over.
  const bool timedOut = std::any_of(history.begin(), history.end(), [](const platform::Value& entry) {
    const int64_t id = entry["cCmdID"].asInt(-1);
    return id >= 0 && id <= 0xFF && isTriggerBackgroundTimeoutError(static_cast<uint8_t>(id));
  });
  if (timedOut) deliverError(68, "GlobalEmvEnum_ErrorType_AudioBackgroundTimeout");
}

void RezOvodu0Controller::stopAudioAfterPressedHome_WithoutBackgroundError() {
  // Must run on the main thread; unlike stopAudioAfterPressedHome, it neither reads the history
  // nor reports an error.
  platform::assertOnMain();
  if (!appInBackground()) return;
  resetRezOvodu0Controller();
  stopAudio();
}

// Both ids of the card-data, NFC-exchange, APDU send and receive, and StartEMV pairs.
bool RezOvodu0Controller::isTriggerBackgroundTimeoutError(uint8_t cmdID) {
  switch (cmdID) {
    case 0x2C: case 0x2D: case 0x3A: case 0x3B: case 0x78: case 0x79: case 0x86: case 0x87: return true;
    default: return false;
  }
}

// ---- event delivery ----

void RezOvodu0Controller::deliver(Event event) {
  // The event goes to the main queue and looks the delegate up when it runs, so a delegate gone in
  // between gets nothing.
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, event = std::move(event)] {
    if (auto d = self->delegate()) event(*d);
  });
}

void RezOvodu0Controller::deliverError(int32_t type, std::string message) {
  deliver([type, message = std::move(message)](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0Error(type, message); });
}

void RezOvodu0Controller::inputError(int32_t type, std::string message, bool toIdle) {
  // toIdle moves the state to Idle before the error is queued.
  if (toIdle) updateControllerState(kIdle);
  deliverError(type, std::move(message));
}

// ---- the gate and sending ----

bool RezOvodu0Controller::isPassedCheckingBeforeSendCommand(const std::string& cmdName) {
  auto t = transport();
  // The checks run in order: released audio, microphone permission, then an unknown name. Each
  // failure delivers one error and sends nothing.
  if (t->isReleasedAudioResource()) {
    deliverError(69, "GlobalEmvEnum_ErrorType_AudioNotYetStarted 1");
    return false;
  }
  if (!t->isAllowMicrophoneUsage()) {
    deliverError(70, "GlobalEmvEnum_ErrorType_AudioRecordingPermissionDenied");
    return false;
  }
  if (!getCmdIdByCmdName(cmdName)) {
    {
      platform::MutexLock lock(mutex_);
      scratch_->currCmdName.clear();
    }
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError: Err_URCID_1");
    return false;
  }
  // Stops any running timer, so the last command's resends cannot fire into the new one.
  stopTimerInAllThread();
  // The transport's settings are put back on the send thread, queued ahead of
  // the command the caller sends next, never on the caller's thread: the
  // acknowledgement of the last reply may be building there right now (at
  // once at the fast reply rate), and a client code set under it resets the
  // output frequency halfway through its waveform.
  auto self = shared_from_this();
  platform::performOn(sendAndDecodeThread_, [self] { self->updateAudioSetting(); }, false);
  return true;
}

// Stores name, id and payload in scratch, then queues the first send. An unknown name stores id 0,
// which GenerateCommandUsingTempDataWithDelay skips, so that command never goes out.
void RezOvodu0Controller::sendCommand(LegacyCmd cmd, Bytes data) {
  {
    platform::MutexLock lock(mutex_);
    scratch_->currCmdName = nameOf(cmd);
    scratch_->currCmdID = getCmdIdByCmdName(scratch_->currCmdName).value_or(0);
    scratch_->currCmdData = std::move(data);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void RezOvodu0Controller::GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) {
  {
    platform::MutexLock lock(mutex_);
    // A new command frame clears isJustSendAck, so handleWaitingForResultCmd arms a timer for this
    // frame.
    scratch_->isJustSendAck = false;
  }
  auto self = shared_from_this();
  platform::performOn(
      sendAndDecodeThread_,
      [self, isResend] {
        if (isResend)
          self->GenerateCommandUsingTempDataWithDelay_isResend_NewThread();
        else
          self->GenerateCommandUsingTempDataWithDelay_NewThread();
      },
      false);
}

// Delays in seconds before a frame goes out, keyed by purpose code; only 7350 Hz counts as fast,
// compared after truncation to a whole number. Example: code 1003 gives 0 at 7350 Hz and 0.18 at
// any other rate; a code without a case gives 0.
double RezOvodu0Controller::getDelayByReceivedFrequency(double hz, int32_t delayCode) {
  const bool fast = static_cast<int64_t>(hz) == 7350;
  switch (delayCode) {
    case 1000: return fast ? 0 : 0.03;
    case 1001: return 0.12;
    case 1002: return 0.12;
    case 1003: return fast ? 0 : 0.18;
    case 1004: return fast ? 0 : 0.25;
    case 1005: return 0.03;
    case 1006: return fast ? 0.15 : 0.18;
    case 1007: return fast ? 0.10 : 0.20;
    default: return 0;
  }
}

void RezOvodu0Controller::GenerateCommandUsingTempDataWithDelay_NewThread() {
  auto t = transport();
  const double received = t->receivedFrequency();
  std::string name;
  bool low;
  bool generatingAck;
  {
    platform::MutexLock lock(mutex_);
    name = scratch_->currCmdName;
    low = scratch_->isDeviceRequireLowOutputFreq;
    generatingAck = scratch_->isGeneratingAck;
  }
  // At a fast reply rate the output is 11025 Hz, unless a resend has set the low-frequency flag,
  // which means 3000. Any other reply rate uses 3000.
  int32_t hz = static_cast<int64_t>(received) == 7350 ? (low ? 3000 : 11025) : 3000;
  double delay = getDelayByReceivedFrequency(received, 1001);
  // Felica reads and the fast NFC exchange always use 11025 Hz.
  if (name == kCmdSet_ReadFelicaCardData_0x3C) hz = 11025;
  if (name == kCmdSet_NfcDataExchange_Fast_0x3E) {
    hz = 11025;
    // The fast NFC exchange takes the normal send delay while an acknowledgement is still playing.
    // Otherwise it uses code 1008, which has no case and so gives 0.
    delay = static_cast<float>(getDelayByReceivedFrequency(received, generatingAck ? 1001 : 1008));
  }
  t->setOutputFrequency(hz);
  auto self = shared_from_this();
  // Scheduled on the send thread's loop under kSend, so Timer_StopTimer on that loop can cancel it
  // before it fires.
  platform::RunLoop::current()->performAfter(this, kSend, [self] { self->GenerateCommandUsingTempDataWithDelay(); },
                                             platform::fromSeconds(delay));
}

void RezOvodu0Controller::GenerateCommandUsingTempDataWithDelay() {
  uint8_t id;
  Bytes data;
  {
    platform::MutexLock lock(mutex_);
    id = scratch_->currCmdID;
    data = scratch_->currCmdData;
  }
  // Id 0 means no command is stored (cleared scratch or an unknown name), and nothing is sent.
  if (id == 0) return;
  // Each real send re-arms the 10 s background stop.
  performSelector_stopAudioAfterPressedHome(10.0);
  transport()->GenerateCommand(id, false, data, 0);
}

void RezOvodu0Controller::GenerateCommandUsingTempDataWithDelay_isResend_NewThread() {
  const double delay = getDelayByReceivedFrequency(transport()->receivedFrequency(), 1002);
  auto self = shared_from_this();
  platform::RunLoop::current()->performAfter(
      this, kResend, [self] { self->GenerateCommandUsingTempDataWithDelay_isResend(); }, platform::fromSeconds(delay));
}

void RezOvodu0Controller::GenerateCommandUsingTempDataWithDelay_isResend() {
  uint8_t id;
  Bytes data;
  {
    platform::MutexLock lock(mutex_);
    id = scratch_->currCmdID;
    data = scratch_->currCmdData;
    // After the reader has needed a resend, the low-frequency flag stays set for later first sends
    // as well.
    if (id != 0) scratch_->isDeviceRequireLowOutputFreq = true;
  }
  if (id == 0) return;
  auto t = transport();
  // Resends always go out at 3000 Hz.
  t->setOutputFrequency(3000);
  t->GenerateCommand(id, true, data, 0);
}

// ---- resend timer ----

void RezOvodu0Controller::handleWaitingForResultCmd() {
  // Read before the lock is taken; the signal's playing time feeds the per-try wait.
  const double playing = transport()->getSignalPlayingTime();
  {
    platform::MutexLock lock(mutex_);
    if (scratch_->isJustSendAck) {  // the frame was an acknowledgement
      scratch_->isJustSendAck = false;
      return;
    }
    if (scratch_->resentCmdCount > 0) return;  // a resend: its timer runs already
    // Any other frame arms timerInfoDict with the limits for its name: armed, start ticks, resend
    // count and seconds to wait.
    const Limits limits = limitsFor(scratch_->currCmdName, playing, scratch_->isGettingProductInfo);
    scratch_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), limits.resends, limits.wait};
  }
  auto self = shared_from_this();
  // The timer starts on the timer thread, and the state moves to WaitingForResponse on this one.
  platform::performOn(timerThread_, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
  updateControllerState(kWaitingForResponse);
}

void RezOvodu0Controller::Timer_StartTimerWithMaxResendCount() {
  // Stops any earlier timer first, which also zeroes resentCmdCount, so each started timer counts
  // resends from 0.
  Timer_StopTimer();
  float wait;
  {
    platform::MutexLock lock(mutex_);
    wait = scratch_->timerInfoDict.maxSecondToWait;
  }
  auto self = shared_from_this();
  platform::RunLoop::current()->performAfter(this, kCheck, [self] { self->Timer_CheckAndNotifyTimeout(); },
                                             platform::fromSeconds(wait));
}

void RezOvodu0Controller::Timer_CheckAndNotifyTimeout() {
  if (!Timer_isTimeout()) return;
  stopTimerInAllThread();
  handleTimeout();
}

// True only once the last allowed try has timed out. With 6 resends, each expiry bumps the count
// and resends; when the count reaches 4 (6 − 2) the audio restarts before that resend. The expiry
// after the sixth resend finds 6 ≥ 6, disarms, restarts the audio and returns true. With 0
// resends, as while waiting for a card, the first expiry is final.
bool RezOvodu0Controller::Timer_isTimeout() {
  platform::Duration wait;
  bool restart = false;
  bool last = false;
  {
    platform::MutexLock lock(mutex_);
    const LegacyTimerInfo& info = scratch_->timerInfoDict;
    // A disarmed timer ends the checks without rescheduling.
    if (!info.armed) return false;
    wait = platform::fromSeconds(info.maxSecondToWait);
    const platform::Duration elapsed = platform::Clock::current().ticks() - info.startTime;
    // A check that fires when the wait is just over counts; one that fires
    // early (the clock's grain) looks again for the remainder instead of
    // leaving the command waiting for good.
    if (elapsed < wait) {
      auto self = shared_from_this();
      platform::RunLoop::current()->performAfter(this, kCheck, [self] { self->Timer_CheckAndNotifyTimeout(); },
                                                 wait - elapsed);
      return false;
    }
    if (scratch_->resentCmdCount >= info.maxResendCount) {
      scratch_->timerInfoDict = LegacyTimerInfo{};
      scratch_->resentCmdCount = 0;
      last = true;
    } else {
      ++scratch_->resentCmdCount;
      // Restarting the audio two tries before the end gives the last tries a fresh audio path;
      // with 2 resends the count never equals 0 after a bump, so no early restart happens.
      restart = scratch_->resentCmdCount == info.maxResendCount - 2;
    }
  }
  if (last) {
    restartAudioAfterTimeout();
    return true;
  }
  if (restart) restartAudioAfterTimeout();
  // The resend and the next check are scheduled after the lock is let go; the next check waits the
  // full per-try time again.
  GenerateCommandUsingTempDataWithIsResendStatus(true);
  auto self = shared_from_this();
  platform::RunLoop::current()->performAfter(this, kCheck, [self] { self->Timer_CheckAndNotifyTimeout(); }, wait);
  return false;
}

// Clears the resend count and cancels the check, send, resend and sendOnlineProcessResultAgain
// calls, on the calling thread's loop only.
void RezOvodu0Controller::Timer_StopTimer() {
  {
    platform::MutexLock lock(mutex_);
    scratch_->resentCmdCount = 0;
  }
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, kCheck);
  loop->cancelPerforms(this, kResend);
  loop->cancelPerforms(this, kSend);
  loop->cancelPerforms(this, kAgain);
}

void RezOvodu0Controller::stopTimerInAllThread() {
  Timer_StopTimer();
  // Also runs the stop on the timer thread, unless this already is the timer thread.
  if (timerThread_->isCurrent()) return;
  auto self = shared_from_this();
  platform::performOn(timerThread_, [self] { self->Timer_StopTimer(); }, true);
}

// Marks the player and recorder as not started, then starts the audio again on the timer thread,
// directly when already there.
void RezOvodu0Controller::restartAudioAfterTimeout() {
  transport()->forceResetIsStartedAudioPlayerAndRecorder();
  auto self = shared_from_this();
  auto restart = [self] { self->transport()->startGA_GenericAudioController(); };
  if (timerThread_->isCurrent())
    restart();
  else
    platform::performOn(timerThread_, restart, true);
}

// A probe timeout reports the device absent and clears the probe flag, without resetting scratch
// data. Otherwise scratch is reset; a cancel-check-card and a firmware-version probe get their own
// outcome, and every other command gets a DeviceNoRespond error.
void RezOvodu0Controller::handleTimeout() {
  std::string name;
  bool probing;
  {
    platform::MutexLock lock(mutex_);
    name = scratch_->currCmdName;
    probing = scratch_->isGettingProductInfo;
    if (probing) scratch_->isGettingProductInfo = false;
  }
  if (probing) {
    updateControllerState(kIdle);
    deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0DeviceHere(false); });
    return;
  }
  ResetTimerAndResetTempData();
  if (name == kCmdSet_CancelCheckCard_0x7E) {
    {
      platform::MutexLock lock(mutex_);
      scratch_->clearPresetAmountData();
    }
    deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnCancelCheckCardResult(false); });
    return;
  }
  if (name == kCmdSet_CheckFirmwareVersion_0x50) {
    // The probe's silence means the old format.
    setCommandFormat(0);
    sendCommandAfterCheckedDeviceCommandFormat();
    return;
  }
  deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond");
}

void RezOvodu0Controller::performSelector_onWaitingForCard() {
  {
    platform::MutexLock lock(mutex_);
    // Zero resends and the card timeout plus 10 s, the same wait as nextStepWait, so the first
    // expiry goes straight to handleTimeout.
    scratch_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0,
                                           static_cast<float>(scratch_->tempCheckCardTimeout + 10)};
  }
  auto self = shared_from_this();
  platform::performOn(timerThread_, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0WaitingForCard(); });
}

// ---- acknowledgement ----

void RezOvodu0Controller::GenerateAckWithDelay_NewThread(Bytes ack) {
  // The choice between building at once and building after a delay is made on the send thread,
  // with the reply rate read there.
  auto self = shared_from_this();
  platform::performOn(
      sendAndDecodeThread_,
      [self, ack = std::move(ack)] {
        // Code 1000 gives 0 at 7350 Hz and 0.03 s at other rates.
        const double delay = getDelayByReceivedFrequency(self->transport()->receivedFrequency(), 1000);
        // At the fast reply rate the acknowledgement is due at once: it is
        // built here, not from a timer of this loop. A timer fires only after
        // the tasks already queued behind this one, and among them may be the
        // settings update of the app's next command, which resets the output
        // frequency the acknowledgement must be played at.
        if (delay <= 0) {
          self->GenerateAckWithDelay(ack);
          return;
        }
        platform::RunLoop::current()->performAfter(self.get(), kAck, [self, ack] { self->GenerateAckWithDelay(ack); },
                                                   platform::fromSeconds(delay));
      },
      false);
}

void RezOvodu0Controller::GenerateAckWithDelay(const Bytes& data) {
  {
    platform::MutexLock lock(mutex_);
    // Set before sending, so the onAudioStateChange that follows this frame arms no timer.
    scratch_->isJustSendAck = true;
  }
  auto t = transport();
  // 0xF1 is the acknowledgement id in both command sets.
  t->GenerateCommand(0xF1, false, data);
  auto loop = platform::RunLoop::current();
  // Cancelling the previous completion first keeps isGeneratingAck up until the last of
  // back-to-back acknowledgements has had its 0.12 s (code 1001).
  loop->cancelPerforms(this, kAckDone);
  {
    platform::MutexLock lock(mutex_);
    scratch_->isGeneratingAck = true;
  }
  auto self = shared_from_this();
  loop->performAfter(this, kAckDone, [self] { self->completeGeneratingAck(); },
                     platform::fromSeconds(getDelayByReceivedFrequency(t->receivedFrequency(), 1001)));
}

void RezOvodu0Controller::completeGeneratingAck() {
  platform::MutexLock lock(mutex_);
  scratch_->isGeneratingAck = false;
}

// ---- reply classification ----

bool RezOvodu0Controller::isWaitingResultCmdAndReceivedAck() const {
  // True when an acknowledgement has come for a command whose result arrives in a later reply.
  platform::MutexLock lock(mutex_);
  return scratch_->isReceivedAck && isAmong(scratch_->currCmdName, kResultFollowsAck);
}

bool RezOvodu0Controller::isCmdSeparatedIntoPieces(const std::string& name) { return isAmong(name, kPiecedReplies); }

// Display messages and pieced replies never count. Otherwise the history needs at least four
// entries, and the pattern reply, ack, same reply at n − 4, n − 3, n − 2 counts as a duplicate;
// the last entry is not looked at. Example: [..., 0x7B, 0xF1, 0x7B, x] for CheckCardStatus_0x7B
// gives true.
bool RezOvodu0Controller::isReceivedDuplicatedCmd(const std::string& replyName) {
  if (replyName == kCmdSet_DisplayMessage_0x21 || isCmdSeparatedIntoPieces(replyName)) return false;
  const platform::Array history = transport()->commandHistory();
  const size_t n = history.size();
  if (n < 4) return false;
  const auto id = getCmdIdByCmdName(replyName);
  if (!id) return false;
  auto idAt = [&](size_t i) { return history[i]["cCmdID"].asInt(-1); };
  return idAt(n - 4) == *id && idAt(n - 3) == 0xF1 && idAt(n - 2) == *id;
}

// True once any 0x86 or 0x87 entry is directly followed by an acknowledgement (0xF1); the last
// entry has no successor to check.
bool RezOvodu0Controller::isAlreadyStartEMV() {
  const platform::Array history = transport()->commandHistory();
  for (size_t i = 0; i + 1 < history.size(); ++i) {
    const int64_t id = history[i]["cCmdID"].asInt(-1);
    if ((id == 0x86 || id == 0x87) && history[i + 1]["cCmdID"].asInt(-1) == 0xF1) return true;
  }
  return false;
}

// ---- small utilities ----

void RezOvodu0Controller::appendTagDataToCmdDataWithTagId(const uint8_t tagId[2], Bytes& cmdData,
                                                          const std::string& hexString) {
  // Appends two tag bytes, a two-byte big-endian length and the value decoded from hex. Example:
  // tag {0x9F, 0x02} with "000000001000" appends 9F 02 00 06 and then the six value bytes.
  const Bytes value = GA_TransportToolbox::hexStringToBytes(hexString);
  cmdData.push_back(tagId[0]);
  cmdData.push_back(tagId[1]);
  cmdData.push_back(static_cast<uint8_t>(value.size() >> 8));
  cmdData.push_back(static_cast<uint8_t>(value.size()));
  cmdData.insert(cmdData.end(), value.begin(), value.end());
}

// The low 32 bits, most significant byte first; 300 gives 00 00 01 2C.
Bytes RezOvodu0Controller::longIntToNSData(int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// An empty search string gives 0 instead of a loop that would never advance.
int32_t RezOvodu0Controller::countOccurencesOfString(const std::string& text, const std::string& searchString) {
  if (searchString.empty()) return 0;
  int32_t count = 0;
  // The search resumes after each match, so matches do not overlap: "aa" occurs twice in "aaaa",
  // and "aaa" once.
  for (size_t at = text.find(searchString); at != std::string::npos;
       at = text.find(searchString, at + searchString.size()))
    ++count;
  return count;
}
