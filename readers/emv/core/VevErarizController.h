#pragma once
// VevErarizController: the API core of the EMV reader stack.
//
// Every command to a reader of current firmware passes one road here: the gate
// (may it be sent now? is the product known, or must Init go first?), the
// command-data dictionary, the block split, generation on the send-and-decode
// thread with the command's own time-out and tries, the resend timer on the
// timer thread, and on the way back the receive path: channel errors, blocks
// with their ACKs and NACKs, validation of the API frame and the hand-over to the
// reply decoder. Events leave through the PS_ entry points, each of which names
// the event and hands an immutable copy of its wrapper to the delegate's generic
// callback on the main operation queue.
//
// The transport is reached only through VevErarizTransport (installTransport);
// the legacy drivers through VevErarizLegacyDrivers (installLegacyDrivers); the
// reply decoder through installReplyDecoder. Nothing is installed by a static
// initialiser.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/decimal.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "readers/emv/core/VevErarizTransport.h"
#include "readers/emv/core/VevErariz_CmdTempData.h"
#include "readers/emv/core/VevErariz_FormatProtocol.h"
#include "readers/emv/core/VevErariz_Keys.h"

namespace platform::graphics {
class Image;
}  // namespace platform::graphics

// The record of one certification-authority public key, as hex texts.
class CAPK : public platform::Object {
 public:
  std::string location;
  std::string index;
  std::string size;
  std::string rid;
  std::string modulus;
  std::string exponent;
  std::string checksum;
  KUVARO_CLASS(CAPK)
};

// The receiver of the core's events. Every operation is optional.
class VevErarizControllerDelegate {
 public:
  virtual ~VevErarizControllerDelegate() = default;
  // Every event, as an immutable copy of its wrapper taken when it was raised.
  virtual void onVevErarizGenericCallback(const platform::Dictionary& wrapper) {}

  // ==== event operations (dispatch) ====
  // Each event's own operation, called on the main queue after its generic
  // delivery. A delegate that does not override one misses that call. Integer
  // arguments are the core's per-type numbers; objects (peripheral, accessory,
  // CAPK) travel as values holding the object.
  virtual void onVevErarizBatteryLow(int32_t) {}
  virtual void onVevErarizWaitingForCard() {}
  virtual void onVevErarizWaitingForCard(int32_t) {}
  virtual void onVevErarizReturnMagStripeCardNumber(int32_t, const std::string&) {}
  virtual void onVevErarizReturnCheckCardResult(int32_t, const platform::Dictionary&) {}
  virtual void onVevErarizReturnCancelCheckCardResult(bool) {}
  virtual void onVevErarizReturnBatchData(const std::string&) {}
  virtual void onVevErarizReturnTransactionResult(int32_t, const platform::Dictionary&) {}
  virtual void onVevErarizReturnDeviceInfo(const platform::Dictionary&) {}
  virtual void onVevErarizReturnReversalData(const std::string&) {}
  virtual void onVevErarizReturnKsn(const platform::Dictionary&) {}
  virtual void onVevErarizOnlineProcessDataDetected() {}
  virtual void onVevErarizBatchDataDetected() {}
  virtual void onVevErarizReversalDataDetected() {}
  virtual void onVevErarizRequestSelectApplication(const platform::Array&) {}
  virtual void onVevErarizRequestSetAmount() {}
  virtual void onVevErarizRequestCheckServerConnectivity() {}
  virtual void onVevErarizRequestOnlineProcess(const std::string&) {}
  virtual void onVevErarizRequestTerminalTime() {}
  virtual void onVevErarizRequestFinalConfirm() {}
  virtual void onVevErarizRequestDisplayText(int32_t) {}
  virtual void onVevErarizRequestClearDisplay() {}
  virtual void onVevErarizRequestPinEntry(int32_t) {}
  virtual void onVevErarizError(int32_t, const std::string&) {}
  virtual void onVevErarizAudioInterrupted() {}
  virtual void onVevErarizNoDeviceDetected() {}
  virtual void onVevErarizDevicePlugged() {}
  virtual void onVevErarizDeviceUnplugged() {}
  virtual void onVevErarizReturnPowerOnIccResult(const platform::Dictionary&) {}
  virtual void onVevErarizReturnPowerOffIccResult(bool) {}
  virtual void onVevErarizReturnApduResult(const platform::Dictionary&) {}
  virtual void onVevErarizReturnEncryptPinResult(const platform::Dictionary&) {}
  virtual void onVevErarizReturnEncryptPinResult(const std::string&, const std::string&) {}
  virtual void onVevErarizReturnEncryptDataResult(const platform::Dictionary&) {}
  virtual void onVevErarizReturnPowerOnNfcResult(bool, const std::string&, int32_t) {}
  virtual void onVevErarizReturnPowerOffNfcResult(bool) {}
  virtual void onVevErarizReturnNfcDataResult(int32_t, const std::string&, int32_t) {}
  virtual void onVevErarizReturnFelicaCardDataResult(int32_t, const std::string&) {}
  virtual void onVevErarizReturnEmvCardDataResult(const std::string&) {}
  virtual void onVevErarizReturnEmvCardNumber(const std::string&) {}
  virtual void onVevErarizReturnEmvCardBalance(const std::string&) {}
  virtual void onVevErarizReturnEmvTransactionLog(const platform::Array&) {}
  virtual void onVevErarizReturnEmvLoadLog(const platform::Array&) {}
  virtual void onVevErarizDeviceHere(bool) {}
  virtual void onVevErarizReturnReadTerminalSettingResult(int32_t, const std::string&) {}
  virtual void onVevErarizReturnUpdateTerminalSettingResult(int32_t) {}
  virtual void onVevErarizRequestVerifyID(const std::string&) {}
  virtual void onVevErarizReturnZozovExchangeApduResult(const std::string&) {}
  virtual void onVevErarizReturnZozovBatchExchangeApduResult(const platform::Dictionary&) {}
  virtual void onVevErarizRequestPrintData(int32_t, bool) {}
  virtual void onVevErarizWaitingReprintOrPrintNext() {}
  virtual void onVevErarizReturnPrintResult(int32_t) {}
  virtual void onVevErarizPrintDataEnd() {}
  virtual void onVevErarizPrintDataCancelled() {}
  virtual void onVevErarizReturnPhoneNumber(int32_t, const std::string&) {}
  virtual void onVevErarizRequestConfirmAmount() {}
  virtual void onVevErarizReturnAmountConfirmResult(bool) {}
  virtual void onVevErarizReturnAmount(const std::string&, const std::string&) {}
  virtual void onVevErarizReturnAmount(const platform::Dictionary&) {}
  virtual void onVevErarizReturnEnableInputAmountResult(bool) {}
  virtual void onVevErarizReturnDisableInputAmountResult(bool) {}
  virtual void onVevErarizReturnPinEntryResult(int32_t, const platform::Dictionary&) {}
  virtual void onVevErarizReturnPinEntryResult(int32_t, const std::string&, const std::string&) {}
  virtual void onVevErarizReturnInjectSessionKeyResult(bool) {}
  virtual void onVevErarizReturnInjectMasterKeyResult(bool, const std::string&) {}
  virtual void onVevErarizBTv2ScanTimeout() {}
  virtual void onVevErarizBTv2DeviceListRefresh(const platform::Array&) {}
  virtual void onVevErarizBTv2Connected() {}
  virtual void onVevErarizBTv2Connected(const platform::Value&) {}
  virtual void onVevErarizBTv2Disconnected() {}
  virtual void onVevErarizBTv4DeviceListRefresh(const platform::Array&) {}
  virtual void onVevErarizBTv4Connected() {}
  virtual void onVevErarizBTv4Connected(const platform::Value&) {}
  virtual void onVevErarizBTv4Disconnected() {}
  virtual void onVevErarizBTv4ScanTimeout() {}
  virtual void onVevErarizBTv4ConnectTimeout() {}
  virtual void onVevErarizRequestEnableBluetoothInSettings() {}
  virtual void onVevErarizReturnStartPinEntryResult(bool) {}
  virtual void onVevErarizReturnCAPKList(const platform::Array&) {}
  virtual void onVevErarizReturnCAPKDetail(const platform::Value&) {}
  virtual void onVevErarizReturnCAPKLocation(const std::string&) {}
  virtual void onVevErarizReturnUpdateCAPKResult(bool) {}
  virtual void onVevErarizReturnEmvReportList(const platform::Dictionary&) {}
  virtual void onVevErarizReturnEmvReport(const std::string&) {}
  virtual void onVevErarizSessionInitialized() {}
  virtual void onVevErarizSessionFailedToStart() {}
  virtual void onVevErarizReturnDebugMessage(const std::string&) {}
  virtual void onVevErarizReturnOtaResult(const std::string&) {}
  // ==== end event operations (dispatch) ====
};

// The outside firmware-update controller the app may hand in.
class VevErarizOtaController {
 public:
  virtual ~VevErarizOtaController() = default;
  virtual void forceStop() {}
  virtual void receiveOTAResponse(const platform::Dictionary& response) {}
};

class VevErarizController : public VevErarizTransportReceiver,
                            public std::enable_shared_from_this<VevErarizController> {
 public:
  // Controller states.
  static constexpr int32_t kCommLinkUninitialized = 0;
  static constexpr int32_t kIdle = 1;
  static constexpr int32_t kWaitingForResponse = 2;
  static constexpr int32_t kPrinting = 3;
  // Engines named by getApiCoreFormat.
  static constexpr int32_t kApiCoreRezOvodu0 = 1;
  static constexpr int32_t kApiCoreZiriZav0 = 3;
  static constexpr int32_t kApiCoreTlv = 10;

  using ReplyDecoder = std::function<void(const platform::Dictionary& frame)>;

  static std::shared_ptr<VevErarizController> sharedController();
  // Tests: removes the observers, forgets the instance, its scratch state (the
  // threads end) and everything installed.
  static void resetForTesting();

  // The seams. Install before the first command; a null argument uninstalls.
  static void installTransport(std::shared_ptr<VevErarizTransport> transport);
  static void installLegacyDrivers(std::shared_ptr<VevErarizLegacyDrivers> drivers);
  // The reply decoder receives every accepted API frame: apiCommandID,
  // apiCommandData, isEqualToPreviousChannelData, isResendFromFw.
  static void installReplyDecoder(ReplyDecoder decoder);
  // Whether a transport, and a reply decoder, were installed (the product's
  // set-up installs its own only where nothing was installed before it).
  static bool hasInstalledTransport();
  static bool hasInstalledReplyDecoder();

  VevErarizController();
  ~VevErarizController() override;

  // ---- lifecycle, delegate, states ----
  void setDelegate(std::weak_ptr<VevErarizControllerDelegate> delegate);
  std::shared_ptr<VevErarizControllerDelegate> delegate() const;
  void initAllObject();
  void updateClientSetting();
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  void setDetectDeviceChange(bool detect) { detectDeviceChange_ = detect; }
  static std::string getApiVersion() { return "1.0.0"; }
  std::string getApiBuildNumber();
  int32_t getVevErarizState() const { return state_.load(); }
  int32_t getVevErarizControllerState() const { return state_.load(); }
  void updateControllerState(int32_t state);
  static std::string getControllerStateString(int32_t state);
  void resetVevErarizController() { resetVevErarizController(true); }
  void resetVevErarizController(bool clearProductDetection);
  void resetSessionTokenData();
  void ResetTimerAndResetTempData();
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  void stopVevErariz();
  void releaseAudioResource();
  void resetAfterAudioPluggedAndUnplugged();
  void cancelAllCallbackSelector();
  void performSelector_stopAudioAfterPressedHome();
  void stopAudioAfterPressedHome();
  void stopAudioAfterPressedHome_WithoutBackgroundError();
  void stopAudioAutomaticallyInBackground();
  void WillResignActiveNotification();
  void WillEnterForegroundNotification();
  static platform::Dictionary decodeTlv(std::string_view hex);
  static std::string zozovGetIccData(std::string_view hex);

  // ---- command table and API frame ----
  // Checks a reassembled reader frame; status refusals raise their event first.
  platform::Dictionary validateChannelData(const platform::Bytes& frame);

  // ---- scratch state ----
  std::shared_ptr<VevErariz_CmdTempData> cmdTempData() const { return temp_; }
  void addCommandHistory_Sent(const std::string& name) { temp_->addCommandHistory_Sent(name); }
  void addCommandHistory_Received(const std::string& name) { temp_->addCommandHistory_Received(name); }
  // The stack's debug hook: the text is discarded, so no frame text, PIN, card
  // number, track or key built for debugging ever reaches a log.
  void printDebugMessage(std::string_view) {}

  // ---- gate and command generation ----
  bool isAllowToSendCommand(const std::string& cmdName, const std::string& functionName,
                            const platform::Dictionary* input);
  void resetAllCommandDataDict();
  void init0x50() { init0x50(true, "viewController"); }
  void init0x50(bool checkWithGate, std::string_view callFrom);
  void continuePreviousCommandAfterInit(std::string_view callFrom);
  bool isUnknownProduct();
  void appendVendorSessionTokenData();
  void GenerateNewCommandAndStartNewTimer() { GenerateCommand(false, true, true); }
  void GenerateCommand(bool isResend, bool isDecreaseSendTryLeft, bool isStartNewTimer);
  void GenerateCommandInSubThread() { GenerateCommandInSubThreadWithDelay(); }
  void GenerateCommandInSubThreadWithDelay();

  // ---- public command pattern ----
  // The one routine behind every public command: gate (which may hold the call
  // for the replay after Init), input checks (`build` answers nullopt after
  // reporting a failed check), routing by engine, the TLV data into the
  // command-data dictionary and the send. A legacy engine gets `legacy` with its
  // format; without one it answers error 56, so no caller waits for nothing.
  void runPublicCommand(const std::string& cmdName, const std::string& functionName,
                        const platform::Dictionary* input,
                        const std::function<std::optional<platform::Bytes>()>& build,
                        const std::function<bool(int32_t apiCoreFormat)>& legacy = {});
  // The echo command (host 800E; the reader answers 000F with the same data),
  // for block and link checks: the input's kKey_Wrapper_NSDataData is the frame's data.
  void echo(const platform::Dictionary& input);
  // Names of the operations that a held call may replay.
  static const std::map<std::string, std::function<void(VevErarizController&, const platform::Dictionary&)>>&
  replayTable();

  // ---- blocks, acknowledgements, receive path ----
  void handleSendHugeData();
  void genericSendBlockCommand(int32_t blockIndex);
  void generateChannelAck(int32_t status, int32_t currentBlockIndex, int32_t maxBlockIndex,
                          std::string_view triggerFrom);
  void generateResponseAck(const std::string& ackName);
  void onDataReceived(const platform::Dictionary& dict) override;
  void TriggerCallback_onDetectedLargeTlvData(const platform::Bytes& wholeFrame, int32_t blockIndex);
  static std::string getCommandIdBeforeReceivedAllBlocks(const platform::Bytes& wholeFrame);
  static std::string getFirstTagIdBeforeReceivedAllBlocks(const platform::Bytes& wholeFrame);
  void decodeTlvCommandFormat(const platform::Dictionary& frame);

  // ---- timers, resends, time-outs ----
  void startNewTimer(double timeoutSeconds, int32_t resendCount, bool isSendNackAfterTimeout,
                     std::string_view triggerFrom);
  void Timer_StartTimerWithMaxResendCount();
  void Timer_CheckAndNotifyTimeout();
  bool Timer_isTimeout();
  void Timer_StopTimer();
  void stopTimerInAllThread();
  void restartAudioAfterTimeout();
  void handleWaitingForResultCmd();
  void handleTimeout();

  // ---- comm modes and audio events ----
  void setCommMode(int32_t mode);
  int32_t getCurrentCommMode();
  bool isValidMode_Audio();
  bool isValidMode_BTv2();
  bool isValidMode_BTv4();
  void triggerInvalidModeError_Unknown();
  void triggerInvalidModeError_Audio();
  void triggerInvalidModeError_BTv2();
  void triggerInvalidModeError_BTv4();
  bool startAudio();
  void stopAudio();
  bool isDevicePresent();
  bool isAllowMicrophoneUsage();
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;
  void onEvent(int32_t code) override;
  void onAudioStateChange(int32_t state) override;

  // ---- hand-off ----
  void switchToVevErariz();
  void switchToRezOvodu0();
  void switchToZiriZav0_BTv2();
  void switchToZiriZav0_BTv4();
  // ==== hand-off: forwarding to the legacy drivers (begin) ====
  // A public command for the legacy driver in use (apiCore 1 or 3), through
  // the installed VevErarizLegacyDrivers: nullopt when none is installed or
  // the driver has no such operation, else the operation's result.
  std::optional<platform::Value> forwardToLegacy(int32_t apiCore, const std::string& operation,
                                                 const platform::Dictionary& arguments = {});
  // The legacy routing of one public command, for runPublicCommand: the
  // operation each driver gets (nullptr: that driver has none, so error 56)
  // with the same arguments.
  std::function<bool(int32_t)> legacyRoute(const char* rezOvodu0Operation, const char* ziriZav0Operation,
                                           platform::Dictionary arguments = {});
  // The same for the CAPK and report commands, which only the audio driver
  // serves: it takes the TLV data the checks built (`built`, read when the
  // route runs) under kKey_Wrapper_NSDataData.
  std::function<bool(int32_t)> routeWithData(const char* rezOvodu0Operation, const platform::Bytes& built);
  // The transport's connected Bluetooth LE reader, as the core names it.
  platform::Value connectedPeripheralBTv4();
  // ==== hand-off: forwarding (end) ====

  // ---- routing, products, update hooks ----
  int32_t getApiCoreFormat();
  bool isZiriZav();
  int32_t getDefaultValueByProductID_pinEntryKeySource();
  void setCallbackType(std::string_view type);
  int32_t getApiCallbackFormat();
  void setOTAController(std::shared_ptr<VevErarizOtaController> controller);
  std::shared_ptr<VevErarizOtaController> getOTAController() const;
  void forceStopOtaController();

  // ---- events ----
  void TriggerCallback_onVevErarizGenericCallback(platform::Dictionary& wrapper);
  void PS_onError(platform::Dictionary wrapper);
  void PS_onBatteryLow(platform::Dictionary wrapper);
  void PS_onReturnDeviceHere(platform::Dictionary wrapper);
  void PS_onReturnCheckCardResult(platform::Dictionary wrapper);
  void PS_onRequestEnableBluetoothInSettings(platform::Dictionary wrapper);
  void PS_onAudioInterrupted(platform::Dictionary wrapper);
  void PS_onAudioNoDeviceDetected(platform::Dictionary wrapper);
  void PS_onAudioPlugged(platform::Dictionary wrapper);
  void PS_onAudioUnplugged(platform::Dictionary wrapper);
  void PS_onOnlineProcessDataDetected(platform::Dictionary wrapper);
  void PS_onBatchDataDetected(platform::Dictionary wrapper);
  void PS_onReversalDataDetected(platform::Dictionary wrapper);
  void PS_onBTv4Connected(platform::Dictionary wrapper);
  // Error event with a fresh wrapper {EnumValue1, StringData1}.
  void raiseError(int32_t value, std::string_view text);

  // ==== dispatch, decoder and links (sale road, receiving side) ====
  // The remaining event operations. Each names the event in its wrapper, does
  // its bookkeeping, hands a snapshot to the generic callback and then posts its
  // own delegate operation(s) to the main queue, each a block of its own that
  // reads the delegate when it runs.
  void PS_onReturnDeviceInfo(platform::Dictionary wrapper);
  void PS_onReturnKsn(platform::Dictionary wrapper);
  void PS_onWaitingForCard(platform::Dictionary wrapper);
  void PS_onReturnMagStripeCardNumber(platform::Dictionary wrapper);
  void PS_onReturnCancelCheckCardResult(platform::Dictionary wrapper);
  void PS_onRequestDisplayText(platform::Dictionary wrapper);
  void PS_onRequestClearDisplayText(platform::Dictionary wrapper);
  void PS_onRequestTerminalTime(platform::Dictionary wrapper);
  void PS_onRequestSetAmount(platform::Dictionary wrapper);
  void PS_onRequestConfirmAmount(platform::Dictionary wrapper);
  void PS_onReturnAmountConfirmResult(platform::Dictionary wrapper);
  void PS_onReturnAmount(platform::Dictionary wrapper);
  void PS_onReturnEnableInputAmountResult(platform::Dictionary wrapper);
  void PS_onReturnDisableInputAmountResult(platform::Dictionary wrapper);
  void PS_onRequestSelectApplication(platform::Dictionary wrapper);
  void PS_onRequestPinEntry(platform::Dictionary wrapper);
  void PS_onReturnPinEntryResult(platform::Dictionary wrapper);
  void PS_onRequestFinalConfirm(platform::Dictionary wrapper);
  void PS_onRequestVerifyID(platform::Dictionary wrapper);
  void PS_onRequestCheckServerConnectivity(platform::Dictionary wrapper);
  void PS_onRequestOnlineProcess(platform::Dictionary wrapper);
  void PS_onReturnReversalData(platform::Dictionary wrapper);
  void PS_onReturnBatchData(platform::Dictionary wrapper);
  void PS_onReturnTransactionResult(platform::Dictionary wrapper);
  void PS_onBTv2DeviceListRefresh(platform::Dictionary wrapper);
  void PS_onBTv2Connected(platform::Dictionary wrapper);
  void PS_onBTv2Disconnected(platform::Dictionary wrapper);
  void PS_onBTv2ScanTimeout(platform::Dictionary wrapper);
  void PS_onBTv4DeviceListRefresh(platform::Dictionary wrapper);
  void PS_onBTv4Disconnected(platform::Dictionary wrapper);
  void PS_onBTv4ScanTimeout(platform::Dictionary wrapper);
  void PS_onBTv4ConnectTimeout(platform::Dictionary wrapper);
  void PS_onReturnPowerOnIccResult(platform::Dictionary wrapper);
  void PS_onReturnPowerOffIccResult(platform::Dictionary wrapper);
  void PS_onReturnApduResult(platform::Dictionary wrapper);
  void PS_onReturnZozovExchangeApduResult(platform::Dictionary wrapper);
  void PS_onReturnZozovBatchExchangeApduResult(platform::Dictionary wrapper);
  void PS_onReturnEncryptPinResult(platform::Dictionary wrapper);
  void PS_onReturnEncryptDataResult(platform::Dictionary wrapper);
  void PS_onReturnPowerOnNfcResult(platform::Dictionary wrapper);
  void PS_onReturnPowerOffNfcResult(platform::Dictionary wrapper);
  void PS_onReturnNfcDataResult(platform::Dictionary wrapper);
  void PS_onReturnNfcFelicaDataResult(platform::Dictionary wrapper);
  void PS_onReturnEmvCardDataResult(platform::Dictionary wrapper);
  void PS_onReturnEmvCardNumber(platform::Dictionary wrapper);
  void PS_onReturnEmvCardBalance(platform::Dictionary wrapper);
  void PS_onReturnEmvTransactionLog(platform::Dictionary wrapper);
  void PS_onReturnEmvLoadLog(platform::Dictionary wrapper);
  void PS_onReturnReadTerminalSettingResult(platform::Dictionary wrapper);
  void PS_onReturnUpdateTerminalSettingResult(platform::Dictionary wrapper);
  void PS_onRequestPrintData(platform::Dictionary wrapper);
  void PS_onReturnPrintResult(platform::Dictionary wrapper);
  void PS_onWaitingReprintOrPrintNext(platform::Dictionary wrapper);
  void PS_onPrintDataEnd(platform::Dictionary wrapper);
  void PS_onPrintDataCancelled(platform::Dictionary wrapper);
  void PS_onReturnPhoneNumber(platform::Dictionary wrapper);
  void PS_onReturnInjectSessionKeyResult(platform::Dictionary wrapper);
  void PS_onReturnInjectMasterKeyResult(platform::Dictionary wrapper);
  void PS_onReturnCAPKList(platform::Dictionary wrapper);
  void PS_onReturnCAPKDetail(platform::Dictionary wrapper);
  void PS_onReturnCAPKLocation(platform::Dictionary wrapper);
  void PS_onReturnUpdateCAPKResult(platform::Dictionary wrapper);
  void PS_onReturnEmvReportList(platform::Dictionary wrapper);
  void PS_onReturnEmvReport(platform::Dictionary wrapper);

  // Link queries, the generic function and the update hooks.
  platform::Value isConnectedBTv2Device();
  platform::Value isConnectedBTv4Device();
  void BluetoothTesting_Internal(const platform::Dictionary&) {}
  // "getRezOvoduControllerState" and "getZiriZavControllerState" answer a
  // number; "sendApdu" and every other name answer null.
  platform::Value genericVevErarizFunction(const platform::Dictionary& input);
  void sendOTACommand(const platform::Dictionary& input);
  void OTA_Generic_Internal(const platform::Dictionary& input);

  // The sale-road reply decoder: every accepted API frame of a reader of
  // current firmware (the common path, the response acknowledgements, the
  // duplicate rule and the sale-flow frames). installSaleReplyDecoder makes it
  // the core's reply decoder.
  static void installSaleReplyDecoder();
  void decodeSaleReply(const platform::Dictionary& frame);

  // Bluetooth LE and Bluetooth 2.0 links. A reader (peripheral) is named by
  // its identifier text. Reconnects are scheduled and cancelled on the main
  // run loop; the transport's link events are handled on the main thread.
  static constexpr int32_t kConnectRetriesBTv4 = 8;
  static constexpr double kReconnectDelayBTv4 = 2.1;
  void scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout);
  void scanBTv4(const std::vector<std::string>& names) { scanBTv4(names, 120); }
  void stopScanBTv4();
  void connectBTv4withUUID(const platform::Value& uuid, int32_t connectTimeout);
  void connectBTv4(const platform::Value& peripheral);
  void connectBTv4(const platform::Value& peripheral, int32_t connectTimeout);
  void disconnectBTv4();
  std::string getPeripheralUUID(const platform::Value& peripheral);
  void sendStartUpCommand();
  void reconnectBTv4();
  void resetConnectingFlagAndSelectorBTv4();
  void stopScanAndClearFoundPeripheralsBTv4();
  void disconnectBTv4AndResetState(std::string_view label);
  void disconnectBTv4AndResetStateWithDelay();
  bool isBTv4ConnectTimeout();
  void scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                int32_t scanTimeout);
  void stopScanBTv2();
  void connectBTv2(const platform::Value& accessory);
  void disconnectBTv2();
  void enableBTDiscoveryMode();
  void disableBTDiscoveryMode();
  void enableBTDiscoveryMode_Internal(const platform::Dictionary& input);
  void onBTv4DeviceListRefreshWithDict(const std::vector<std::string>& found,
                                       const std::vector<std::string>& connected) override;
  void onBTv4PeripheralRetrievedByUUID(const std::vector<std::string>& peripherals) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const platform::Dictionary& dict) override;
  void onBTv4ScanTimeout() override;
  void onBTv4Error(int32_t code) override;
  void onBTv4WillRestoreState() override;
  void onBTv2DeviceListRefresh(const platform::Array& devices) override;
  void onBTv2DeviceConnected() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2ScanTimeout() override;
  void onBTv2Error(int32_t code) override;

 private:
  // The tag of the controller's log lines, from whichever of its files.
  static constexpr std::string_view kLogTag = "VevErariz";
  // Texts more than one of its files use: the refusal of a command the link
  // cannot carry, and the command name of the Bluetooth start-up.
  static constexpr const char* kNotAvailable = "ErrorType_CommandNotAvailable: Command not available.";
  static constexpr const char* kStartUp = "kCmdSet_BluetoothStartUp_0x55";
  using DelegateBlock = std::function<void(VevErarizControllerDelegate&, const platform::Dictionary&)>;
  // The event pattern: name, generic delivery, `after`, then each block posted
  // to the main queue as an operation of its own.
  void deliver(std::string_view name, platform::Dictionary& wrapper, std::vector<DelegateBlock> blocks,
               const std::function<void()>& after = {});
  void clearCommandHistoryAfterEvent();
  // Decoder helpers.
  void raiseLater(void (VevErarizController::*event)(platform::Dictionary), std::string_view name,
                  platform::Dictionary wrapper);
  void raiseErrorLater(const platform::Dictionary& wrapper, int32_t value, std::string_view text);
  void lastTransactionStep(const platform::Dictionary& tags);
  void decodeCheckCardResult(const platform::Dictionary& tags, platform::Dictionary wrapper);
  void decodeDeviceInfo(const platform::Dictionary& tags, platform::Dictionary wrapper);
  void decodeInitResult(const platform::Dictionary& tags);
  // Replies beyond the sale: card data, chip, security, settings and CAPK
  // (decoder_data), and the print pull (decoder_print). Each answers whether
  // the name was one of its own. Some data rows read the frame's data whole.
  bool decodeDataReply(const std::string& name, const platform::Dictionary& tags, platform::Dictionary& wrapper,
                       const platform::Dictionary& frame);
  bool decodePrintReply(const std::string& name, const platform::Dictionary& tags, platform::Dictionary& wrapper);
  void scheduleReconnectBTv4();
  void connectionTimedOutBTv4();

 public:
  // ==== end dispatch, decoder and links ====

  // ---- wrapper readers and enumeration conversions ----
  static int64_t getDictData_GlobalEmvEnum(const platform::Dictionary& dict, std::string_view key);
  static std::string getDictData_StringData(const platform::Dictionary& dict, std::string_view key);
  static bool getDictData_BoolValue(const platform::Dictionary& dict);
  static int64_t getDictData_IntValue(const platform::Dictionary& dict, std::string_view key);
  static platform::Dictionary getDictData_DictData(const platform::Dictionary& dict);
  static platform::Array getDictData_ArrayData(const platform::Dictionary& dict);
  static platform::Value getDictData_NSObject(const platform::Dictionary& dict);
  static int32_t convertGlobalEmvEnumToVevErarizEnum(const platform::Dictionary& dict, std::string_view key);
  static int32_t convertVevErarizEnumToGlobalEnum_CurrencyCharacter(int32_t value);

  // ---- reply utilities ----
  static platform::Dictionary Utility_getDeviceInfoDict(const platform::Dictionary& tlv);
  static std::string batteryVoltageToPercentage(std::string_view voltage);
  static platform::Dictionary getEncryptionMethodDict(std::string_view bits);
  static std::string getEncryptionMethodTlv(const platform::Dictionary& dict);
  static std::vector<std::shared_ptr<CAPK>> CAPKUtility_getCAPKListArray(std::string_view hex);
  static std::shared_ptr<CAPK> CAPKUtility_getCAPKListDetailObject(std::string_view hex);
  static std::string CAPKUtility_findCAPKLocationString(std::string_view hex);
  static platform::Dictionary EmvReportUtility_getEmvReportDict(std::string_view hex);
  static std::string getCurrencyCharacterHexString(int32_t value);
  static bool isLastTransactionCommand(const platform::Dictionary& tlv);
  static int32_t getPrinterStatus_DF52(std::string_view value);
  static bool getBoolTagValue_DF35_DE(std::string_view value);
  static std::string getStringTagValue_DF822D_EncryptionErrorStatus(std::string_view value);
  static std::string getCurrentTimeString();
  void setLogChannelCommand(bool log);

  // ==== print mode (begin) ====
  // Receipts printed on a ZiriZav reader: startPrinting (number of receipts,
  // seconds the reader waits for the next data) turns print mode on and sends
  // 8108; the reader then pulls each receipt in 512-byte pieces (010A), the
  // first of which the app gives with sendPrintData; 0118 ends print mode.
  // Engines of old firmware answer both commands with error 56.
  void startPrinting(int32_t receipts, int32_t printNextDataTimeout);
  void startPrinting_Internal(const platform::Dictionary& input);
  // Empty data sends nothing.
  void sendPrintData(const platform::Bytes& data);
  // {NSDataData: piece, IntValue1: its index, IntValue2: the last index}.
  void sendPrintData_Internal(const platform::Dictionary& input);
  bool isPrintingMode();
  static bool isValidPrintModeCommand(std::string_view cmdName);
  void clearPrintModeDict();
  // While printing: arms the command timer for "printNextDataTimeout" + 3 s
  // with no resend; the decoder re-arms it with each message of the reader
  // but the end of printing. Outside print mode it does nothing.
  void startPrintModeTimeoutTimer();
  void cancelPrint() {}
  // The printer command builder's texts; a refused build is error 46 with the
  // builder's text, and "" in place of the command.
  std::string getBarcodeCommand(const platform::Dictionary& input);
  std::string getImageCommand(const platform::graphics::Image& picture);  // threshold 150, bit image
  std::string getImageCommand(const platform::graphics::Image& picture, int32_t threshold);
  std::string getUnicodeCommand(std::string_view text);
  static void addPrintReplayEntries(
      std::map<std::string, std::function<void(VevErarizController&, const platform::Dictionary&)>>& table);

 private:
  bool reportPrintingNotAvailable(int32_t apiCoreFormat);
  std::string checkedPrinterCommand(const std::string& command);

 public:
  // ==== print mode (end) ====

  // ==== sale road: card check, EMV transaction, amounts, device queries (begin) ====
  // Public commands of a card sale. Each runs through runPublicCommand and has its
  // operation name in the replay table (saleReplayEntries). Plain arguments are
  // packed into a wrapper dictionary first (text: StringData1, index: IntValue1,
  // yes/no: BoolStatus1). A legacy engine without a target answers error 56.
  void checkCard(const platform::Dictionary& input);
  void getMagStripeCardNumber();
  void cancelCheckCard();
  void startEmv(const platform::Dictionary& input) { startEmv_Internal(input); }
  void startEmvWithData(const platform::Dictionary& input) { startEmv_Internal(input); }
  void startEmv_Internal(const platform::Dictionary& input);
  void sendTerminalTime(const std::string& terminalTime);
  void sendTerminalTime_Internal(const platform::Dictionary& input);
  void selectApplication(int32_t index);
  void selectApplication_Internal(const platform::Dictionary& input);
  void cancelSelectApplication();
  void startPinEntry();
  void startPinEntry(const platform::Dictionary& input) { startPinEntry_Internal(input); }
  void startPinEntry_Internal(const platform::Dictionary& input);
  // The digits go only into DF28 of the command; they are never logged.
  void sendPinEntryResult(const std::string& pin);
  void sendPinEntryResult_Internal(const platform::Dictionary& input);
  void cancelPinEntry();
  void bypassPinEntry();
  void sendVerifyIDResult(bool verified);
  void sendVerifyIDResult_Internal(const platform::Dictionary& input);
  void sendServerConnectivity(bool connected);
  void sendServerConnectivity_Internal(const platform::Dictionary& input);
  void sendOnlineProcessResult(const std::string& tlvHex);
  void sendOnlineProcessResult_Internal(const platform::Dictionary& input);
  void sendFinalConfirmResult(bool confirmed);
  void sendFinalConfirmResult_Internal(const platform::Dictionary& input);

  // Amounts. Money is exact: texts are read as Decimal, never as a double.
  bool setAmount(const platform::Dictionary& input);
  void cancelSetAmount();
  void enableInputAmount(const platform::Dictionary& input);
  void enableInputAmount(const std::string& currencyCode, const platform::Array& currencyCharacters);
  void enableInputAmount_Internal(const platform::Dictionary& wrapper);
  void disableInputAmount();
  // Checks only; each reports its first failure as an error event.
  bool isAmountValid(const platform::Dictionary& input);
  bool validateNumberForSetAmount(const std::string& number, int32_t currencyCode);
  // The amount in minor units with at least 12 digits ("12.5" in 156 → 000000001250).
  static std::string appendLeadingZeroForSetAmount(const platform::Decimal& amount, int32_t currencyCode);
  // The amount items of an input dictionary; building them drops the preset amount.
  platform::Bytes getAmountCommandData(const platform::Dictionary& input);
  static platform::Bytes getCommandPart_CurrencyCode(std::string_view code);
  static platform::Bytes getCommandPart_NumOfDecimalPlace(std::string_view code);
  // nullopt after a reported error: the caller then sends without DF32.
  std::optional<platform::Bytes> getCommandPart_CurrencyCharacter(const platform::Array* symbols);

  // Device information and card-data queries.
  void getDeviceInfo();
  void isDeviceHere();
  // The presence tone: a reader not yet identified is asked with two tones
  // instead of Init; silence, or a swiper's answer, reports device-here NO.
  void isDeviceHere2();
  void getDeviceInfo_Internal();
  void getKsn();
  void getEmvCardData(const platform::Dictionary& input);
  void getEmvCardNumber(const platform::Dictionary& input);
  void getEmvCardData_Internal(const platform::Dictionary& input);
  void getEmvCardBalance(const platform::Dictionary& input) { getEmvCardBalance_Internal(input); }
  void getEmvCardBalance_Internal(const platform::Dictionary& input);
  void getEmvTransactionLog(const platform::Dictionary& input) { getEmvTransactionLog_Internal(input); }
  void getEmvTransactionLog_Internal(const platform::Dictionary& input);
  void getEmvLoadLog(const platform::Dictionary& input) { getEmvLoadLog_Internal(input); }
  void getEmvLoadLog_Internal(const platform::Dictionary& input);
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
  void forceDisconnectBT() { forceDisconnectBT_Internal(); }
  void forceDisconnectBT_Internal();

  // The sale commands' entries of the replay table.
  static void addSaleReplayEntries(
      std::map<std::string, std::function<void(VevErarizController&, const platform::Dictionary&)>>& table);
  // ==== sale road (end) ====

  // ==== card data, chip, security, settings and CAPK (begin) ====
  // Public commands beyond the sale. Each runs through runPublicCommand and has
  // its operation name in the replay table (addDataReplayEntries). A legacy
  // engine without a target answers error 56, and so does every operation that
  // has nothing to send, so no caller waits for an answer that never comes.
  // Keys, PINs, card numbers and the reader's enciphered answers travel in the
  // command data and the events only; none of them is logged.

  // Chip card, contactless card and the payment application's APDUs. The
  // wrapper of sendApdu: StringData1 the APDU, EnumValue1 6 for PKCS #7 padding
  // by the reader (else the length IntValue1 is sent).
  void powerOnIcc();
  void powerOffIcc();
  void sendApdu(const platform::Dictionary& wrapper);
  void powerOnNfc(const std::string& pollingData);
  void powerOnNfc_Internal(const platform::Dictionary& wrapper);
  void powerOffNfc();
  void nfcDataExchange(const std::string& data, int32_t dataLength);
  void nfcDataExchange_Internal(const platform::Dictionary& wrapper);
  void readFelicaCardData(const std::string& data);
  void readFelicaCardData_Internal(const platform::Dictionary& wrapper);
  void zozovExchangeApdu(const std::string& apdu);
  void zozovExchangeApdu_Internal(const platform::Dictionary& wrapper);
  // identifier → [key index, date-time field, APDU]; sent one at a time in
  // the dictionary's order, answered once with identifier → response.
  void zozovBatchExchangeApdu(const platform::Dictionary& batch);
  void sendOneZozovBatchApduCommand(const std::string& cmdName);

  // Security and session.
  void encryptPin(const platform::Dictionary& input);
  void encryptPin(const std::string& pin, const std::string& pan);
  void encryptPin_Internal(const platform::Dictionary& input);
  void encryptDataWithSettings(const platform::Dictionary& settings);
  void encryptDataWithSettings_Internal(const platform::Dictionary& wrapper);
  void injectSessionKey(const platform::Dictionary& input);
  void injectSessionKey_Internal(const platform::Dictionary& wrapper);
  // No data is defined for the master-key steps: each reports error 56.
  void injectMasterKey(const platform::Dictionary& input);
  void injectMasterKey_SetTSK_Internal(const platform::Dictionary& input);
  void injectMasterKey_SetTKEK_Internal(const platform::Dictionary& input);
  void injectMasterKey_SetTCMACK_Internal(const platform::Dictionary& input);
  void injectMasterKey_InjectKeybundle_Internal(const platform::Dictionary& input);
  void verifySessionToken();
  void initSession(const platform::Dictionary& input);

  // Terminal settings, CAPK and EMV reports.
  void readTerminalSetting(const std::string& tags);
  void readTerminalSetting_Internal(const platform::Dictionary& wrapper);
  void updateTerminalSetting(const std::string& tlv);
  void updateTerminalSetting_Internal(const platform::Dictionary& wrapper);
  void getCAPKList() { getCAPKList_Internal({}); }
  void getCAPKList_Internal(const platform::Dictionary& input);
  void getCAPKDetail(const platform::Dictionary& input) { getCAPKDetail_Internal(input); }
  void getCAPKDetail_Internal(const platform::Dictionary& input);
  void findCAPKLocation(const platform::Dictionary& input) { findCAPKLocation_Internal(input); }
  void findCAPKLocation_Internal(const platform::Dictionary& input);
  void updateCAPK(const std::shared_ptr<CAPK>& capk);
  void updateCAPK_Internal(const platform::Dictionary& input);
  void getEmvReportList() { getEmvReportList_Internal({}); }
  void getEmvReportList_Internal(const platform::Dictionary& input);
  void getEmvReport(const std::string& applicationIndex);
  void getEmvReport_Internal(const platform::Dictionary& input);

  static void addDataReplayEntries(
      std::map<std::string, std::function<void(VevErarizController&, const platform::Dictionary&)>>& table);

 private:
  // The next APDU of the batch in flight as command data, or nullopt when none is left.
  std::optional<platform::Bytes> takeNextZozovBatchItem();
  void decodeMasterKeyStep(const std::string& name, const std::string& rawHex, platform::Dictionary& wrapper);

 public:
  // ==== card data, chip, security, settings and CAPK (end) ====

 private:
  VevErarizTransport& transport() const;
  std::shared_ptr<VevErarizLegacyDrivers> legacy() const;
  void scheduleOnCurrentLoop(const std::string& operation, std::function<void()> fn, double delaySeconds);
  void postToMain(std::function<void()> fn);
  void raise(std::string_view name, platform::Dictionary& wrapper);
  void sendAckInSubThread();
  bool appIsInBackground() const;
  void timeoutWhileAwaitingBlock();

  std::shared_ptr<VevErariz_CmdTempData> temp_;
  mutable platform::Mutex delegateMutex_;
  std::weak_ptr<VevErarizControllerDelegate> delegate_ GUARDED_BY(delegateMutex_);
  std::atomic<bool> hasDelegate_{false};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<int32_t> state_{kCommLinkUninitialized};
  // The drop a disconnect queued for its link (its number, 0: none), taken
  // over by a connect that starts before it is due; that connect then waits
  // for the old link's end (peripheral and time-out; main thread only).
  std::atomic<uint64_t> pendingDisconnectBTv4_{0};
  std::atomic<uint64_t> disconnectsBTv4_{0};
  std::optional<std::pair<std::string, int32_t>> connectAfterLinkDownBTv4_;
  bool takeOverPendingDisconnectBTv4(const platform::Value& peripheral, int32_t connectTimeout);
  void connectAfterLinkDownBTv4();
  std::shared_ptr<VevErarizOtaController> ota_ GUARDED_BY(delegateMutex_);
  // Written after the controller is published, so a reset on another thread may read them.
  std::atomic<platform::NotificationCenter::Token> resignToken_{0};
  std::atomic<platform::NotificationCenter::Token> foregroundToken_{0};
};
