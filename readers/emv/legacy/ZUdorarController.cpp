// The swiper driver's core: life cycle, registration with the transport,
// audio and plug events, the gate, the waits and their time-outs.

#include "readers/emv/legacy/ZUdorarController.h"

#include "platform/foundation/log.h"
#include "platform/foundation/operation_queue.h"
#include "platform/device/device.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/core/ZiriZavController.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using enum LegacyCmd;

namespace {

// Built once on first call as a function-local static; its reset hook is resetForTesting, so a
// reset of registered single instances drops this driver together with its installed transport.
platform::SingleInstance<ZUdorarController>& sharedSlot() {
  // Registered before it is made, ahead of what its set-up makes.
  static platform::SingleInstance<ZUdorarController> slot(
      "ZUdorarController", [] { ZUdorarController::resetForTesting(); }, nullptr,
      platform::SingleInstance<ZUdorarController>::Registration::beforeMaking);
  return slot;
}
// Guards only gTransport; the driver's own fields are not behind it.
platform::Mutex gMutex;
// Null means no transport was installed, and transport() then falls back to its built-in generic
// audio transport.
std::shared_ptr<ZUdorarTransport> gTransport GUARDED_BY(gMutex);

// Selector keys for run-loop performs, used to schedule and cancel by name the time-out check and
// the delayed stop.
constexpr const char* kCheckTimeout = "Timer_CheckAndNotifyTimeout";
constexpr const char* kStopZUdorar = "selector_stopZUdorar";

}  // namespace

// ---- life cycle ----

std::shared_ptr<ZUdorarController> ZUdorarController::sharedController() {
  // The first caller makes the driver; later callers get the same one until resetForTesting takes
  // it out of the slot.
  return sharedSlot().instance([] {
    auto made = std::shared_ptr<ZUdorarController>(new ZUdorarController());
    made->initAllObject();
    std::weak_ptr<ZUdorarController> weak = made;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers capture only a weak pointer, so the notification center does not keep the
    // driver alive; the tokens are kept so the destructor can remove both observers.
    made->resignToken_ = center.addObserver(platform::device::kWillResignActiveNotification, nullptr,
                                            [weak](const platform::Notification&) {
                                              if (auto c = weak.lock()) c->WillResignActiveNotification();
                                            });
    made->foregroundToken_ = center.addObserver(platform::device::kWillEnterForegroundNotification, nullptr,
                                                [weak](const platform::Notification&) {
                                                  if (auto c = weak.lock()) c->WillEnterForegroundNotification();
                                                });
    return made;
  });
}

void ZUdorarController::resetForTesting() {
  // Takes the driver and the installed transport out first; the transport moves into a local
  // released when this function returns, outside gMutex, and the old driver's pending timers and
  // delayed stops are cancelled so none fires on it.
  std::shared_ptr<ZUdorarController> old = sharedSlot().take();
  std::shared_ptr<ZUdorarTransport> installed;
  {
    platform::MutexLock lock(gMutex);
    installed = std::move(gTransport);
  }
  if (old) old->cancelAllCallbackSelector();
}

void ZUdorarController::installTransport(std::shared_ptr<ZUdorarTransport> transport) {
  // Replaces any transport installed before; passing null brings back the built-in audio
  // transport.
  platform::MutexLock lock(gMutex);
  gTransport = std::move(transport);
}

void ZUdorarController::registerWithIntegratedApiConfiguration() {
  IntegratedAPI_Configuration::registerFront(
      "ZUdorar", {[] { return ZUdorarController::getApiVersion(); },
                  [] { return ZUdorarController::sharedController()->getApiBuildNumber(); }});
}

// The one driver lives as long as the process; only tests let it go, and
// then without releasing the transport (each test resets that itself).
ZUdorarController::~ZUdorarController() {
  // Removes both observers by the tokens kept in sharedController, so no foreground or resign
  // notification reaches a destroyed driver.
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(resignToken_);
  center.removeObserver(foregroundToken_);
}

ZUdorarTransport& ZUdorarController::transport() const {
  // One generic audio transport shared by every call that finds no installed one.
  static ZUdorarGenericAudioTransport product;
  platform::MutexLock lock(gMutex);
  return gTransport ? *gTransport : product;
}

void ZUdorarController::initAllObject() {
  isReleasedAudioResource_ = false;
  detectDeviceChange_ = false;
  isWaitingKeyPinAck = false;
  isJustStoppedAudioBeforeEnterForeground = false;
  alreadyResentCmdCount = 0;
  // The protocol and temp-data objects are made only when missing, so a re-init keeps the existing
  // ones while all flags and the state go back to their defaults.
  if (!objFormatProtocol_) objFormatProtocol_ = std::make_shared<ZUdorar_FormatProtocol>();
  if (!objCmdTempData_) objCmdTempData_ = std::make_shared<ZUdorar_CmdTempData>();
  state_ = kIdle;
  isEnabledApduCmd = true;
  isClientVariant1 = isClientVariant2 = isClientVariant3 = false;
  isClientVariant4 = isClientVariant5 = isClientVariant6 = false;
  isConvertTrack3_255To0 = true;
  isUseCmd0x1DForBasicStartZUdorar = false;
  if (isClientVariant1) {
    isAcceptAsciiAsRandomNumberInput = isEnableTrackLengthDecodeError = isEnabledApduCmd = true;
  } else {
    isAcceptAsciiAsRandomNumberInput = isEnableTrackLengthDecodeError = false;
  }
  // Registers with the transport only when a delegate is set; updateAudioSetting returns early
  // without one.
  updateAudioSetting();
}

void ZUdorarController::setDelegate(std::weak_ptr<ZUdorarControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  // With no live delegate the transport loses its delegate too, so transport events stop reaching
  // this driver until a delegate is set again.
  if (delegate_.expired()) {
    transport().setDelegate({});
    return;
  }
  // After the transport has released its audio resources the driver re-initialises before
  // registering again.
  if (transport().isReleasedAudioResource()) initAllObject();
  updateAudioSetting();
}

void ZUdorarController::updateAudioSetting() {
  if (delegate_.expired()) return;
  auto& t = transport();
  // Makes this driver the transport's delegate, turns device-change detection on and sets client
  // code 0; the command set passed last is what the transport validates commands against.
  t.setDelegate(weak_from_this());
  t.setDetectDeviceChange(true);
  t.setClientCode(0);
  t.setCmdSetDictForValidation(objFormatProtocol_->GetCmdSetDict());
}

void ZUdorarController::releaseAudioResource() {
  // Runs once; the flag stays set until initAllObject clears it, so repeated calls do nothing.
  if (isReleasedAudioResource_) return;
  isReleasedAudioResource_ = true;
  cancelAllCallbackSelector();
  auto& t = transport();
  // Stops the audio controller before detaching the delegate, so no late event from the stop
  // reaches the driver.
  t.stopGA_GenericAudioController();
  t.setDelegate({});
  t.releaseSharedController();
  objFormatProtocol_.reset();
  cardDataDictForPinEntry_.clear();
  objCmdTempData_.reset();
  // The objects come back with the next set-up; keep usable ones meanwhile.
  objFormatProtocol_ = std::make_shared<ZUdorar_FormatProtocol>();
  objCmdTempData_ = std::make_shared<ZUdorar_CmdTempData>();
  updateControllerState(kIdle);
}

void ZUdorarController::startAudio() {
  transport().startGA_GenericAudioController();
  // Idle is set after the start, while stopAudio sets Idle before stopping; either way the state
  // ends Idle.
  updateControllerState(kIdle);
}

void ZUdorarController::stopAudio() {
  updateControllerState(kIdle);
  transport().stopGA_GenericAudioController();
}

void ZUdorarController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  transport().setDetectDeviceChange(detect);
}

bool ZUdorarController::isDevicePresent() { return transport().isDevicePresent(); }

std::string ZUdorarController::getControllerStateString(int32_t state) {
  switch (state) {
    case kIdle: return "Idle";
    case kWaitingForDevice: return "WaitingForDevice";
    case kRecording: return "Recording";
    case kDecoding: return "Decoding";
    default: return "Uncatched State";
  }
}

void ZUdorarController::updateControllerState(int32_t state) {
  // Only stores the state; no delegate hears of the change.
  if (state_ != state) state_ = state;
}

std::string ZUdorarController::getApiVersion() { return "2.20.1"; }

std::string ZUdorarController::getApiBuildNumber() {
  std::string suffix;
  // Only the first set variant adds a suffix; for example with variants 2 and 5 both set the
  // suffix is ".C2".
  const bool variants[] = {isClientVariant1, isClientVariant2, isClientVariant3,
                           isClientVariant4, isClientVariant5, isClientVariant6};
  for (int i = 0; i < 6; ++i)
    if (variants[i]) {
      suffix = ".C" + std::to_string(i + 1);
      break;
    }
  // With no variants, track-3 conversion on, command 0x1D off and APDU enabled, as initAllObject
  // sets them, the result is engine.decoder.controller.1137.T0.ELV1.
  if (isConvertTrack3_255To0) suffix += ".T0";
  if (isUseCmd0x1DForBasicStartZUdorar) suffix += ".P1";
  auto& t = transport();
  return t.getAudioEngineVersion() + "." + t.getAudioDecoderVersion() + "." + t.getGA_GenericAudioControllerVersion() +
         "." + "1137" + suffix + (isEnabledApduCmd ? ".ELV1" : "");
}

Dictionary ZUdorarController::getIntegratedApiVersion() { return IntegratedAPI_Configuration::getIntegratedApiVersion(); }

Dictionary ZUdorarController::getIntegratedApiBuildNumber() {
  return IntegratedAPI_Configuration::getIntegratedApiBuildNumber();
}

Array ZUdorarController::getUnimplementedCallbackName() {
  platform::log::info(kZUdorarLogTag, "getUnimplementedCallbackName is Deprecated.");
  return {};
}

void ZUdorarController::WillEnterForegroundNotification() {
  if (delegate_.expired()) return;
  // The flag makes onEvent skip its reset once for the event 8 that the restart below brings.
  isJustStoppedAudioBeforeEnterForeground = true;
  transport().forceResetIsStartedAudioPlayerAndRecorder();
  transport().startGA_GenericAudioController();
}

// ---- stopping ----

void ZUdorarController::ResetTimerAndResetTempData() {
  // Clears the PIN-ack wait and every pending perform and timer, empties the command temp data and
  // unblocks communication, leaving the driver Idle with no command in flight.
  isWaitingKeyPinAck = false;
  cancelAllCallbackSelector();
  Timer_StopTimer();
  objCmdTempData_->clearCmdTempData();
  objCmdTempData_->isBlockingCommunication = false;
  updateControllerState(kIdle);
}

void ZUdorarController::stopZUdorarBySystem() {
  // Stops without telling the delegate; stopZUdorar and the error path add their own callbacks.
  objCmdTempData_->isBlockingCommunication = false;
  ResetTimerAndResetTempData();
}

void ZUdorarController::stopZUdorar() {
  // The state is read before stopping because the stop always leaves it Idle; onInterrupted goes
  // out only when a command was actually running.
  const int32_t noted = state_;
  stopZUdorarBySystem();
  objCmdTempData_->isBlockingCommunication = false;
  if (noted != kIdle) deliver([](ZUdorarControllerDelegate& d) { d.onInterrupted(); });
}

void ZUdorarController::performSelector_stopZUdorar() {
  // Cancels any delayed stop already pending, so several calls within 0.1 s lead to a single
  // stopZUdorar.
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, kStopZUdorar);
  std::weak_ptr<ZUdorarController> weak = weak_from_this();
  // The weak capture lets a driver that is gone by then drop the stop.
  loop->performAfter(this, kStopZUdorar, [weak] {
    if (auto self = weak.lock()) self->stopZUdorar();
  }, platform::fromSeconds(0.1));
}

void ZUdorarController::cancelAllCallbackSelector() {
  // The time-out check may have been scheduled on another run loop, so both that loop and the
  // current one are cleared; this cancels every perform for this object, the delayed stop
  // included.
  if (auto loop = timerLoop_.lock()) loop->cancelPerforms(this);
  platform::RunLoop::current()->cancelPerforms(this);
}

void ZUdorarController::triggerCallback_onError(int32_t code, std::string message) {
  // Stops first, so when the error reaches the delegate the driver is already Idle and can take a
  // new command.
  stopZUdorarBySystem();
  deliverError(code, std::move(message));
}

void ZUdorarController::deliver(Call call) {
  // Holds a strong reference until the main-queue operation runs; the delegate is looked up only
  // then, so a delegate gone in between gets nothing.
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, call = std::move(call)] {
    if (auto d = self->delegate()) call(*d);
  });
}

void ZUdorarController::deliverError(int32_t code, std::string message) {
  deliver([code, message = std::move(message)](ZUdorarControllerDelegate& d) { d.onError(code, message); });
}

// ---- transport events ----

void ZUdorarController::onDevicePlugged() {
  // Plugging or unplugging ends any command in flight before the delegate is told.
  ResetTimerAndResetTempData();
  deliver([](ZUdorarControllerDelegate& d) { d.onDevicePlugged(); });
}

void ZUdorarController::onDeviceUnplugged() {
  ResetTimerAndResetTempData();
  deliver([](ZUdorarControllerDelegate& d) { d.onDeviceUnplugged(); });
}

void ZUdorarController::onAudioStateChange(int32_t state) {
  // State 2 starts the wait for the reply of the command just sent.
  if (state == 2) handleWaitingForResultCmd();
}

void ZUdorarController::onDataReceived(uint8_t cmdID, const Bytes& data, const Dictionary& cmdDataDict) {
  if (delegate_.expired()) return;
  printDebugMessage(transport().getDebugHexString_ReceivedByte());
  // While Idle, received data is dropped, so a reply that comes after a stop or a time-out is not
  // decoded.
  if (state_ != kIdle) DecodeCommandData(cmdID, data, cmdDataDict);
}

void ZUdorarController::onEvent(int32_t event) {
  // Used by the events that also stop audio; the others only reset and leave audio running.
  auto resetAndStop = [this] {
    ResetTimerAndResetTempData();
    stopAudio();
  };
  switch (event) {
    case 0:
      resetAndStop();
      return deliver([](ZUdorarControllerDelegate& d) { d.onNoDeviceDetected(); });
    case 1:
      resetAndStop();
      return deliverError(-2, "ERROR_FAIL_TO_START: Initialization fail");
    case 2:
      platform::log::info(kZUdorarLogTag, "ZUdorarLog_FTS_1");
      resetAndStop();
      return deliverError(-2, "ERROR_FAIL_TO_START: Err_FTS_1");
    case 3:
      platform::log::info(kZUdorarLogTag, "ZUdorarLog_FTS_2");
      // Unlike events 1, 2 and 6, this one reports code -1 and keeps audio running.
      ResetTimerAndResetTempData();
      return deliverError(-1, "ERROR_FAIL_TO_START: Err_FTS_2");
    case 5:
      platform::log::info(kZUdorarLogTag, "ZUdorarLog_ITP_1");
      ResetTimerAndResetTempData();
      // After the reset the driver is already Idle, so this stop only repeats the unblocking
      // before onInterrupted is sent.
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onInterrupted(); });
    case 6:
      ResetTimerAndResetTempData();
      return deliverError(-2, "ERROR_FAIL_TO_START: Err_FTS_2");
    case 7:
      ResetTimerAndResetTempData();
      return deliverError(-2, "ERROR_FAIL_TO_START: Err_FTS_3");
    case 8:
      // The first event 8 after a foreground restart only clears the flag; any later one ends the
      // command in flight.
      if (isJustStoppedAudioBeforeEnterForeground)
        isJustStoppedAudioBeforeEnterForeground = false;
      else
        ResetTimerAndResetTempData();
      return;
    case 9:
      platform::log::info(kZUdorarLogTag, "ZUdorarLog_RPWR_1");
      return;
    case 10:
      resetAndStop();
      return deliverError(-1, "ERROR: Err_UKN_4");
    case 11:
      resetAndStop();
      return deliverError(-17, "ERROR_OTHER_AUDIO_IS_PLAYING");
    case 12: {
      printDebugMessage("*** CSwipeLog_CRC ***");
      // Read before the reset runs, because the reset clears the command temp data that holds the
      // current command name.
      const bool ksn = isOneOf(objCmdTempData_->currCmdName, {kCmdSet_ZUdorar_GetKsn_0x02, kCmdSet_ZUdorar_GetKsn_2k});
      ResetTimerAndResetTempData();
      if (ksn) return deliverError(-3, "ERROR_FAIL_TO_GET_KSN: CRC");
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(1); });
    }
    case 13:
    case 14:
      printDebugMessage("*** CSwipeLog_InvalidFormat ***");
      platform::log::info(kZUdorarLogTag, "ZUdorarLog_COM_1");
      ResetTimerAndResetTempData();
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
    default:
      return;
  }
}

// ---- the gate ----

bool ZUdorarController::isBlockModeInProgress() {
  // Returns true whenever a block function is running, but reports the illegal state only when the
  // driver is not Idle.
  if (!objCmdTempData_->isRunningBlockFunction) return false;
  if (state_ != kIdle) deliver([](ZUdorarControllerDelegate& d) { d.onIllegalStateError(); });
  return true;
}

bool ZUdorarController::isPassedCheckingBeforeSendCommand(const std::string& cmdName) {
  // Checks run in order: re-initialise if audio was released, microphone permission, block mode,
  // then driver state and command name; the first failure returns false.
  if (transport().isReleasedAudioResource()) initAllObject();
  if (!transport().isAllowMicrophoneUsage()) {
    if (isClientVariant3)
      deliverError(-2, "ERROR_FAIL_TO_START: ERROR_AUDIO_RECORDING_PERMISSION_DENIED");
    else
      deliverError(-16, "ERROR_AUDIO_RECORDING_PERMISSION_DENIED");
    return false;
  }
  if (isBlockModeInProgress()) return false;
  // The PIN key-location command may be sent while another command is still in progress; every
  // other command needs the driver Idle.
  if (cmdName == kCmdSet_CPin_SendPINKeyLocation_0x20 || state_ == kIdle) {
    if (objFormatProtocol_->GetCmdSetDict().contains(cmdName)) {
      // Stops any earlier timer and records the command name that handleWaitingForResultCmd and
      // handleTimeout later read.
      Timer_StopTimer();
      ++gatePasses_;
      objCmdTempData_->currCmdName = cmdName;
      updateAudioSetting();
      return true;
    }
    // A name missing from the protocol's command set is cleared and reported as error -1.
    objCmdTempData_->currCmdName.clear();
    deliverError(-1, "ERROR: Err_URCID_1");
    return false;
  }
  deliver([](ZUdorarControllerDelegate& d) { d.onIllegalStateError(); });
  return false;
}

// ---- waits ----

void ZUdorarController::handleWaitingForResultCmd() {
  printDebugMessage(transport().getDebugHexString_SendByte());
  // While a resend is being counted the wait already running is kept and not started again.
  if (alreadyResentCmdCount > 0) return;
  const std::string name = objCmdTempData_->currCmdName;
  auto waiting = [this] { deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForDevice(); }); };
  if (isOneOf(name, {kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D,
                     kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount, kCmdSet_CPin_PinEntryMode_0x10,
                     kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07,
                     kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C, kCmdSet_ZUdorar_GetBatteryVoltage_0x09,
                     kCmdSet_ZUdorar_GetFirmwareVersion_0x00, kCmdSet_ZUdorar_GetKsn_0x02,
                     kCmdSet_ZUdorar_GetKsn_2k, kCmdSet_ZUdorar_SetMasterKey_0x1F,
                     kCmdSet_ZUdorar_ExchangeAPDU_0x1B, kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A,
                     kCmdSet_ZUdorar_EncryptDataWithWK_0x1A, kCmdSet_SetMasterKey_0x22,
                     // The set-key command waits as the other key commands do.
                     kCmdSet_ZUdorar_SetKey_0x23})) {
    // The reply wait depends on the variant, checked in order: 15 s for variant 2, 3.5 s for
    // variant 4, otherwise 2 s.
    const float wait = isClientVariant2 ? 15.0f : isClientVariant4 ? 3.5f : 2.0f;
    Timer_StartTimerWithMaxResendCount(0, wait);
    updateControllerState(kWaitingForDevice);
    const bool ksn = isOneOf(name, {kCmdSet_ZUdorar_GetKsn_0x02, kCmdSet_ZUdorar_GetKsn_2k});
    // With variant 3 a KSN request still waits but sends no onWaitingForDevice.
    if (!(isClientVariant3 && ksn)) waiting();
  } else if (name == kCmdSet_Generic_0x22) {
    Timer_StartTimerWithMaxResendCount(0, 3.0f);
    updateControllerState(kWaitingForDevice);
    waiting();
  } else if (name == kCmdSet_EncryptData_0x22) {
    Timer_StartTimerWithMaxResendCount(0, 15.0f);
    updateControllerState(kWaitingForDevice);
    waiting();
  } else if (name == kCmdSet_ZUdorar_BatchExchangeAPDU_0x21) {
    Timer_StartTimerWithMaxResendCount(0, 3.0f);
    updateControllerState(kWaitingForDevice);
    // onWaitingForDevice goes out only while the last received command is not a batch exchange, so
    // later parts of a batch keep the timer without repeating the callback.
    if (objCmdTempData_->currReceivedCmdName != kCmdSet_ZUdorar_BatchExchangeAPDU_0x21) waiting();
  } else if (isOneOf(name, {kCmdSet_ZUdorar_SwipeMode_Freq, kCmdSet_CPin_SwipeMode_Freq})) {
    Timer_StartTimerWithMaxResendCount(0, 17.5f);
    updateControllerState(kWaitingForDevice);
    // The swipe first reports waiting for the device, then switches to Recording and asks for a
    // swipe, all under one 17.5 s timer.
    waiting();
    updateControllerState(kRecording);
    deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForCardSwipe(); });
  } else if (name == kCmdSet_CPin_PinEntryMode_Freq) {
    Timer_StartTimerWithMaxResendCount(0, 30.5f);
    updateControllerState(kRecording);
    deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForPinEntry(); });
  } else if (name == kCmdSet_CPin_SendPINKeyLocation_0x20) {
    // No timer or state change here; the flag alone marks the PIN key-location acknowledgement as
    // pending.
    isWaitingKeyPinAck = true;
  } else {
    updateControllerState(kWaitingForDevice);
    waiting();
  }
}

void ZUdorarController::Timer_StartTimerWithMaxResendCount(int32_t count, float maxSecondToWait) {
  // Stopping first cancels any earlier check and resets the resend count, so only one time-out
  // check is pending at a time.
  Timer_StopTimer();
  const platform::TimeTicks start = platform::Clock::current().ticks();
  const double wait = static_cast<double>(maxSecondToWait);
  auto loop = platform::RunLoop::current();
  // The loop is remembered so Timer_StopTimer and cancelAllCallbackSelector can cancel the check
  // from another loop.
  timerLoop_ = loop;
  std::weak_ptr<ZUdorarController> weak = weak_from_this();
  loop->performAfter(this, kCheckTimeout, [weak, start, wait, count] {
    if (auto self = weak.lock()) self->Timer_CheckAndNotifyTimeout(start, wait, count);
  }, platform::fromSeconds(wait));
}

void ZUdorarController::Timer_CheckAndNotifyTimeout(platform::TimeTicks start, double wait, int32_t count) {
  if (!Timer_isTimeout(start, wait, count)) return;
  // The timer is stopped before the handler runs, which also resets the resend count for the next
  // command.
  Timer_StopTimer();
  handleTimeout();
}

// A check that fires before the whole wait has passed waits for the rest; one
// that fires at or after it counts (a check exactly on time must not leave
// the command without a timer).
bool ZUdorarController::Timer_isTimeout(platform::TimeTicks start, double wait, int32_t count) {
  // For example, with a 2.0 s wait and a check at 1.7 s, a new check is scheduled 0.3 s later and
  // false is returned.
  const double elapsed = platform::toSeconds(platform::Clock::current().ticks() - start);
  if (elapsed < wait) {
    std::weak_ptr<ZUdorarController> weak = weak_from_this();
    auto loop = platform::RunLoop::current();
    timerLoop_ = loop;
    loop->performAfter(this, kCheckTimeout, [weak, start, wait, count] {
      if (auto self = weak.lock()) self->Timer_CheckAndNotifyTimeout(start, wait, count);
    }, platform::fromSeconds(wait - elapsed));
    return false;
  }
  if (alreadyResentCmdCount >= count) {
    // With a count of 0, as every start in this file passes, the first check at or after the wait
    // is a time-out and the counter goes back to 0.
    alreadyResentCmdCount = 0;
    return true;
  }
  // No command of this driver has resends; a resend would count as a time-out.
  ++alreadyResentCmdCount;
  handleTimeout();
  return false;
}

void ZUdorarController::Timer_StopTimer() {
  // Cancels every perform for this object on both loops, so a pending delayed stop is dropped as
  // well.
  alreadyResentCmdCount = 0;
  if (auto loop = timerLoop_.lock()) loop->cancelPerforms(this);
  platform::RunLoop::current()->cancelPerforms(this);
}

void ZUdorarController::restartAudioAfterTimeout() {
  // Audio is restarted on every time-out except during a product-info request, which goes back to
  // Idle silently.
  transport().forceResetIsStartedAudioPlayerAndRecorder();
  transport().startGA_GenericAudioController();
}

void ZUdorarController::handleTimeout() {
  if (objCmdTempData_->isGettingProductInfo) {
    objCmdTempData_->isGettingProductInfo = false;
    updateControllerState(kIdle);
    return;
  }
  const std::string name = objCmdTempData_->currCmdName;
  restartAudioAfterTimeout();
  // Read before the stop below runs, since stopZUdorarBySystem resets the command temp data.
  const bool acknowledged = objCmdTempData_->currReceivedCmdName == kCmdSet_ZUdorar_Acknowledgement_0xF1;
  // A missing PIN key-location acknowledgement only clears its flag and keeps the session; every
  // other time-out stops the driver first.
  if (name == kCmdSet_CPin_SendPINKeyLocation_0x20)
    isWaitingKeyPinAck = false;
  else
    stopZUdorarBySystem();
  auto timeout = [this] { deliver([](ZUdorarControllerDelegate& d) { d.onTimeout(); }); };
  if (name == kCmdSet_ZUdorar_GetFirmwareVersion_0x00) return deliverError(-4, "ERROR_FAIL_TO_GET_FIRMWARE_VERSION");
  if (name == kCmdSet_Generic_0x22) return deliverError(-1, "ERROR");
  if (name == kCmdSet_ZUdorar_GetBatteryVoltage_0x09) return deliverError(-5, "ERROR_FAIL_TO_GET_BATTERY_VOLTAGE");
  if (isOneOf(name, {kCmdSet_ZUdorar_GetKsn_0x02, kCmdSet_ZUdorar_GetKsn_2k}))
    return deliverError(-3, "ERROR_FAIL_TO_GET_KSN");
  if (isOneOf(name, {kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07,
                     kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D,
                     kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount})) {
    // The reader acknowledged the working keys, so the wait that ran out was for the card: plain
    // onTimeout rather than a key error.
    if (acknowledged) return timeout();
    return deliverError(-7, "ERROR_WORKING_KEYS_RECEIVE_FAILED");
  }
  if (name == kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C) {
    if (acknowledged) return timeout();
    return deliverError(-13, "ERROR_FAIL_TO_START_CARD_SWIPE");
  }
  if (name == kCmdSet_ZUdorar_SetMasterKey_0x1F) return deliverError(-10, "ERROR_FAIL_TO_SET_MASTER_KEY");
  if (isOneOf(name, {kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A, kCmdSet_ZUdorar_EncryptDataWithWK_0x1A,
                     kCmdSet_EncryptData_0x22}))
    return deliverError(-15, "ERROR_FAIL_TO_ENCRYPT_DATA");
  if (name == kCmdSet_CPin_SendPINKeyLocation_0x20) return deliverError(-1, "Testing - Timeout for PIN location ack");
  if (isOneOf(name, {kCmdSet_ZUdorar_ExchangeAPDU_0x1B, kCmdSet_ZUdorar_BatchExchangeAPDU_0x21}))
    return deliverError(-14, "ERROR_FAIL_TO_RECEIVE_APDU_RESPONSE");
  // Here a time-out is reported as a failed master-key set, not as an error.
  if (name == kCmdSet_SetMasterKey_0x22)
    return deliver([](ZUdorarControllerDelegate& d) { d.onSetMasterKeyCompleted(false); });
  // A command not named above ends with onTimeout.
  timeout();
}
