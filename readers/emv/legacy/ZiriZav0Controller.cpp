// ZiriZav0Controller: instance, registration, link modes, transport events,
// the command pipeline with its acknowledgements, and the resend timer.
#include "readers/emv/legacy/ZiriZav0Controller.h"

#include "platform/foundation/clock.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/LegacyDriverInstance.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;

namespace {

using ZiriZav0Instance = LegacyDriverInstance<ZiriZav0Controller, ZiriZav0Transport, ZiriZav0GenericAudioTransport>;

ZiriZav0Instance& ziriZav0Instance() {
  // Created on first use and never deleted, so the instance is not destroyed at process exit.
  static auto* const in = new ZiriZav0Instance("ZiriZav0Controller", [] { ZiriZav0Controller::resetForTesting(); });
  return *in;
}

// Names of the delayed calls, per driver.
constexpr const char* kZiriZav0Check = "Timer_CheckAndNotifyTimeout";
// Names under which delayed calls are queued on a run loop, so that each can be cancelled by name.
// Timer_StopTimer cancels only the check, send and resend calls; cancelAllCallbackSelector cancels
// every call of the object.
constexpr const char* kZiriZav0Send = "performSelector_GenerateCommand_WP0";
constexpr const char* kZiriZav0Resend = "performSelector_GenerateCommand_WP0_isResend";
constexpr const char* kZiriZav0Ack = "GenerateAckWithDelay";
constexpr const char* kConfirmAmount = "performSelector_onZiriZav0RequestConfirmAmount";
constexpr const char* kZiriZav0AmountError = "performSelector_onErrorForSetAmount";

// Replies that the reader may send in several pieces.
constexpr LegacyCmd kZiriZav0PiecedReplies[] = {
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
    kCmdSet_CheckCardStatus_0x7B,
    kCmdSet_PrintCommand_0x5F,
    kCmdSet_getEmvCardData_0x2D,
    kCmdSet_encryptData_0x43,
};

// Commands whose result comes in a later reply after the reader's acknowledgement.
constexpr LegacyCmd kZiriZav0ResultFollowsAck[] = {
    kCmdSet_CheckCardStatus_0x7A,       kCmdSet_StartSwipe_0xFA,
    kCmdSet_GetDeviceInfo_0x08,         kCmdSet_KeyInjection_0x90,
    kCmdSet_SetAmount_0x04,             kCmdSet_ActiveSetAmount_0x7C,
    kCmdSet_PrintCommand_0x5E,          kCmdSet_UpdateTerminalSetting_0x46,
    kCmdSet_ReadTerminalSetting_0x48,   kCmdSet_EnteringPin_0x0A,
    kCmdSet_GetPhoneNumber_0x72,        kCmdSet_getEmvCardData_0x2C,
};

// Resends allowed, wait per check (seconds) and the state once a command's
// first frame is on the link; t is the frame's playing time.
struct ZiriZav0Limits {
  // Resends allowed before a timeout.
  int32_t resends;
  // Seconds between checks.
  float wait;
  // Controller state set once the command's first frame has played.
  int32_t state;
};
// Example, with a frame playing for 0.4 s: PowerOff gets 3 resends, a 1.4 s wait and Idle;
// PrintCommand 0x5E gets 2, 3.5 s and Printing; any unlisted command gets 7, 1.4 s and
// WaitingForResponse.
ZiriZav0Limits ziriZav0LimitsFor(const std::string& name, double t) {
  const float defaultWait = static_cast<float>(t + 1.0);
  if (name == kCmdSet_PowerOff_0x34) return {3, defaultWait, ZiriZav0Controller::kIdle};
  if (name == kCmdSet_StartUp_0x55) return {2, 1.0f, ZiriZav0Controller::kWaitingForResponse};
  if (name == kCmdSet_KeyInjection_0x90 || name == kCmdSet_encryptData_0x42)
    return {5, 2.0f, ZiriZav0Controller::kWaitingForResponse};
  if (name == kCmdSet_CheckCardStatus_0x7A || name == kCmdSet_StartSwipe_0xFA ||
      name == kCmdSet_StartEMV_0x86 || name == kCmdSet_SetAmount_0x04 || name == kCmdSet_GetDeviceInfo_0x08)
    return {8, 1.0f, ZiriZav0Controller::kWaitingForResponse};
  if (name == kCmdSet_PrintCommand_0x5E) return {2, 3.5f, ZiriZav0Controller::kPrinting};
  if (name == kCmdSet_StartPrintingMode_0x52) return {7, defaultWait, ZiriZav0Controller::kPrinting};
  return {7, defaultWait, ZiriZav0Controller::kWaitingForResponse};
}

}  // namespace

// ---- instance and registration ----

std::shared_ptr<ZiriZav0Controller> ZiriZav0Controller::sharedController() {
  // The factory runs only when no driver is held yet; later calls return the same controller.
  return ziriZav0Instance().driver([] { return std::shared_ptr<ZiriZav0Controller>(new ZiriZav0Controller()); });
}

void ZiriZav0Controller::resetForTesting() {
  // The taken driver is held in old until the function ends, so it is destroyed only after the
  // shared temp data has been reset.
  std::shared_ptr<ZiriZav0Controller> old = ziriZav0Instance().take();
  ZiriZav0_CmdTempData::resetForTesting();
}

void ZiriZav0Controller::installTransport(std::shared_ptr<ZiriZav0Transport> transport) {
  ziriZav0Instance().installTransport(std::move(transport));
}

std::shared_ptr<ZiriZav0Transport> ZiriZav0Controller::transport() const {
  return ziriZav0Instance().transport();
}

ZiriZav0Controller::ZiriZav0Controller() : temp_(ZiriZav0_CmdTempData::sharedInstance()) {
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->connectRetryCountBTv4 = 0;
  }
  // The BTv4 retry count is cleared once per construction; initAllObject then sets the remaining
  // flags.
  initAllObject();
}

// The driver lives for the process; only a test reset ends it, and that must
// not release the transport that other tests' objects still use.
ZiriZav0Controller::~ZiriZav0Controller() = default;

// Communication mode is set to 0 under the lock and then to 3 by the last call, so the controller
// leaves here in mode 3. Client settings are applied only if a delegate is already set.
void ZiriZav0Controller::initAllObject() {
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->isReleasedAudioResource = false;
    temp_->isConnectingBTv4Device = false;
    temp_->isRetryingConnectionBTv4 = false;
    temp_->communicationMode = 0;
    setAmountErrorType_ = 46;
  }
  updateClientSetting();
  updateControllerState(kIdle);
  setCommMode(3);
}

void ZiriZav0Controller::setDelegate(std::weak_ptr<ZiriZav0ControllerDelegate> delegate) {
  // Checked before the move. An expired pointer detaches the transport's delegate and returns; a
  // live one re-initialises a released transport and registers the controller again.
  const bool attached = !delegate.expired();
  {
    platform::MutexLock lock(temp_->mutex);
    delegate_ = std::move(delegate);
  }
  auto t = transport();
  if (!attached) {
    t->setDelegate({});
    return;
  }
  if (t->isReleasedAudioResource()) initAllObject();
  updateClientSetting();
}

std::shared_ptr<ZiriZav0ControllerDelegate> ZiriZav0Controller::delegate() const {
  platform::MutexLock lock(temp_->mutex);
  return delegate_.lock();
}

void ZiriZav0Controller::updateClientSetting() {
  if (!delegate()) return;
  auto t = transport();
  // weak_from_this needs the controller to be owned by a shared_ptr, as sharedController makes it.
  // Client code 7 and the command set for validation go with it.
  t->setDelegate(weak_from_this());
  t->setClientCode(7);
  t->setCmdSetDictForValidation(GetCmdSetDict());
  t->setDetectDeviceChange(true);
}

void ZiriZav0Controller::updateControllerDelegateSetting(int32_t mode) {
  if (delegate()) {
    auto t = transport();
    t->setDelegate(weak_from_this());
    t->setClientCode(7);
    t->setCmdSetDictForValidation(GetCmdSetDict());
  }
  // A mode outside 0 to 3 is ignored, but the state becomes Idle in every case.
  if (mode >= 0 && mode <= 3) setCommMode(mode);
  updateControllerState(kIdle);
}

void ZiriZav0Controller::clearDeviceProductDict() {
  platform::MutexLock lock(temp_->mutex);
  temp_->unifiedDeviceInfoDict.set("firmwareVersion", "0");
}

void ZiriZav0Controller::setCommMode(int32_t mode) {
  platform::MutexLock lock(temp_->mutex);
  temp_->communicationMode = mode;
}

int32_t ZiriZav0Controller::commMode() const {
  platform::MutexLock lock(temp_->mutex);
  return temp_->communicationMode;
}

void ZiriZav0Controller::updateControllerState(int32_t state) {
  platform::MutexLock lock(temp_->mutex);
  if (state_ != state) state_ = state;
}

int32_t ZiriZav0Controller::getZiriZav0ControllerState() const {
  platform::MutexLock lock(temp_->mutex);
  return state_;
}

std::string ZiriZav0Controller::getControllerStateString(int32_t state) {
  switch (state) {
    case kCommLinkUninitialized: return "CommLinkUninitialized";
    case kIdle: return "Idle";
    case kWaitingForResponse: return "WaitingForResponse";
    case kPrinting: return "Printing";
    default: return "Uncatched State";
  }
}

int32_t ZiriZav0Controller::setAmountErrorType() const {
  platform::MutexLock lock(temp_->mutex);
  return setAmountErrorType_;
}

void ZiriZav0Controller::setSetAmountErrorType(int32_t type) {
  platform::MutexLock lock(temp_->mutex);
  setAmountErrorType_ = type;
}

// ---- release and reset ----

void ZiriZav0Controller::releaseAudioResource() {
  {
    platform::MutexLock lock(temp_->mutex);
    // The check and the setting of the flag happen under one lock, so a second call returns early.
    // The delegate is detached before the shared controller is released.
    if (temp_->isReleasedAudioResource) return;
    temp_->isReleasedAudioResource = true;
  }
  cancelAllCallbackSelector();
  auto t = transport();
  t->stopGA_GenericAudioController();
  t->setDelegate({});
  t->releaseSharedController();
}

void ZiriZav0Controller::ResetTimerAndResetTempData() {
  // Cancels delayed calls on the current run loop, stops the timer on both threads, then clears
  // the command temp data and history. resetZiriZav0Controller also drops the preset amount, and
  // stopZiriZav0 also stops the audio controller.
  cancelAllCallbackSelector();
  stopTimerInAllThread();
  temp_->clearCmdTempData();
  transport()->clearCommandHistory();
  updateControllerState(kIdle);
}

void ZiriZav0Controller::resetZiriZav0Controller() {
  ResetTimerAndResetTempData();
  temp_->clearPresetAmountData();
}

void ZiriZav0Controller::stopZiriZav0() {
  ResetTimerAndResetTempData();
  transport()->stopGA_GenericAudioController();
}

void ZiriZav0Controller::releaseZiriZav0Controller() {
  stopZiriZav0();
  stopAudio();
}

// ---- audio link and presence ----

bool ZiriZav0Controller::startAudio() {
  // Modes 2 and 3 refuse audio with an error. Since initAllObject leaves mode 3, the mode must
  // first be set to 0 or 1, for example through updateControllerDelegateSetting.
  const int32_t mode = commMode();
  if (mode == 2) {
    triggerInvalidModeError_BTv2();
    return false;
  }
  if (mode == 3) {
    triggerInvalidModeError_BTv4();
    return false;
  }
  setCommMode(1);
  // If the start fails, the link is marked uninitialised and the mode returns to 0.
  if (!transport()->startGA_GenericAudioController()) {
    updateControllerState(kCommLinkUninitialized);
    setCommMode(0);
    return false;
  }
  platform::MutexLock lock(temp_->mutex);
  // A command already waiting or printing keeps its state; anything else becomes Idle.
  if (state_ != kWaitingForResponse && state_ != kPrinting) state_ = kIdle;
  return true;
}

void ZiriZav0Controller::stopAudio() {
  const int32_t mode = commMode();
  // Only mode 1, or a value outside 0 to 3, is torn down.
  if (mode == 0 || mode == 2 || mode == 3) return;
  ResetTimerAndResetTempData();
  transport()->stopGA_GenericAudioController();
  updateControllerState(kCommLinkUninitialized);
  setCommMode(0);
}

bool ZiriZav0Controller::isDevicePresent() {
  switch (commMode()) {
    case 1: return transport()->isDevicePresent();
    case 2: return transport()->isConnectedBTv2Device();
    case 3: return transport()->isBTv4DeviceConnected();
    default: return false;
  }
}

bool ZiriZav0Controller::isAllowMicrophoneUsage() { return transport()->isAllowMicrophoneUsage(); }

void ZiriZav0Controller::triggerInvalidModeError_Unknown() {
  deliverError(54, "GlobalEmvEnum_ErrorType_CommLinkUninitialized");
}
void ZiriZav0Controller::triggerInvalidModeError_Audio() {
  deliverError(63, "GlobalEmvEnum_ErrorType_InvalidFunctionInAudioMode");
}
void ZiriZav0Controller::triggerInvalidModeError_BTv2() {
  deliverError(64, "GlobalEmvEnum_ErrorType_InvalidFunctionInBTv2Mode");
}
void ZiriZav0Controller::triggerInvalidModeError_BTv4() {
  deliverError(65, "GlobalEmvEnum_ErrorType_InvalidFunctionInBTv4Mode");
}

// ---- transport callbacks ----

void ZiriZav0Controller::onDataReceived(uint8_t cmdID, const Bytes& data, uint8_t cResendByte) {
  std::shared_ptr<platform::Thread> decoder;
  {
    platform::MutexLock lock(temp_->mutex);
    // Without a live delegate the reply is dropped before any state is recorded.
    if (delegate_.expired()) return;
    temp_->currReceivedCmdID = cmdID;
    temp_->currCmdResendByte = cResendByte;
    decoder = temp_->sendAndDecodeThread();
  }
  // Replies are decoded one at a time, in arrival order, on the thread that
  // also sends: the transport's thread waits here until the decoder is done.
  auto self = shared_from_this();
  platform::performOn(decoder, [self, copy = data] { self->ZiriZav0DecodeCommandData(copy); }, true);
}

void ZiriZav0Controller::onAudioStateChange(int32_t state) {
  // State 2 starts the response timer for the frame just played; other states are ignored.
  if (state == 2) handleWaitingForResultCmd();
}

void ZiriZav0Controller::onDevicePlugged() {
  // In audio mode a plug or unplug resets all command state and the preset amount; the delegate is
  // told in every mode.
  if (commMode() == 1) {
    ResetTimerAndResetTempData();
    temp_->clearPresetAmountData();
    transport()->clearCommandHistory();
  }
  deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0DevicePlugged(); });
}

void ZiriZav0Controller::onDeviceUnplugged() {
  if (commMode() == 1) {
    ResetTimerAndResetTempData();
    temp_->clearPresetAmountData();
    transport()->clearCommandHistory();
  }
  deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0DeviceUnplugged(); });
}

void ZiriZav0Controller::onEvent(int32_t event) {
  // 0, 3, 6, 7 and 8 reset silently; 1 and 2 reset and set the mode to 0; 5, 10 and 12 reset and
  // notify; 13 and 14 report without a reset; any other event is ignored.
  switch (event) {
    case 0:
    case 3:
    case 6:
    case 7:
    case 8:
      ResetTimerAndResetTempData();
      break;
    case 1:
    case 2:
      ResetTimerAndResetTempData();
      setCommMode(0);
      break;
    case 5:
      ResetTimerAndResetTempData();
      deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0Interrupted(); });
      break;
    case 10:
      ResetTimerAndResetTempData();
      deliverError(57, "GlobalEmvEnum_ErrorType_Unknown: Err_UKN_4");
      break;
    case 12:
      ResetTimerAndResetTempData();
      deliverError(55, "GlobalEmvEnum_ErrorType_CommError: CRC");
      break;
    case 13:
      deliverError(55, "GlobalEmvEnum_ErrorType_CommError: Command format error 1.");
      break;
    case 14:
      deliverError(55, "GlobalEmvEnum_ErrorType_CommError: Command format error 2.");
      break;
    default:
      break;
  }
}

// ---- event delivery ----

void ZiriZav0Controller::deliver(Event event) {
  auto self = shared_from_this();
  // Runs on the main queue. The delegate is looked up when the operation runs, so a delegate
  // removed in between gets nothing; the captured self keeps the controller alive until then.
  platform::OperationQueue::main()->addOperation([self, event = std::move(event)] {
    if (auto d = self->delegate()) event(*d);
  });
}

void ZiriZav0Controller::deliverError(int32_t type, std::string message) {
  deliver([type, message = std::move(message)](ZiriZav0ControllerDelegate& d) { d.onZiriZav0Error(type, message); });
}

void ZiriZav0Controller::performSelector_onZiriZav0RequestConfirmAmount() {
  auto loop = platform::RunLoop::current();
  // Any pending request is cancelled first, so calls less than 0.3 s apart give one callback, 0.3
  // s after the last of them. The amount error below works the same way with 0.03 s.
  loop->cancelPerforms(this, kConfirmAmount);
  auto self = shared_from_this();
  loop->performAfter(this, kConfirmAmount, [self] { self->triggerCallback_onZiriZav0RequestConfirmAmount(); },
                     platform::fromSeconds(0.3));
}

void ZiriZav0Controller::triggerCallback_onZiriZav0RequestConfirmAmount() {
  deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestConfirmAmount(); });
}

void ZiriZav0Controller::performSelector_onErrorForSetAmount() {
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, kZiriZav0AmountError);
  auto self = shared_from_this();
  loop->performAfter(this, kZiriZav0AmountError, [self] { self->triggerCallback_onErrorForSetAmount(); },
                     platform::fromSeconds(0.03));
}

void ZiriZav0Controller::triggerCallback_onErrorForSetAmount() {
  // Type and message are those current when the delivery runs.
  auto self = shared_from_this();
  deliver([self](ZiriZav0ControllerDelegate& d) {
    int32_t type;
    std::string message;
    {
      platform::MutexLock lock(self->temp_->mutex);
      type = self->setAmountErrorType_;
      message = self->temp_->setAmountErrorMessage;
    }
    d.onZiriZav0Error(type, message);
  });
}

// ---- pipeline ----

bool ZiriZav0Controller::isPassedCheckingBeforeSendCommand(const std::string& cmdName) {
  auto t = transport();
  // A released transport is re-initialised. With BTv4 and Bluetooth off, the user is asked to
  // enable it. An unknown command name clears currCmdName and reports Err_URCID_1. A known one
  // stops the timers and re-registers the controller.
  if (t->isReleasedAudioResource()) initAllObject();
  if (commMode() == 3 && t->isCBCentralManagerStatePoweredOff()) {
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestEnableBluetoothInSettings(); });
    return false;
  }
  if (getCmdIdByCmdName(cmdName)) {
    stopTimerInAllThread();
    updateClientSetting();
    return true;
  }
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->currCmdName.clear();
  }
  deliverError(55, "GlobalEmvEnum_ErrorType_CommError: Err_URCID_1");
  return false;
}

void ZiriZav0Controller::sendCommand(LegacyCmd cmd, Bytes data) {
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->currCmdName = nameOf(cmd);
    // A name with no id stores 0, and GenerateCommand_WP0 then sends nothing.
    temp_->currCmdID = getCmdIdByCmdName(temp_->currCmdName).value_or(0);
    temp_->currCmdData = std::move(data);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZiriZav0Controller::GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) {
  std::shared_ptr<platform::Thread> sender;
  {
    platform::MutexLock lock(temp_->mutex);
    // Cleared so that the next played frame is timed as a command, not as an acknowledgement.
    temp_->isJustSendAck = false;
    sender = temp_->sendAndDecodeThread();
  }
  // Every frame leaves from the send-and-decode thread, after the link's
  // pause, measured there as a delayed call (cancelled by a stop run there).
  auto self = shared_from_this();
  platform::performOn(
      sender,
      [self, isResend] {
        // BTv4 sends at once, or after 0.05 s on a resend; every other mode waits 0.12 s.
        const double pause = self->commMode() == 3 ? (isResend ? 0.05 : 0.0) : 0.12;
        platform::RunLoop::current()->performAfter(
            self.get(), isResend ? kZiriZav0Resend : kZiriZav0Send, [self, isResend] { self->GenerateCommand_WP0(isResend); },
            platform::fromSeconds(pause));
      },
      false);
}

void ZiriZav0Controller::GenerateCommand_WP0(bool isResend) {
  uint8_t id;
  Bytes data;
  std::string name;
  int32_t mode;
  {
    // The command is copied under the lock and sent outside it.
    platform::MutexLock lock(temp_->mutex);
    id = temp_->currCmdID;
    data = temp_->currCmdData;
    name = temp_->currCmdName;
    mode = temp_->communicationMode;
  }
  if (id == 0) return;
  auto t = transport();
  if (mode == 2) {
    t->sendBTv2Data_OldCmdFormat(Dictionary{{"cCmdID", static_cast<int>(id)},
                                            {"isResend", isResend},
                                            {"blockSize", -1},
                                            {"sendNextBlockDelay", -1.0},
                                            {"data", data}});
  } else if (mode == 3) {
    bool withResponse = true;
    // OTA 0x90 is written without response when the transport found that characteristic. The
    // format is 80 when bitmap commands are supported, otherwise 0.
    if (name == kCmdSet_OTA_0x90) withResponse = !t->isFoundCharacteristic_SendDataWithoutResponse();
    t->sendBTv4Data(id, isResend, data, isSupportBitMapCommandFormat() ? 80 : 0, withResponse);
  } else {
    t->GenerateCommand(id, isResend, data);
  }
}

void ZiriZav0Controller::queueAckForReply(uint8_t replyID) {
  // The acknowledgement data is the reply's id followed by 0x00, sent under command id 0xF1.
  const Bytes ack{replyID, 0x00};
  {
    platform::MutexLock lock(temp_->mutex);
    // The flag makes handleWaitingForResultCmd skip the timer when this acknowledgement has
    // played.
    temp_->tempAckData = ack;
    temp_->isJustSendAck = true;
  }
  GenerateAckWithDelay_NewThread(ack);
}

void ZiriZav0Controller::GenerateAckWithDelay_NewThread(Bytes ack) {
  auto self = shared_from_this();
  platform::performOn(
      temp_->sendAndDecodeThread(),
      [self, ack = std::move(ack)] {
        // A zero delay still queues the call behind tasks already on the send thread and lets
        // cancelAllCallbackSelector cancel it; Timer_StopTimer does not.
        platform::RunLoop::current()->performAfter(self.get(), kZiriZav0Ack, [self, ack] { self->GenerateAckWithDelay(ack); },
                                                   platform::Duration::zero());
      },
      false);
}

void ZiriZav0Controller::GenerateAckWithDelay(const Bytes& data) {
  int32_t mode;
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->isJustSendAck = true;
    mode = temp_->communicationMode;
  }
  auto t = transport();
  // Same transport choice as GenerateCommand_WP0, with id 0xF1, format 0 and a response expected.
  if (mode == 2) {
    t->sendBTv2Data_OldCmdFormat(Dictionary{
        {"cCmdID", 0xF1}, {"isResend", false}, {"blockSize", -1}, {"sendNextBlockDelay", -1.0}, {"data", data}});
  } else if (mode == 3) {
    t->sendBTv4Data(0xF1, false, data, 0, true);
  } else {
    t->GenerateCommand(0xF1, false, data);
  }
}

bool ZiriZav0Controller::isCmdSeparatedIntoPieces(const std::string& name) { return isAmong(name, kZiriZav0PiecedReplies); }

bool ZiriZav0Controller::isReceivedDuplicatedCmd(const std::string& replyName, uint8_t cResendByte) {
  // DisplayMessage and the pieced replies are never duplicates, and neither is anything when the
  // history holds fewer than 4 entries. Otherwise, entries n-4 to n-2 must read reply id, 0xF1,
  // reply id, and the resend byte must be nonzero. For example, with history ..., 0x23, 0xF1,
  // 0x23, x and resend byte 1, the reply is a duplicate.
  if (replyName == kCmdSet_DisplayMessage_0x21 || isCmdSeparatedIntoPieces(replyName)) return false;
  const platform::Array history = transport()->commandHistory();
  const size_t n = history.size();
  if (n < 4) return false;
  const auto id = getCmdIdByCmdName(replyName);
  if (!id) return false;
  auto idAt = [&](size_t i) { return history[i]["cCmdID"].asInt(-1); };
  return idAt(n - 4) == *id && idAt(n - 3) == 0xF1 && idAt(n - 2) == *id && cResendByte != 0;
}

bool ZiriZav0Controller::isWaitingResultCmdAndReceivedAck() const {
  platform::MutexLock lock(temp_->mutex);
  // True only once an acknowledgement has come for a command whose result follows in a later
  // reply.
  return temp_->isReceivedAck && isAmong(temp_->currCmdName, kZiriZav0ResultFollowsAck);
}

bool ZiriZav0Controller::isAlreadyCheckCard() {
  const platform::Array history = transport()->commandHistory();
  // Looks for a check-card, start-EMV or start-swipe id (0x7A, 0x86 or 0xFA) immediately followed
  // by 0xF1, anywhere in the history.
  for (size_t i = 0; i + 1 < history.size(); ++i) {
    const int64_t id = history[i]["cCmdID"].asInt(-1);
    if ((id == 0x7A || id == 0x86 || id == 0xFA) && history[i + 1]["cCmdID"].asInt(-1) == 0xF1) return true;
  }
  return false;
}

bool ZiriZav0Controller::isReceivedIncorrectCmd(const std::string& name) {
  // An acknowledgement or device info 0x09 is never incorrect; any other reply is incorrect until
  // such a pair is in the history.
  if (name == kCmdSet_Ack_0xF1 || name == kCmdSet_GetDeviceInfo_0x09) return false;
  return !isAlreadyCheckCard();
}

int32_t ZiriZav0Controller::countOccurencesOfString(const std::string& text, const std::string& searchString) {
  // An empty pattern returns 0, because find would otherwise match at the same place for ever.
  // Matches do not overlap: "aaaa" with "aa" counts 2.
  if (searchString.empty()) return 0;
  int32_t count = 0;
  for (size_t at = text.find(searchString); at != std::string::npos; at = text.find(searchString, at + searchString.size()))
    ++count;
  return count;
}

// ---- resend timer ----

void ZiriZav0Controller::handleWaitingForResultCmd() {
  // Read before the lock. ForceDisconnectBT, acknowledgement frames and resends start no timer;
  // any other command arms the timer info from now with its limits and sets the command's state.
  const double playing = transport()->getSignalPlayingTime();
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    if (temp_->currCmdName == kCmdSet_ForceDisconnectBT_0x60) return;
    if (temp_->isJustSendAck) {  // the frame was an acknowledgement
      temp_->isJustSendAck = false;
      return;
    }
    if (temp_->resentCmdCount > 0) return;  // a resend: the timer runs already
    const ZiriZav0Limits limits = ziriZav0LimitsFor(temp_->currCmdName, playing);
    temp_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), limits.resends, limits.wait};
    state_ = limits.state;
    timer = temp_->timerThread();
  }
  auto self = shared_from_this();
  platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
}

void ZiriZav0Controller::scheduleCheck(platform::Duration after) {
  auto self = shared_from_this();
  // Queued on the current thread's run loop, so later checks and resends are scheduled from the
  // same thread.
  platform::RunLoop::current()->performAfter(this, kZiriZav0Check, [self] { self->Timer_CheckAndNotifyTimeout(); }, after);
}

void ZiriZav0Controller::Timer_StartTimerWithMaxResendCount() {
  // Stopping first also sets resentCmdCount to 0, so each start counts resends from zero.
  Timer_StopTimer();
  float wait;
  {
    platform::MutexLock lock(temp_->mutex);
    wait = temp_->timerInfoDict.maxSecondToWait;
  }
  scheduleCheck(platform::fromSeconds(wait));
}

void ZiriZav0Controller::Timer_CheckAndNotifyTimeout() {
  if (!Timer_isTimeout()) return;
  stopTimerInAllThread();
  handleTimeout();
}

// Resends are timed from the first check, since startTime is not moved. With 3 resends and a 1.4 s
// wait, checks at 1.4, 2.8 and 4.2 s each resend and raise the count to 1, 2 and 3. The check at
// 5.6 s finds 3 ≥ 3, disarms the timer and reports a timeout.
bool ZiriZav0Controller::Timer_isTimeout() {
  platform::Duration wait;
  {
    platform::MutexLock lock(temp_->mutex);
    const LegacyTimerInfo info = temp_->timerInfoDict;
    if (!info.armed) return false;
    wait = platform::fromSeconds(info.maxSecondToWait);
    const platform::Duration elapsed = platform::Clock::current().ticks() - info.startTime;
    // A check that fires before the wait is over (the clock's grain) looks
    // again for the remainder instead of leaving the command waiting for good.
    if (elapsed < wait) {
      scheduleCheck(wait - elapsed);
      return false;
    }
    if (temp_->resentCmdCount >= info.maxResendCount) {
      temp_->timerInfoDict = LegacyTimerInfo{};
      temp_->resentCmdCount = 0;
      return true;
    }
    ++temp_->resentCmdCount;
  }
  // The resend plays with resentCmdCount above 0, so handleWaitingForResultCmd leaves this timer
  // running.
  GenerateCommandUsingTempDataWithIsResendStatus(true);
  scheduleCheck(wait);
  return false;
}

void ZiriZav0Controller::Timer_StopTimer() {
  {
    platform::MutexLock lock(temp_->mutex);
    // Cancels only on the calling thread's run loop; stopTimerInAllThread repeats it on the timer
    // thread and waits for that.
    temp_->resentCmdCount = 0;
  }
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, kZiriZav0Check);
  loop->cancelPerforms(this, kZiriZav0Resend);
  loop->cancelPerforms(this, kZiriZav0Send);
}

void ZiriZav0Controller::stopTimerInAllThread() {
  Timer_StopTimer();
  auto self = shared_from_this();
  platform::performOn(temp_->timerThread(), [self] { self->Timer_StopTimer(); }, true);
}

void ZiriZav0Controller::cancelAllCallbackSelector() { platform::RunLoop::current()->cancelPerforms(this); }

void ZiriZav0Controller::performSelector_onWaitingForCard() {
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    state_ = kIdle;
    // No resends are allowed, so the timeout fires once the check-card timeout plus 10 s has
    // passed: 30 gives 40 s.
    temp_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0,
                                           static_cast<float>(temp_->tempCheckCardTimeout + 10)};
    timer = temp_->timerThread();
  }
  auto self = shared_from_this();
  platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
}

void ZiriZav0Controller::handleTimeout() {
  std::string name;
  {
    platform::MutexLock lock(temp_->mutex);
    // The name is taken before the reset; it alone decides which failure is reported.
    name = temp_->currCmdName;
  }
  ResetTimerAndResetTempData();
  if (name.empty()) return;
  // Device info 0x50 fills default info and reports nothing; PowerOff only disconnects in BTv4
  // mode.
  if (name == kCmdSet_GetNewDeviceInfo_0x50) {
    updateControllerState(kIdle);
    platform::MutexLock lock(temp_->mutex);
    temp_->unifiedDeviceInfoDict.set("commandFormat", "0");
    temp_->unifiedDeviceInfoDict.set("productName", "ZiriZav0");
    return;
  }
  if (name == kCmdSet_PowerOff_0x34) {
    if (commMode() == 3) transport()->disconnectBTv4();
    return;
  }
  // Key injection goes idle and then, having no branch of its own, reports DeviceNoRespond.
  if (name == kCmdSet_KeyInjection_0x90) updateControllerState(kIdle);
  if (name == kCmdSet_StartUp_0x55) {
    {
      platform::MutexLock lock(temp_->mutex);
      // A start-up with no response clears the BTv4 retry count and reports error 62.
      temp_->connectRetryCountBTv4 = 0;
    }
    deliverError(62, "GlobalEmvEnum_ErrorType_BTv4FailToStart: Startup command no response");
  } else if (name == kCmdSet_CancelCheckCard_0x7E) {
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCancelCheckCardResult(false); });
  } else if (name == kCmdSet_CancelGetPhoneNumber_0x74) {
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPhoneNumber(194, ""); });
  } else if (name == kCmdSet_PrintCommand_0x5E) {
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - PrinterNoRespond");
  } else if (name == kCmdSet_EnableInputAmount_0x5C) {
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEnableInputAmountResult(false); });
  } else if (name == kCmdSet_DisableInputAmount_0x5C) {
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnDisableInputAmountResult(false); });
  } else if (name == kCmdSet_EnteringPin_0x0A) {
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - Do not receive PIN result.");
  } else {
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond");
  }
}
