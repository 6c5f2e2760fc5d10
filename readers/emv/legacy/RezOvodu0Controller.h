#pragma once
// RezOvodu0Controller: the audio-jack driver of RezOvodu readers whose
// firmware still speaks the one-byte command set (RezOvodu0_FormatProtocol).
// The API core hands such a reader to it (setDelegate, then
// updateControllerDelegateSetting, then startAudio) and forwards its public
// calls; the driver sends through the shared transport under client code 4
// and is the transport's delegate while it is in charge.
//
// Road of a command: the gate (isPassedCheckingBeforeSendCommand) stops the
// resend timer of the command in flight and registers with the transport
// again; the operation fills the scratch state (name, id, data); the frame
// leaves from the send-and-decode thread after a pause that depends on the
// frequency the reader last answered at; the transport's "handed to the
// player" report arms the resend timer on the timer thread, which resends up
// to a per-command count and then ends the command. Replies are decoded on
// the send-and-decode thread.
//
// Threads: public operations run on the caller's thread (the main thread);
// every delegate call is a block on the main operation queue that calls the
// delegate only if it is still there. Delayed calls are keyed by (driver,
// operation) on the run loop of the thread that scheduled them and are
// cancelled there only. The scratch state, the controller state and the
// driver's fields are read and written under the driver's one lock, never
// held while waiting for another thread or while calling the transport.
//
// Frames, card data, PIN blocks and key serial numbers are never logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyCmdTempData.h"
#include "readers/emv/legacy/LegacyCommandNames.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"
#include "readers/emv/legacy/RezOvodu0ControllerTransport.h"
#include "readers/emv/transport/generic_audio_controller.h"

class CAPK;

// Every event of the driver, all optional: the defaults do nothing, so a
// delegate that does not implement one gets nothing. Integer arguments that
// are enumerations are GlobalEmvEnum values.
class RezOvodu0ControllerDelegate {
 public:
  virtual ~RezOvodu0ControllerDelegate() = default;
  virtual void onRezOvodu0BatteryLow(int32_t batteryStatus) {}
  virtual void onRezOvodu0PowerDown() {}
  virtual void onRezOvodu0WaitingForCard() {}
  virtual void onRezOvodu0ReturnCheckCardResult(int32_t result, const platform::Dictionary& cardDataDict) {}
  virtual void onRezOvodu0ReturnCancelCheckCardResult(bool isSuccess) {}
  virtual void onRezOvodu0ReturnBatchData(const std::string& tlv) {}
  virtual void onRezOvodu0ReturnTransactionLog(const std::string& tlv) {}
  virtual void onRezOvodu0ReturnTransactionResult(int32_t result, const platform::Dictionary& data) {}
  virtual void onRezOvodu0ReturnDeviceInfo(const platform::Dictionary& deviceInfo) {}
  virtual void onRezOvodu0ReturnEmvCardNumber(const std::string& cardNumber) {}
  virtual void onRezOvodu0ReturnReversalData(const std::string& tlv) {}
  virtual void onRezOvodu0ReturnKsn(const platform::Dictionary& ksnDict) {}
  virtual void onRezOvodu0RequestSelectApplication(const platform::Array& applications) {}
  virtual void onRezOvodu0RequestSetAmount() {}
  virtual void onRezOvodu0RequestPinEntry() {}
  virtual void onRezOvodu0RequestCheckServerConnectivity() {}
  virtual void onRezOvodu0RequestOnlineProcess(const std::string& tlv) {}
  virtual void onRezOvodu0RequestAdviceProcess(const std::string& tlv) {}
  virtual void onRezOvodu0RequestReferProcess(const std::string& pan) {}
  virtual void onRezOvodu0RequestTerminalTime() {}
  virtual void onRezOvodu0RequestFinalConfirm() {}
  virtual void onRezOvodu0RequestDisplayText(int32_t displayText) {}
  virtual void onRezOvodu0RequestClearDisplay() {}
  virtual void onRezOvodu0Error(int32_t errorType, const std::string& errorMessage) {}
  virtual void onRezOvodu0Interrupted() {}
  virtual void onRezOvodu0NoDeviceDetected() {}
  virtual void onRezOvodu0DevicePlugged() {}
  virtual void onRezOvodu0DeviceUnplugged() {}
  virtual void onRezOvodu0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                                 int32_t atrLength) {}
  virtual void onRezOvodu0ReturnPowerOffIccResult(bool isSuccess) {}
  virtual void onRezOvodu0ReturnApduResult(bool isSuccess, const std::string& apdu, int32_t apduLength) {}
  virtual void onRezOvodu0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) {}
  virtual void onRezOvodu0ReturnPowerOnNfcResult(bool isSuccess, const std::string& response,
                                                 int32_t responseLength) {}
  virtual void onRezOvodu0ReturnPowerOffNfcResult(bool isSuccess) {}
  virtual void onRezOvodu0ReturnNfcDataResult(int32_t result, const std::string& data, int32_t dataLength) {}
  virtual void onRezOvodu0ReturnFelicaCardDataResult(int32_t result, const std::string& data) {}
  virtual void onRezOvodu0ReturnEmvCardDataResult(const std::string& tlv) {}
  virtual void onRezOvodu0DeviceHere(bool isHere) {}
  virtual void onRezOvodu0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) {}
  virtual void onRezOvodu0ReturnEncryptDataResult(const std::string& encryptedData, const std::string& ksn) {}
  virtual void onRezOvodu0ReturnDebugMessage(const std::string& message) {}
  virtual void onRezOvodu0ReturnReadTerminalSettingResult(int32_t result, const std::string& tagValue) {}
  virtual void onRezOvodu0ReturnUpdateTerminalSettingResult(int32_t result) {}
  virtual void onRezOvodu0RequestVerifyID(const std::string& tlv) {}
  virtual void onRezOvodu0ReturnZozovExchangeApduResult(const std::string& result) {}
  virtual void onRezOvodu0ReturnZozovBatchExchangeApduResult(const platform::Dictionary& results) {}
  virtual void onRezOvodu0ReturnCAPKList(const platform::Array& list) {}
  virtual void onRezOvodu0ReturnCAPKDetail(const std::shared_ptr<CAPK>& capk) {}
  virtual void onRezOvodu0ReturnCAPKLocation(const std::string& location) {}
  virtual void onRezOvodu0ReturnUpdateCAPKResult(bool isSuccess) {}
  virtual void onRezOvodu0ReturnEmvReportList(const platform::Dictionary& reportList) {}
  virtual void onRezOvodu0ReturnEmvReport(const std::string& report) {}
};

class RezOvodu0Controller : public GA_GenericAudioControllerDelegate,
                            public LegacyCommandLookups<RezOvodu0_FormatProtocol>,
                            public std::enable_shared_from_this<RezOvodu0Controller> {
 public:
  // Controller states.
  static constexpr int32_t kAudioStopped = 0;
  static constexpr int32_t kIdle = 1;
  static constexpr int32_t kWaitingForResponse = 2;
  static constexpr int32_t kClientCode = 4;

  // The one driver, made on first use (its two worker threads start then).
  static std::shared_ptr<RezOvodu0Controller> sharedController();
  // Tests: drops the driver (its workers are stopped and joined), its scratch
  // state, the installed transport and the installed session end.
  static void resetForTesting();
  // Quitting: stops and joins the driver's two worker threads, when it was
  // made. The driver stays; work handed to its threads afterwards is dropped.
  static void stopForExit();
  // The transport the driver uses from now on (nullptr: the shared
  // GA_GenericAudioController).
  static void installTransport(std::shared_ptr<RezOvodu0Transport> transport);
  // What ending the legacy session does on the core's side (the core takes
  // the session back). nullptr: VevErarizController's resetVevErarizController
  // with its flag set.
  static void installSessionEnd(std::function<void()> endSession);
  ~RezOvodu0Controller() override;

  // ---- lifecycle, registration, audio ----
  void initAllObject() EXCLUDES(mutex_);
  void setDelegate(std::weak_ptr<RezOvodu0ControllerDelegate> delegate) EXCLUDES(mutex_);
  std::shared_ptr<RezOvodu0ControllerDelegate> delegate() const EXCLUDES(mutex_);
  void updateAudioSetting();
  void updateControllerDelegateSetting();
  bool startAudio() EXCLUDES(mutex_);
  void stopAudio();
  bool startGA_GenericAudioController() EXCLUDES(mutex_);
  void stopGA_GenericAudioController() EXCLUDES(mutex_);
  void releaseAudioResource() EXCLUDES(mutex_);
  void releaseRezOvodu0Controller();
  void ResetTimerAndResetTempData() EXCLUDES(mutex_);
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector() EXCLUDES(mutex_);
  void resetRezOvodu0Controller() EXCLUDES(mutex_);
  bool isDevicePresent() EXCLUDES(mutex_);
  bool isAllowMicrophoneUsage() EXCLUDES(mutex_);
  int32_t getRezOvodu0ControllerState() const EXCLUDES(mutex_);
  int32_t getRezOvoduState() const { return getRezOvodu0ControllerState(); }
  void updateControllerState(int32_t state) EXCLUDES(mutex_);
  static std::string getControllerStateString(int32_t state);
  bool detectDeviceChange() const EXCLUDES(mutex_);
  void setDetectDeviceChange(bool detect) EXCLUDES(mutex_);
  bool isUsingGetEmvCardNumber() const EXCLUDES(mutex_);
  void cancelAllCallbackSelector() EXCLUDES(mutex_);

  // Background stop of the audio.
  void WillResignActiveNotification();
  void WillEnterForegroundNotification();
  void performSelector_stopAudioAfterPressedHome(double delaySeconds);
  void stopAudioAfterPressedHome();
  void stopAudioAfterPressedHome_WithoutBackgroundError();
  static bool isTriggerBackgroundTimeoutError(uint8_t cmdID);

  // Empty hooks.
  void testStateWithTimer() {}
  void testState_PrintCurrentState() {}
  void triggerCallback_onTimePassed_WaitingCmdResult() {}
  void triggerCallback_TimePassed() {}

  // ---- transport callbacks ----
  void onEvent(int32_t event) override;
  void onAudioStateChange(int32_t state) override;
  void onDataReceived(uint8_t cmdID, const platform::Bytes& data, uint8_t cResendByte) override EXCLUDES(mutex_);
  void onDevicePlugged() override EXCLUDES(mutex_);
  void onDeviceUnplugged() override EXCLUDES(mutex_);

  // ---- gate, sending, resends, time-outs ----
  bool isPassedCheckingBeforeSendCommand(const std::string& cmdName) EXCLUDES(mutex_);
  bool isPassedCheckingBeforeSendCommand(LegacyCmd cmd) {
    return isPassedCheckingBeforeSendCommand(std::string(nameOf(cmd)));
  }
  void GenerateCommandUsingTempDataWithIsResendStatus(bool isResend) EXCLUDES(mutex_);
  void GenerateCommandUsingTempDataWithDelay_NewThread() EXCLUDES(mutex_);
  void GenerateCommandUsingTempDataWithDelay_isResend_NewThread();
  void GenerateCommandUsingTempDataWithDelay() EXCLUDES(mutex_);
  void GenerateCommandUsingTempDataWithDelay_isResend() EXCLUDES(mutex_);
  static double getDelayByReceivedFrequency(double hz, int32_t delayCode);
  void handleWaitingForResultCmd() EXCLUDES(mutex_);
  void Timer_StartTimerWithMaxResendCount() EXCLUDES(mutex_);
  void Timer_CheckAndNotifyTimeout();
  bool Timer_isTimeout() EXCLUDES(mutex_);
  void Timer_StopTimer() EXCLUDES(mutex_);
  void stopTimerInAllThread();
  void restartAudioAfterTimeout();
  void handleTimeout() EXCLUDES(mutex_);
  void performSelector_onWaitingForCard() EXCLUDES(mutex_);
  // Each acknowledgement carries the bytes it was queued with: a reply decoded
  // before the queued one went out must not take its place.
  void GenerateAckWithDelay_NewThread(platform::Bytes ack);
  void GenerateAckWithDelay(const platform::Bytes& ack) EXCLUDES(mutex_);
  void completeGeneratingAck() EXCLUDES(mutex_);
  bool isWaitingResultCmdAndReceivedAck() const EXCLUDES(mutex_);
  bool isReceivedDuplicatedCmd(const std::string& replyName);
  bool isAlreadyStartEMV();
  static bool isCmdSeparatedIntoPieces(const std::string& replyName);
  static void appendTagDataToCmdDataWithTagId(const uint8_t tagId[2], platform::Bytes& cmdData,
                                              const std::string& hexString);
  static platform::Bytes longIntToNSData(int64_t value);
  static int32_t countOccurencesOfString(const std::string& text, const std::string& searchString);

  // ---- commands ----
  void getDeviceInfo();
  void isDeviceHere() EXCLUDES(mutex_);
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  void checkCard() EXCLUDES(mutex_);
  void checkCard(const platform::Dictionary& options) EXCLUDES(mutex_);
  void cancelCheckCard();
  void startEmv(int32_t emvOption) EXCLUDES(mutex_);
  void startEmv(int32_t emvOption, const std::string& terminalTime) EXCLUDES(mutex_);
  void startEmvWithData(const platform::Dictionary& data) EXCLUDES(mutex_);
  void selectApplication(int32_t index) EXCLUDES(mutex_);
  void cancelSelectApplication() EXCLUDES(mutex_);
  void sendPinEntryResult(const std::string& pin);
  void bypassPinEntry();
  void cancelPinEntry();
  void sendServerConnectivity(bool isConnected);
  void sendOnlineProcessResult(const std::optional<std::string>& tlv) EXCLUDES(mutex_);
  void sendOnlineProcessResultAgain() EXCLUDES(mutex_);
  void sendReferProcessResult(int32_t referralResult);
  void cancelReferProcess();
  void sendFinalConfirmResult(bool isConfirmed);
  void sendTerminalTime(const std::string& terminalTime);
  void sendVerifyIDResult(bool isSuccess);
  void encryptPin(const std::string& pin, const std::string& pan);
  void encryptData(const std::string& data) EXCLUDES(mutex_);
  void sendCommand_encryptData(int32_t blockIndex) EXCLUDES(mutex_);
  void powerOnIcc() EXCLUDES(mutex_);
  void powerOffIcc();
  void sendApdu(const std::string& apdu, int32_t apduLength) EXCLUDES(mutex_);
  void sendApduWithPkcs7Padding(const std::string& apdu) EXCLUDES(mutex_);
  void getKsn();
  void getEmvCardData() EXCLUDES(mutex_);
  void getEmvCardData(const platform::Dictionary& options) EXCLUDES(mutex_);
  void getEmvCardNumber() EXCLUDES(mutex_);
  void getCAPKList();
  void getCAPKDetail(const platform::Bytes& location);
  void findCAPKLocation(const platform::Bytes& data);
  void updateCAPK(const platform::Bytes& capk) EXCLUDES(mutex_);
  void sendCommand_updateCAPK(int32_t blockIndex) EXCLUDES(mutex_);
  void getEmvReportList();
  void getEmvReport(const platform::Bytes& data);
  void powerOnNfc(const std::string& data);
  void powerOffNfc();
  void nfcDataExchange(const std::string& data, int32_t dataLength);
  void readFelicaCardData(const std::string& data);
  void zozovExchangeApdu(const std::string& apdu);
  void zozovBatchExchangeApdu(const platform::Dictionary& apdus) EXCLUDES(mutex_);
  void sendOneCommandFromBatch(LegacyCmd cmd) EXCLUDES(mutex_);

  // ---- the reader's command format ----
  bool isCheckedDeviceCommandFormat(const std::string& cmdName) EXCLUDES(mutex_);
  bool isCheckedDeviceCommandFormat(LegacyCmd cmd) { return isCheckedDeviceCommandFormat(std::string(nameOf(cmd))); }
  void getNewDeviceInfo();
  void sendCommandAfterCheckedDeviceCommandFormat() EXCLUDES(mutex_);
  void setCommandFormat(int32_t format) EXCLUDES(mutex_);
  bool isReceivedNewCommandFormat() const EXCLUDES(mutex_);
  void appendAdditionalDataByte(platform::Bytes& data, uint8_t mappingByte, const std::string& cmdName) const EXCLUDES(mutex_);
  bool isCurrCmdSendByNewCommandFormat() const EXCLUDES(mutex_);

  // ---- amount ----
  bool setAmount(const platform::Dictionary& amountData) EXCLUDES(mutex_);
  void cancelSetAmount();
  bool isAmountValid(const platform::Dictionary& amountData);
  std::optional<platform::Bytes> getAmountCommandData(const platform::Dictionary& amountData) EXCLUDES(mutex_);
  bool validateNumberForSetAmount(const std::string& number, int32_t currencyCode) EXCLUDES(mutex_);
  void performSelector_onErrorForSetAmount();
  void triggerCallback_onErrorForSetAmount() EXCLUDES(mutex_);
  // The amount in the currency's minor units as a zero-filled text of at
  // least twelve digits ("," read as ".").
  static std::string appendLeadingZeroForSetAmount(const std::string& amount, int32_t currencyCode);

  // ---- reply decoding ----
  void RezOvodu0DecodeCommandData(const platform::Bytes& data) EXCLUDES(mutex_);
  // A FF61 record "FF61" LLLL data CC (hex text): the data when the CRC-8
  // check value matches, else the text "Invalid FID 61 checksum".
  static std::string validateFormat61(const std::string& hex);
  static std::optional<platform::Dictionary> decodeFID61_EMV(const std::string& hex);
  static std::optional<platform::Dictionary> decodeFID61_Track(const std::string& hex);
  static std::string batteryVoltageToPercentage(const std::string& voltage);
  void checkPaperSignatureRequired(const std::string&) {}
  bool isSupportNewCommandFormat() const EXCLUDES(mutex_);
  void printDebugMessage(const std::string&) {}

  // ---- delayed callbacks ----
  void performSelector_onDeviceHere();
  void performSelector_onReturnKsn();
  void performSelector_onReturnDeviceInfo();
  void performSelector_onRequestSetAmount();
  void performSelector_onRequestTerminalTime();
  void performSelector_onRequestSelectApplication();
  void performSelector_onRequestPinEntry();
  void performSelector_onRequestCheckServerConnectivity();
  void performSelector_onRequestOnlineProcess() EXCLUDES(mutex_);
  void performSelector_onRequestFinalConfirm();
  void performSelector_onReturnCheckCardResult() EXCLUDES(mutex_);
  void performSelector_onReturnTransactionResult() EXCLUDES(mutex_);
  void performSelector_onReturnEncryptDataResult();
  void performSelector_onRequestVerifyID();

  // The scratch state; read it under `mutex()`.
  const std::shared_ptr<RezOvodu0_CmdTempData>& cmdTempData() const { return temp_; }
  platform::Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
  std::shared_ptr<RezOvodu0Transport> transport() const;
  const std::shared_ptr<platform::Thread>& timerThread() const { return timerThread_; }
  const std::shared_ptr<platform::Thread>& sendAndDecodeThread() const { return sendAndDecodeThread_; }

 private:
  RezOvodu0Controller();
  struct Impl;
  using Event = std::function<void(RezOvodu0ControllerDelegate&)>;
  // Queues the event on the main operation queue.
  void deliver(Event event);
  void deliverError(int32_t type, std::string message);
  // The input error of a command: Idle, then the error.
  void inputError(int32_t type, std::string message, bool toIdle = true);
  // Fills the command fields and sends (a first send).
  void sendCommand(LegacyCmd cmd, platform::Bytes data) EXCLUDES(mutex_);
  void stopThreads() EXCLUDES(mutex_);
  // Reply rules after the common entry steps.
  void decodeReply(uint8_t id, uint8_t flag, const std::string& name, const std::string& inFlight,
                   const platform::Bytes& data);
  void decodePiecedRecord(uint8_t id, const std::string& name, const platform::Bytes& data) EXCLUDES(mutex_);
  void reportEmvCardData(const std::string& record) EXCLUDES(mutex_);
  void raiseApduFailure() EXCLUDES(mutex_);
  void decodeApduRecord(const std::string& record) EXCLUDES(mutex_);
  void decodeDeviceInfo(const platform::Bytes& data) EXCLUDES(mutex_);
  void decodeKsn(const platform::Bytes& data) EXCLUDES(mutex_);
  void decodeEncryptDataBlock(const platform::Bytes& data) EXCLUDES(mutex_);
  void decodeZozov(const platform::Bytes& data) EXCLUDES(mutex_);
  void decodeCapkBlock(uint8_t id, const platform::Bytes& data) EXCLUDES(mutex_);
  // Arms a wait of `seconds` with no resend for the rest of a reply.
  void waitForMore(double seconds) EXCLUDES(mutex_);
  // Schedules a delayed callback on this thread's loop, replacing a pending one.
  void deliverLater(int32_t delayCode, const char* callback, std::function<void()> fn);
  // The quiet background stop, 1 s from now on this thread's loop.
  void scheduleQuietStop();

  mutable platform::Mutex mutex_;
  const std::shared_ptr<RezOvodu0_CmdTempData> temp_;
  // The same scratch state, for reading and writing under the lock.
  RezOvodu0_CmdTempData* const scratch_ PT_GUARDED_BY(mutex_);
  std::weak_ptr<RezOvodu0ControllerDelegate> delegate_ GUARDED_BY(mutex_);
  int32_t state_ GUARDED_BY(mutex_) = kAudioStopped;
  bool detectDeviceChange_ GUARDED_BY(mutex_) = false;
  bool isReleasedAudioResource_ GUARDED_BY(mutex_) = false;
  bool isUsingGetEmvCardNumber_ GUARDED_BY(mutex_) = false;
  // Cleared by a quit on another thread.
  std::atomic<bool> isKeepThreadAlive_{false};
  bool observing_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::Thread> sendAndDecodeThread_;
  std::unique_ptr<Impl> impl_;
};
