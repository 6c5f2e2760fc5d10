#pragma once
// ZUdorarController: the stand-alone driver of the audio-jack card swiper
// with its optional PIN pad. It speaks the swiper's one-byte command set
// (ZUdorar_FormatProtocol) through the shared transport under client code 0.
//
// Road of a command: the operation checks its input, passes the gate
// (isPassedCheckingBeforeSendCommand: one command at a time, the PIN key
// location excepted), builds its payload and has the transport play it,
// mostly after a 1000 Hz tone. The transport reports "played" (audio state 2)
// synchronously, which starts the command's wait; the reader's replies come
// back through onDataReceived and are dispatched by DecodeCommandData; swiped
// cards are decoded by decodeCardDataForDifferentFormatID.
//
// Threads: none of its own. Commands, replies and waits run on the main
// thread (the transport delivers client-code-0 replies there); a wait is a
// delayed call on the run loop of the thread that sent the command, keyed by
// (driver, operation) and cancelled by every reset. Every delegate call is a
// block on the main operation queue. The blocking getters turn the caller's
// run loop in 0.2 s steps until their answer or time-out arrives.
//
// Errors: negative codes with fixed texts beginning "ERROR" (onError),
// small decode-error codes (onDecodeError) and refusals (onIllegalStateError).
// Card numbers, tracks, PIN blocks, KSNs and keys are never logged; the debug
// hook discards its text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyCmdTempData.h"
#include "readers/emv/legacy/LegacyCommandNames.h"
#include "readers/emv/legacy/ZUdorarTransport.h"
#include "readers/emv/transport/generic_audio_controller.h"

// Every operation is optional: the defaults do nothing.
class ZUdorarControllerDelegate {
 public:
  virtual ~ZUdorarControllerDelegate() = default;
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onNoDeviceDetected() {}
  virtual void onInterrupted() {}
  virtual void onIllegalStateError() {}
  virtual void onWaitingForDevice() {}
  virtual void onWaitingForCardSwipe() {}
  virtual void onWaitingForPinEntry() {}
  virtual void onTimeout() {}
  virtual void onError(int32_t code, const std::string& message) {}
  virtual void onDecodeError(int32_t code) {}
  virtual void onSetMasterKeyCompleted(bool isSuccess) {}
  virtual void onGetKsnCompleted(const std::string& ksn) {}
  virtual void onGetFirmwareVersionCompleted(const std::string& version) {}
  virtual void onGetBatteryVoltageCompleted(const std::string& voltage) {}
  virtual void onEncryptDataCompleted(const platform::Dictionary& result) {}
  virtual void onApduResponseReceived(const std::string& apdu) {}
  virtual void onBatchApduResponseReceived(const platform::Dictionary& result) {}
  virtual void onPinEntryDetected(int32_t event) {}
  virtual void onEPBDetected() {}
  virtual void onPinInputCompleted(const platform::Dictionary& result) {}
  virtual void onCardSwipeDetected() {}
  virtual void onDecodingStart() {}
  virtual void onDecodeCompleted(const platform::Dictionary& cardData) {}
  virtual void onDecodeCompleted(const std::string& formatID, const std::string& ksn, const std::string& encTracks,
                                 int32_t track1Length, int32_t track2Length, int32_t track3Length,
                                 const std::string& randomNumber, const std::string& maskedPAN,
                                 const std::string& expiryDate, const std::string& cardHolderName) {}
};

// The swiper's vocabulary: command ids, tone frequencies, swipe error codes,
// card-data format ids, and the layout of each card-data record.
class ZUdorar_FormatProtocol {
 public:
  // Name -> number, in declaration order.
  platform::Dictionary GetCmdSetDict() const;
  // Alternating part name and length in bytes, in layout order; empty for an
  // id without a layout.
  platform::Array GetArrFormatIdComponentDescAndLength(int64_t formatID) const;
  int32_t GetKsnExactLengthWithFormatID(int64_t formatID, int32_t ksnResultFieldLength) const;
};

class ZUdorarController : public GA_GenericAudioControllerDelegate,
                          public std::enable_shared_from_this<ZUdorarController> {
 public:
  enum State : int32_t { kIdle = 0, kWaitingForDevice = 1, kRecording = 2, kDecoding = 3 };

  static std::shared_ptr<ZUdorarController> sharedController();
  // Tests: drops the driver and the installed transport.
  static void resetForTesting();
  // The transport used from now on (nullptr: the shared GA_GenericAudioController).
  static void installTransport(std::shared_ptr<ZUdorarTransport> transport);
  // Enters this driver's versions into IntegratedAPI_Configuration.
  static void registerWithIntegratedApiConfiguration();
  ~ZUdorarController() override;

  // ---- life cycle and set-up ----
  void setDelegate(std::weak_ptr<ZUdorarControllerDelegate> delegate);
  std::shared_ptr<ZUdorarControllerDelegate> delegate() const { return delegate_.lock(); }
  void initAllObject();
  void updateAudioSetting();
  void releaseAudioResource();
  bool isReleasedAudioResource() const { return isReleasedAudioResource_; }
  void startAudio();
  void stopAudio();
  void setDetectDeviceChange(bool detect);
  bool detectDeviceChange() const { return detectDeviceChange_; }
  bool isDevicePresent();
  int32_t getZUdorarState() const { return state_; }
  int32_t getZUdorarControllerState() const { return state_; }
  static std::string getControllerStateString(int32_t state);
  void updateControllerState(int32_t state);
  static std::string getApiVersion();
  std::string getApiBuildNumber();
  static platform::Dictionary getIntegratedApiVersion();
  static platform::Dictionary getIntegratedApiBuildNumber();
  platform::Array getUnimplementedCallbackName();
  void WillResignActiveNotification() {}
  void WillEnterForegroundNotification();

  // ---- stopping ----
  void ResetTimerAndResetTempData();
  void stopZUdorarBySystem();
  void stopZUdorar();
  void performSelector_stopZUdorar();
  void cancelAllCallbackSelector();
  void triggerCallback_onError(int32_t code, std::string message);

  // ---- read-out commands ----
  void getZUdorarKsn();
  void getZUdorarKsn_FreqOrCmd();
  void getFirmwareVersion();
  void isDeviceHere();
  void getBatteryVoltage();

  // ---- swipe and PIN ----
  void startZUdorar();
  void startZUdorar(int32_t numOfKeys, const std::vector<std::string>* encWorkingKeys,
                    const std::vector<std::string>* kcvOfWorkingKeys);
  void startZUdorarWithPinEntry();
  void startZUdorarWithPinEntry(int32_t numOfKeys, int32_t keyLength, const std::vector<std::string>* encWorkingKeys,
                                const std::vector<std::string>* kcvOfWorkingKeys);
  void startZUdorar(const std::string& amount, int32_t numOfKeys, int32_t keyLength,
                    const std::vector<std::string>* encWorkingKeys, const std::vector<std::string>* kcvOfWorkingKeys);
  void startZUdorarWithRandomNumber(const std::optional<std::string>& randomNumber);
  void startZUdorar(const std::optional<std::string>& randomNumber, const std::string& dataInHex);
  void startPINEntry();
  void startPINEntry(int32_t mode);
  void sendPINKeyLocation(int32_t key);

  // ---- keys and encryption ----
  void setMasterKey(const std::string& key, int32_t masterKeyLength);
  void setKey(int32_t key);
  void setMasterKey(int32_t numOfKeys, int32_t keyLength, const std::vector<std::string>* encWorkingKeys,
                    const std::vector<std::string>* kcvOfWorkingKeys);
  void encryptData(const std::optional<std::string>& data);
  void encryptData(const std::string& data, const std::string& randomNumber);
  void encryptDataWithSettings(const platform::Dictionary& settings);
  static std::string getGenericCommandTlv(const std::string& tag, const std::string& data);

  // ---- APDUs ----
  void exchangeAPDU(const std::string& apdu);
  void batchExchangeAPDU(const platform::Dictionary& batch);
  void sendOneCommandFromBatch(LegacyCmd cmd);

  // ---- blocking getters ----
  std::string getZUdorarKsn_BlockMode();
  std::string getFirmwareVersion_BlockMode();
  std::string getBatteryVoltage_BlockMode();
  std::string getBlockModeResultString(int32_t type);

  void getPinPadMappingFromZoZOV() {}
  void getEPBFromZoZOV(const std::string&, const std::string&) {}
  static int32_t indexOf(std::string_view find, std::string_view originalString);

  // ---- replies ----
  void DecodeCommandData(uint8_t cmdID, const platform::Bytes& data, const platform::Dictionary& cmdDataDict);
  std::string getCmdNameByCmdID(uint8_t cmdID) const;
  void decodeCardDataForDifferentFormatID(uint8_t formatID, const platform::Bytes& cardData);
  void triggerCallback_onDecodeCompleted_C3(const platform::Dictionary& cardData);

  // ---- GA_GenericAudioControllerDelegate ----
  void onEvent(int32_t event) override;
  void onAudioStateChange(int32_t state) override;
  void onDataReceived(uint8_t cmdID, const platform::Bytes& data, const platform::Dictionary& cmdDataDict) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;

  // ---- gate and waits (public for tests) ----
  bool isPassedCheckingBeforeSendCommand(const std::string& cmdName);
  bool isPassedCheckingBeforeSendCommand(LegacyCmd cmd) {
    return isPassedCheckingBeforeSendCommand(std::string(nameOf(cmd)));
  }
  bool isBlockModeInProgress();
  void handleWaitingForResultCmd();
  void Timer_StartTimerWithMaxResendCount(int32_t count, float maxSecondToWait);
  void Timer_StopTimer();
  void handleTimeout();

  // ---- fields (plain, as the driver's tests set them) ----
  ZUdorar_CmdTempData& cmdTempData() { return *objCmdTempData_; }
  const ZUdorar_FormatProtocol& formatProtocol() const { return *objFormatProtocol_; }
  const platform::Dictionary& cardDataDictForPinEntry() const { return cardDataDictForPinEntry_; }
  void setCardDataDictForPinEntry(platform::Dictionary d) { cardDataDictForPinEntry_ = std::move(d); }
  bool isEnabledApduCmd = true;
  bool isConvertTrack3_255To0 = true;
  bool isUseCmd0x1DForBasicStartZUdorar = false;
  bool isAcceptAsciiAsRandomNumberInput = false;
  bool isEnableTrackLengthDecodeError = false;
  bool isWaitingKeyPinAck = false;
  bool isJustStoppedAudioBeforeEnterForeground = false;
  bool isClientVariant1 = false;
  bool isClientVariant2 = false;
  bool isClientVariant3 = false;
  bool isClientVariant4 = false;
  bool isClientVariant5 = false;
  bool isClientVariant6 = false;
  int32_t alreadyResentCmdCount = 0;

 private:
  ZUdorarController() = default;
  ZUdorarTransport& transport() const;
  using Call = std::function<void(ZUdorarControllerDelegate&)>;
  void deliver(Call call);
  void deliverError(int32_t code, std::string message);
  void restartAudioAfterTimeout();
  void Timer_CheckAndNotifyTimeout(platform::TimeTicks start, double maxSecondToWait, int32_t maxResendCount);
  bool Timer_isTimeout(platform::TimeTicks start, double maxSecondToWait, int32_t maxResendCount);
  void printDebugMessage(std::string_view) {}
  // Sends of the four kinds; the id is the low byte of the command's number.
  uint8_t cmdIdOf(LegacyCmd cmd) const;
  void sendToneAndCommand(LegacyCmd cmd, const platform::Bytes& payload);
  void sendTonePair(LegacyCmd cmd);
  void startSwipeOrPinCommand();
  void sendWorkingKeySwipe(LegacyCmd name, const platform::Bytes& head, int32_t numOfKeys,
                           const std::vector<std::string>* keys, const std::vector<std::string>* kcvs);
  // Replies.
  void decodeEncryption(const std::string& sent, const platform::Bytes& data);
  void decodeGenericReply(const platform::Bytes& data, const platform::Dictionary& cmdDataDict);
  void decodeAcknowledgement(const std::string& sent, const platform::Bytes& data);
  void decodePinKey(const std::string& sent, const platform::Bytes& data);
  void decodePinBlock(const platform::Bytes& data);
  void reportReadOut(const std::string& text, int32_t kind);
  void decodeTransportFormat(uint8_t formatID, const platform::Bytes& cardData);
  void decodeLayoutFormat(const platform::Bytes& cardData);
  void finishCardData(platform::Dictionary dict, const platform::Array& layout, const platform::Dictionary& parts);

  std::weak_ptr<ZUdorarControllerDelegate> delegate_;
  bool detectDeviceChange_ = false;
  bool isReleasedAudioResource_ = false;
  int32_t state_ = kIdle;
  std::shared_ptr<ZUdorar_FormatProtocol> objFormatProtocol_;
  std::shared_ptr<ZUdorar_CmdTempData> objCmdTempData_;
  platform::Dictionary cardDataDictForPinEntry_;
  std::string currKeyOfSentBatch_;  // the batch's keys are texts
  std::weak_ptr<platform::RunLoop> timerLoop_;
  uint64_t gatePasses_ = 0;  // commands that passed the gate
  platform::NotificationCenter::Token resignToken_ = 0;
  platform::NotificationCenter::Token foregroundToken_ = 0;
};

// Log tag of the swiper driver.
inline constexpr std::string_view kZUdorarLogTag = "ZUdorar";
