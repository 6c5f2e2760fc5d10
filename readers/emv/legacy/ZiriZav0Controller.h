#pragma once
// ZiriZav0Controller: the Bluetooth driver of ZiriZav readers whose firmware
// still speaks the one-byte command set (ZiriZav0_FormatProtocol). The API
// core hands such a reader to it (setDelegate, clearDeviceProductDict,
// updateControllerDelegateSetting 2 or 3) and forwards its public calls; the
// driver sends through the shared transport under client code 7 and is the
// transport's delegate while it is in charge.
//
// Road of a command: the gate (isPassedCheckingBeforeSendCommand) stops the
// resend timer of the command in flight and registers with the transport
// again; the operation fills the scratch state (name, id, data); the frame
// leaves from the send-and-decode thread after the link's pause; the
// transport's "handed to the link" report arms the resend timer on the timer
// thread, which resends up to a per-command count and then abandons the
// command with a per-command reaction. Replies are decoded on the
// send-and-decode thread while the transport's thread waits.
//
// Threads: public operations run on the caller's thread; every delegate call
// is a block on the main operation queue that calls the delegate only if it
// is still there. Delayed calls are keyed by (driver, operation) on the run
// loop of the thread that scheduled them and are cancelled there only. The
// scratch state and the driver's fields are read and written under the
// scratch state's one lock, never held while waiting for another thread.
//
// Debug lines of the frames sent and received carry card and PIN data; they
// are never formatted or logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyCmdTempData.h"
#include "readers/emv/legacy/LegacyCommandNames.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"
#include "readers/emv/legacy/ZiriZav0Transport.h"
#include "readers/emv/transport/generic_audio_controller.h"

// Every event of the driver; all optional (the defaults do nothing, so a
// delegate that does not implement one gets nothing). Arguments that are
// enumerations are GlobalEmvEnum values.
class ZiriZav0ControllerDelegate {
 public:
  virtual ~ZiriZav0ControllerDelegate() = default;
  virtual void onZiriZav0BatteryLow(int32_t batteryStatus) {}
  virtual void onZiriZav0ReturnDeviceInfo(const platform::Dictionary& deviceInfo) {}
  virtual void onZiriZav0ReturnCheckCardResult(int32_t result, const platform::Dictionary& cardDataDict) {}
  virtual void onZiriZav0ReturnCancelCheckCardResult(bool isSuccess) {}
  virtual void onZiriZav0ReturnBatchData(const std::string& tlv) {}
  virtual void onZiriZav0ReturnTransactionResult(int32_t result, const platform::Dictionary& data) {}
  virtual void onZiriZav0ReturnPinEntryResult(int32_t result, const std::string& epb, const std::string& ksn) {}
  virtual void onZiriZav0ReturnEmvCardDataResult(const std::string& tlv) {}
  virtual void onZiriZav0RequestSelectApplication(const platform::Array& applications) {}
  virtual void onZiriZav0RequestPinEntry() {}
  virtual void onZiriZav0RequestCheckServerConnectivity() {}
  virtual void onZiriZav0RequestOnlineProcess(const std::string& tlv) {}
  virtual void onZiriZav0RequestFinalConfirm() {}
  virtual void onZiriZav0RequestDisplayText(int32_t displayText) {}
  virtual void onZiriZav0RequestClearDisplay() {}
  virtual void onZiriZav0WaitingForCard(int32_t checkCardMode) {}
  virtual void onZiriZav0RequestConfirmAmount() {}
  virtual void onZiriZav0Error(int32_t errorType, const std::string& errorMessage) {}
  virtual void onZiriZav0Interrupted() {}
  virtual void onZiriZav0ReturnReversalData(const std::string& tlv) {}
  virtual void onZiriZav0DevicePlugged() {}
  virtual void onZiriZav0DeviceUnplugged() {}
  virtual void onZiriZav0NoDeviceDetected() {}
  virtual void onZiriZav0BTv2Connected() {}
  virtual void onZiriZav0BTv4DeviceListRefresh(const GA_PeripheralList& devices) {}
  virtual void onZiriZav0BTv4Connected() {}
  virtual void onZiriZav0BTv4Connected(const GA_Peripheral& peripheral) {}
  virtual void onZiriZav0BTv4Disconnected() {}
  virtual void onZiriZav0BTv4ScanTimeout() {}
  virtual void onZiriZav0BTv4ConnectTimeout() {}
  virtual void onZiriZav0RequestEnableBluetoothInSettings() {}
  virtual void onZiriZav0ReturnDebugMessage(const std::string& message) {}
  virtual void onZiriZav0RequestSetAmount() {}
  virtual void onZiriZav0ReturnAmountConfirmResult(bool isConfirmed) {}
  virtual void onZiriZav0ReturnAmount(const std::string& amount, const std::string& currencyCode) {}
  virtual void onZiriZav0ReturnAmount(const platform::Dictionary& data) {}
  virtual void onZiriZav0ReturnEnableInputAmountResult(bool isSuccess) {}
  virtual void onZiriZav0ReturnDisableInputAmountResult(bool isSuccess) {}
  virtual void onZiriZav0RequestPrintData(int32_t index, bool isReprint) {}
  virtual void onZiriZav0ReturnPrintResult(int32_t result) {}
  virtual void onZiriZav0PrintDataEnd() {}
  virtual void onZiriZav0ReturnPhoneNumber(int32_t result, const std::string& phoneNumber) {}
  virtual void onZiriZav0ReturnEncryptDataResult(const std::string& encryptedData, const std::string& ksn) {}
  virtual void onZiriZav0ReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) {}
  virtual void onZiriZav0ReturnUpdateTerminalSettingResult(int32_t result) {}
  virtual void onZiriZav0RequestVerifyID(const std::string& tlv) {}
  virtual void onZiriZav0ReturnInjectSessionKeyResult(bool isSuccess) {}
  virtual void onZiriZav0ReturnOtaResult(const platform::Bytes& data) {}
  virtual void onZiriZav0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                                int32_t atrLength) {}
  virtual void onZiriZav0ReturnPowerOffIccResult(bool isSuccess) {}
  virtual void onZiriZav0ReturnApduResult(bool isSuccess, const std::string& apdu, int32_t apduLength) {}
  virtual void onZiriZav0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) {}
};

class ZiriZav0Controller : public GA_GenericAudioControllerDelegate,
                           public LegacyCommandLookups<ZiriZav0_FormatProtocol>,
                           public std::enable_shared_from_this<ZiriZav0Controller> {
 public:
  // Controller states.
  static constexpr int32_t kCommLinkUninitialized = 0;
  static constexpr int32_t kIdle = 1;
  static constexpr int32_t kWaitingForResponse = 2;
  static constexpr int32_t kPrinting = 3;

  // The one driver, made on first use.
  static std::shared_ptr<ZiriZav0Controller> sharedController();
  // Tests: drops the driver and its scratch state (the workers are stopped
  // and joined) and the installed transport.
  static void resetForTesting();
  // The transport the driver uses from now on (nullptr: the shared
  // GA_GenericAudioController).
  static void installTransport(std::shared_ptr<ZiriZav0Transport> transport);
  ~ZiriZav0Controller() override;

  // ---- instance, registration, link modes (transport events below) ----
  void initAllObject() EXCLUDES(temp_->mutex);
  void setDelegate(std::weak_ptr<ZiriZav0ControllerDelegate> delegate) EXCLUDES(temp_->mutex);
  std::shared_ptr<ZiriZav0ControllerDelegate> delegate() const EXCLUDES(temp_->mutex);
  void updateClientSetting();
  void updateControllerDelegateSetting(int32_t mode);
  void clearDeviceProductDict() EXCLUDES(temp_->mutex);
  void setCommMode(int32_t mode) EXCLUDES(temp_->mutex);
  int32_t commMode() const EXCLUDES(temp_->mutex);
  void updateControllerState(int32_t state) EXCLUDES(temp_->mutex);
  int32_t getZiriZav0ControllerState() const EXCLUDES(temp_->mutex);
  int32_t getZiriZav0State() const { return getZiriZav0ControllerState(); }
  static std::string getControllerStateString(int32_t state);
  void setDetectDeviceChange(bool) {}
  int32_t setAmountErrorType() const EXCLUDES(temp_->mutex);
  void setSetAmountErrorType(int32_t type) EXCLUDES(temp_->mutex);

  void releaseAudioResource() EXCLUDES(temp_->mutex);
  void ResetTimerAndResetTempData();
  void resetZiriZav0Controller();
  void stopZiriZav0();
  void releaseZiriZav0Controller();
  bool startAudio() EXCLUDES(temp_->mutex);
  void stopAudio();
  bool isDevicePresent();
  bool isAllowMicrophoneUsage();

  void triggerInvalidModeError_Unknown();
  void triggerInvalidModeError_Audio();
  void triggerInvalidModeError_BTv2();
  void triggerInvalidModeError_BTv4();

  // ---- transport callbacks ----
  void onDataReceived(uint8_t cmdID, const platform::Bytes& data, uint8_t cResendByte) override EXCLUDES(temp_->mutex);
  void onAudioStateChange(int32_t state) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;
  void onEvent(int32_t event) override;
  void onBTv2RawDataSent(const platform::Bytes&) override {}
  void onBTv2RawDataReceived(const platform::Bytes&) override {}

  // The reply decoder's entry, on the send-and-decode thread (the transport's
  // thread waits for it): acknowledges the reply, drops repeats, joins pieces
  // and turns the reply into follow-up commands and events.
  void ZiriZav0DecodeCommandData(const platform::Bytes& data) EXCLUDES(temp_->mutex);

  // ---- pipeline ----
  bool isPassedCheckingBeforeSendCommand(const std::string& cmdName) EXCLUDES(temp_->mutex);
  bool isPassedCheckingBeforeSendCommand(LegacyCmd cmd) {
    return isPassedCheckingBeforeSendCommand(std::string(nameOf(cmd)));
  }
  void GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) EXCLUDES(temp_->mutex);
  void resendCmdByCmdName() { GenerateCommandUsingTempDataWithIsResendStatus(true); }
  void GenerateCommand_WP0(bool isResend) EXCLUDES(temp_->mutex);
  // Stores [replyID, 0x00] as the next acknowledgement and queues it behind the
  // work already on the send-and-decode thread (the decoder acknowledges each
  // reply of the set except 0xF1 and 0x4E this way).
  void queueAckForReply(uint8_t replyID) EXCLUDES(temp_->mutex);
  // Each acknowledgement carries the bytes it was queued with: a reply decoded
  // before the queued one went out must not take its place.
  void GenerateAckWithDelay_NewThread(platform::Bytes ack);
  void GenerateAckWithDelay(const platform::Bytes& ack) EXCLUDES(temp_->mutex);
  bool isReceivedDuplicatedCmd(const std::string& replyName, uint8_t cResendByte);
  static bool isCmdSeparatedIntoPieces(const std::string& name);
  bool isWaitingResultCmdAndReceivedAck() const EXCLUDES(temp_->mutex);
  bool isReceivedIncorrectCmd(const std::string& name);
  bool isAlreadyCheckCard();
  static int32_t countOccurencesOfString(const std::string& text, const std::string& searchString);
  static bool isSupportBitMapCommandFormat() { return false; }
  // The session token of the mapping-byte forms. Those forms are never sent,
  // and no token is carried: a built-in secret does not belong in source.
  static std::string getSessionToken_WP0_Fixed() { return ""; }

  // ---- resend timer ----
  void handleWaitingForResultCmd() EXCLUDES(temp_->mutex);
  void Timer_StartTimerWithMaxResendCount() EXCLUDES(temp_->mutex);
  void Timer_CheckAndNotifyTimeout();
  bool Timer_isTimeout() EXCLUDES(temp_->mutex);
  void Timer_StopTimer() EXCLUDES(temp_->mutex);
  void stopTimerInAllThread();
  void cancelAllCallbackSelector() EXCLUDES(temp_->mutex);
  void performSelector_onWaitingForCard() EXCLUDES(temp_->mutex);
  void handleTimeout() EXCLUDES(temp_->mutex);

  // ---- operations ----
  void getDeviceInfo();
  void checkCard() EXCLUDES(temp_->mutex);
  void checkCard(const platform::Dictionary& options) EXCLUDES(temp_->mutex);
  void startSwipe() EXCLUDES(temp_->mutex);
  void cancelCheckCard();
  void startEmv(int32_t emvOption);
  void selectApplication(int32_t index) EXCLUDES(temp_->mutex);
  void cancelSelectApplication() EXCLUDES(temp_->mutex);
  void startPinEntry();
  void bypassPinEntry();
  void cancelPinEntry();
  void getEmvCardData() EXCLUDES(temp_->mutex);
  void sendServerConnectivity(bool isConnected);
  void sendOnlineProcessResult(const std::optional<std::string>& tlv);
  void sendReferProcessResult(int32_t referralResult);
  void cancelReferProcess();
  void sendFinalConfirmResult(bool isConfirmed);
  void sendVerifyIDResult(bool isSuccess);
  void sendTerminalTime(const std::string& terminalTime);
  void powerOnIcc();
  void powerOffIcc();
  void sendApdu(const std::string& apdu, int32_t apduLength) EXCLUDES(temp_->mutex);
  void sendApduWithPkcs7Padding(const std::string& apdu) EXCLUDES(temp_->mutex);
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
  void encryptData(const std::string& data) EXCLUDES(temp_->mutex);
  void sendCommand_encryptData(int32_t blockIndex) EXCLUDES(temp_->mutex);
  void keyInjection(const std::string& data);
  void injectSessionKey(const platform::Dictionary& data);
  void ziriZav0Ota(const std::string& data);
  void BTv4PowerOff();
  void forceDisconnectBTv2_OldCmdFormat();
  void cancelSetAmount();
  void testStateWithTimer() {}
  void testState_PrintCurrentState() {}

  // ---- amount ----
  bool setAmount(const std::optional<std::string>& amount, const std::optional<std::string>& cashbackAmount,
                 const std::string& currencyCode, int32_t transactionType, const platform::Array& currencyCharacters);
  bool validateNumberForSetAmount(const std::string& number, int32_t currencyCode);

  // ---- printing, amount input, utilities ----
  void startPrinting(int32_t numberOfReceipts, int32_t printNextDataTimeout, int32_t noPaperTimeout);
  void sendPrintData(const platform::Value& receipt) EXCLUDES(temp_->mutex);
  void sendCommand_sendPrintData(int32_t index) EXCLUDES(temp_->mutex);
  void enableInputAmount(const platform::Dictionary& input) EXCLUDES(temp_->mutex);
  void enableInputAmount(const std::string& currencyCode, const platform::Array& currencyCharacters) EXCLUDES(temp_->mutex);
  void disableInputAmount();
  static std::string getCurrencyCharacterHexString(int32_t key);
  // The amount (exact decimal text, "," read as ".") in the currency's minor
  // units as at least twelve digits, zero-padded.
  static std::string appendLeadingZeroForSetAmount(const std::string& amount, int32_t currencyCode);
  static platform::Bytes getCommandPart_CurrencyCode(const std::string& currencyCode);
  static platform::Bytes getCommandPart_NumOfDecimalPlace(const std::string& currencyCode);
  // nullopt after an error (already reported, state Idle).
  std::optional<platform::Bytes> getCommandPart_CurrencyCharacter(const platform::Array& characters);
  static std::string batteryVoltageToPercentage(const std::string& voltage);
  void checkPaperSignatureRequired(const std::string&) {}
  void printDebugMessage(const std::string&) {}

  // ---- deferred and connection deliveries ----
  void performSelector_onZiriZav0RequestConfirmAmount();
  void performSelector_onErrorForSetAmount();
  void performSelector_onReturnDeviceInfo() EXCLUDES(temp_->mutex);
  void performSelector_onReturnTransactionResult() EXCLUDES(temp_->mutex);
  void performSelector_onReturnEncryptDataResult() EXCLUDES(temp_->mutex);
  void performSelector_onRequestVerifyID() EXCLUDES(temp_->mutex);
  void performSelector_onReturnAmountByWP2();
  void triggerCallback_onZiriZav0BTv2Connected();
  void triggerCallback_onZiriZav0BTv4Connected();

  // ---- reply decoder: the mapping-byte format and split replies ----
  // Runs the mapping-byte rule of the reply name; names without a rule are
  // ignored. Only the firmware-version reply takes this road while
  // isSupportBitMapCommandFormat answers NO.
  void decodeMappingByteCommandFormatData(const std::string& replyName, const platform::Bytes& data) EXCLUDES(temp_->mutex);
  // Stores one packet of a split reply; YES once the reply is whole.
  bool isReceivedAllSeparatedDataCommand(const platform::Dictionary& decoded) EXCLUDES(temp_->mutex);
  std::string getCommandConcatenatedDataString() const EXCLUDES(temp_->mutex);
  platform::Array getCommandSeparatedDataArray() const EXCLUDES(temp_->mutex);
  // Cuts the text from the front into parts of 2 x count digits; a part that
  // would run past the end is empty and does not move the position.
  static std::vector<std::string> substringWithHexString(const std::string& hex, const std::vector<int32_t>& counts);
  void getFirmwareCommandFormatInfo() EXCLUDES(temp_->mutex);

  // The scratch state (its `mutex` is the driver lock).
  const std::shared_ptr<ZiriZav0_CmdTempData>& cmdTempData() const { return temp_; }
  std::shared_ptr<ZiriZav0Transport> transport() const;

 private:
  ZiriZav0Controller();
  using Event = std::function<void(ZiriZav0ControllerDelegate&)>;
  // Queues the event on the main operation queue.
  void deliver(Event event);
  void deliverError(int32_t type, std::string message);
  // Fills the command fields and sends (a first send).
  void sendCommand(LegacyCmd cmd, platform::Bytes data) EXCLUDES(temp_->mutex);
  // The amount error: stored, delivered 0.03 s later.
  void amountError(int32_t type, std::string message, bool toIdle) EXCLUDES(temp_->mutex);
  bool hexInput(const std::optional<std::string>& hex, platform::Bytes& out);
  void scheduleCheck(platform::Duration after);
  void triggerCallback_onZiriZav0RequestConfirmAmount();
  void triggerCallback_onErrorForSetAmount();

  // ---- reply decoder (one decoding run's inputs in Reply) ----
  struct Reply;
  void decodeAck(const Reply& r) EXCLUDES(temp_->mutex);
  void decodeStartUp(const Reply& r) EXCLUDES(temp_->mutex);
  bool decodeDeviceReply(const Reply& r) EXCLUDES(temp_->mutex);
  bool decodeCardReply(const Reply& r) EXCLUDES(temp_->mutex);
  void decodePiecedReply(const Reply& r) EXCLUDES(temp_->mutex);
  void completePiecedReply(const Reply& r, const std::string& assembled);
  void decodeCheckCard(const std::string& assembled);
  void decodeApplicationList(const std::string& assembled) EXCLUDES(temp_->mutex);
  void decodeApdu(const Reply& r, const std::string& assembled) EXCLUDES(temp_->mutex);
  void decodeDeviceInfo(const Reply& r) EXCLUDES(temp_->mutex);
  void decodeAmountReturned(const Reply& r);
  void decodeMappingByteReply(const std::string& name, const platform::Bytes& data) EXCLUDES(temp_->mutex);
  void deliverCheckCardResult(int32_t result, const platform::Bytes& packet);
  void deliverApduResult(bool isSuccess, bool pkcs7, std::string apdu, int32_t length);
  // Full reset, then the error (on the main queue).
  void resetWithError(int32_t type, std::string message);
  // Full reset, then error 55 "... DataLengthNotMatch <what>".
  void lengthError(const std::string& what);
  // A delayed call on the decoding thread's run loop, replacing an earlier one.
  void performAfterOnDecoder(const char* key, double seconds, std::function<void()> fn);
  // Arms the resend timer for a wait of the given seconds without resends.
  void armResultWait(double seconds) EXCLUDES(temp_->mutex);

  const std::shared_ptr<ZiriZav0_CmdTempData> temp_;
  std::weak_ptr<ZiriZav0ControllerDelegate> delegate_ GUARDED_BY(temp_->mutex);
  int32_t state_ GUARDED_BY(temp_->mutex) = kIdle;
  int32_t setAmountErrorType_ GUARDED_BY(temp_->mutex) = 46;
};
