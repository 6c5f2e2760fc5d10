#pragma once
// GA_GenericAudioController: the one object through which the EMV reader
// drivers reach their readers. A driver registers as its delegate, chooses a
// client code (the reader family: frame format, audio settings, links), hands
// over its command table, and from then on sends commands and receives
// validated replies, link events and errors.
//
// It owns the frame builder and the reply validator (and is the validator's
// observer), the audio children (inert until the audio link exists), and a
// validation thread whose run loop reassembles Bluetooth replies, runs the
// reassembly time-outs and validates, in arrival order. Every delayed call is
// scheduled with the controller as target, so one cancellation
// (cancelAllCallbackSelector) clears resends, buffer clean-ups and time-outs.
//
// Audio states: 0 stopped, 1 started and idle, 2 a command was just sent,
// 3 an audio reply began, 4 it ended. Every send that writes something
// announces 2, also when the state already is 2; a send that writes nothing
// announces nothing, so the driver's reply timer runs out as for silence.
//
// Event codes (onEvent): 0 no reader, 1-3 audio session set-up, activation,
// deactivation failed, 5 interruption, 7 send after release, 8 stopped,
// 9 route failure, 10 unknown audio failure, 11 other audio playing,
// 12 check value wrong, 13 length wrong, 14 format wrong.
//
// Frame texts for debugging (getDebugHexString_*) stay readable for the
// drivers but are never logged here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"
#include "readers/emv/transport/audio_children.h"
#include "readers/emv/transport/bt2_accessory.h"
#include "readers/emv/transport/bt_delegates.h"
#include "readers/emv/transport/command_format_builder.h"
#include "readers/emv/transport/transport_toolbox.h"
#include "readers/emv/transport/validate_signal_result.h"

// The driver. onEvent and onAudioStateChange are required; every other
// operation is optional (its default does nothing). The four data operations
// are offered in declaration order for every valid reply.
class GA_GenericAudioControllerDelegate {
 public:
  virtual ~GA_GenericAudioControllerDelegate() = default;
  virtual void onEvent(int32_t event) = 0;
  virtual void onAudioStateChange(int32_t state) = 0;
  virtual void onDataReceived(uint8_t cmdID, const platform::Bytes& data) {}
  virtual void onDataReceived(uint8_t cmdID, const platform::Bytes& data, uint8_t cResendByte) {}
  virtual void onDataReceived(uint8_t cmdID, const platform::Bytes& data, const platform::Dictionary& cmdDataDict) {}
  virtual void onDataReceived(const platform::Dictionary& dict) {}
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onBTv2RawDataSent(const platform::Bytes& data) {}
  virtual void onBTv2RawDataReceived(const platform::Bytes& data) {}
  virtual void onBTv2DataReceived(uint8_t cmdID, const platform::Bytes& data) {}
};

class GA_GenericAudioController : public GA_TransportToolbox,
                                  public GA_ValidateSignalResultObserver,
                                  public GA_GenericBTv4ControllerDelegate,
                                  public GA_GenericBTv2ControllerDelegate,
                                  public std::enable_shared_from_this<GA_GenericAudioController> {
 public:
  static constexpr const char* kNotifSignalStart = "kNotif_SignalStart_AE";
  static constexpr const char* kNotifSignalEnd = "kNotif_SignalEnd_AE";
  static constexpr const char* kStartUpReplyHex = "6607003F000003E801BD";
  static constexpr int kHistoryCap = 200;

  // The shared instance, made on first use.
  static std::shared_ptr<GA_GenericAudioController> sharedController();
  // Tests: releases the instance and ends its thread; the next
  // sharedController() makes a new one. Also resets the shared LE values.
  static void resetForTesting();
  // Quitting: ends the validation thread of the instance, when one was made,
  // and joins it. The instance stays; work handed to the thread afterwards
  // does not run there.
  static void stopForExit();
  ~GA_GenericAudioController() override;

  // ---- lifecycle and identity ----
  void initAllObject();
  void releaseSharedController();
  void releaseAudioResource();
  void forceExitThread();
  // The validation thread, where received frames are checked.
  std::shared_ptr<platform::Thread> validationThread() const;
  std::string getAudioEngineVersion() const;
  std::string getAudioDecoderVersion() const;
  static std::string getGA_GenericAudioControllerVersion();
  std::string getDebugHexString_SendByte() const;
  std::string getDebugHexString_ReceivedByte() const;

  // ---- configuration ----
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> d);
  std::shared_ptr<GA_GenericAudioControllerDelegate> delegate() const;
  void setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> d);
  void setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> d);
  void setClientCode(int32_t code, const std::optional<platform::Dictionary>& optionDict = std::nullopt);
  int32_t objClientCode() const { return clientCode_; }
  void updateClientSetting(const std::optional<platform::Dictionary>& optionDict = std::nullopt);
  void setSubProtocol(int32_t version);
  void setInputFrequency(int32_t hz);
  void setOutputFrequency(int32_t hz);
  void setOutputVolume(double volume);
  void setCmdSetDictForValidation(const platform::Dictionary& dict);
  bool isOldCommandProtocol(const platform::Bytes& bytes) const;
  void setDetectDeviceChange(bool detect);
  bool detectDeviceChange() const { return detectDeviceChange_; }
  void setIsEnableCommandHistory(bool enabled) { historyEnabled_ = enabled; }
  bool isEnableCommandHistory() const { return historyEnabled_; }
  void clearCommandHistory();
  platform::Array commandHistory() const;
  static void selectWriteWithOrWithoutResponse(bool withoutResponse);
  static void setBleSubDataSize(int32_t size);
  static int32_t bleSubDataSize();
  static void setDelayForWriteWithoutResponse(double factor);
  bool isReleasedAudioResource() const { return released_; }
  int32_t audioState() const { return audioState_; }
  double receivedFrequency() const { return receivedFrequency_; }
  platform::Bytes receivedAudioData() const;
  std::shared_ptr<GA_CommandFormatBuilder> objCommandFormatBuilder() const;
  std::shared_ptr<GA_ValidateSignalResult> objValidateSignalResult() const;

  // ---- audio path ----
  bool startGA_GenericAudioController();
  void stopGA_GenericAudioController();
  void stopPlayerAndRecorderAndReset();
  void clearChildControllerTempData();
  void forceResetIsStartedAudioPlayerAndRecorder() { started_ = false; }
  bool isDevicePresent() const;
  bool isAllowMicrophoneUsage() const;
  bool IsOtherAudioIsPlaying() const;
  double getSignalPlayingTime() const;
  // ---- audio sends ----
  // Each passes the gate, builds the frame for the client code, hands it with
  // its waveform length to the generator and announces state 2 (framed
  // commands also enter the history). A send stopped by the gate announces
  // nothing: the gate has raised its event.
  bool isPassedSignalGenerateChecking();
  void GenerateCommand(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);
  void GenerateCommand(uint8_t cmd, bool isResend, const platform::Bytes& dataOut, int32_t commandFormat);
  // Client code 13 only: the channel frame of the dictionary ("isFSK" picks
  // the frequency-shift code).
  void GenerateAudioCommand(const platform::Dictionary& command);
  void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmd, bool isResend,
                                   const platform::Bytes& dataOut);
  void GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmd, bool isResend,
                                   const platform::Bytes& dataOut, int32_t commandFormat);
  void GenerateTone_Frequency(double hz, double seconds);
  void GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2);
  void startPowerSignal();
  void stopPowerSignal();
  // Format 2 of client code 0: the data padded to whole 8-byte blocks (0xFF,
  // the pad count, zeros) with its CRC-8, before it is enciphered.
  static platform::Bytes padFormat2Data(const platform::Bytes& data);
  // The waveform length in samples of a frame of `byteCount` bytes.
  int32_t waveLengthFor(size_t byteCount) const;

  // The state rule: 1 becomes 1 or 0 silently; a change is announced; a
  // repeated 2 is announced again; other repeats are not.
  void TriggerCallback_AudioStateChange(int32_t state);

  // ---- validation and hand-off ----
  void validateSignalResult(int32_t length, const platform::Bytes& bytes, bool isBTv2Data);
  void validateSignalResultDidFinish(GA_ValidateSignalResult& validator) override;
  // The audio session's events.
  void KvoResultHandler_AudioController(int32_t event);
  void decoderStateChangeHandler_SignalStart();
  void decoderStateChangeHandler_SignalEnd();
  void TriggerCallback_DeviceDetection(int32_t kind);  // 0 plugged, 1 unplugged, 2 lost
  void TriggerCallback_AudioError(int32_t code);
  void cancelAllCallbackSelector();
  platform::Bytes getChannelData_C11(const platform::Dictionary& input);

  // ---- Bluetooth LE ----
  void scanBTv4Devices(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI,
                       double refreshInterval = 1.0);
  void connectBTv4(const GA_Peripheral& peripheral);
  void connectBTv4(const GA_Peripheral& peripheral, int32_t connectTimeout, int32_t characteristicNotFoundTimeout);
  void stopScanBTv4();
  void disconnectBTv4();
  void clearFoundPeripherals();
  std::optional<GA_PeripheralList> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<GA_PeripheralList> retrieveConnectedPeripheralsWithServices(
      const std::vector<platform::ble::Uuid>& services);
  bool isConnectingPeripheral() const;
  void readRssiOfConnectedDevice();
  bool isBluetoothEnabled() const;
  bool isBluetoothUnsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;
  bool isFoundCharacteristic_SendDataWithoutResponse() const;
  bool isConnectedBTv4Device() const;
  bool isBTv4DeviceConnected() const { return isConnectedBTv4Device(); }
  GA_Peripheral getConnectedPeripheral() const;
  std::string convertPeripheralUUIDToNSString(const GA_Peripheral& p) const;
  // Whether a send could write anything now, and if not, why.
  enum class Writable { Yes, NoLink, NoWriteCharacteristic, NoWithoutResponseCharacteristic };
  Writable writable(bool withResponse) const;
  // The dictionary send (channel frames of client code 13).
  void sendBTv4Data(const platform::Dictionary& command);
  // The command send (one-byte command frames).
  void sendBTv4Data(uint8_t cmd, bool isResend, const platform::Bytes& dataOut, int32_t commandFormat = 0,
                    bool isWithResponse = true);

  // Stuffing, sub-packets and reassembly.
  static platform::Bytes addByteStuffing(const platform::Bytes& frame);
  static std::vector<platform::Bytes> repackageForC08_BLE_Array(const platform::Bytes& frame);
  static uint8_t calculateC08_BleChecksum(const platform::Bytes& bytes, int32_t length);
  void onBTv4DataReceived(const platform::Bytes& data) override;
  void validateByteStuffing_C08(const platform::Bytes& packet);
  // The reply buffers, read on the validation thread (tests).
  platform::Bytes tempReceivedBTData() const;
  platform::Bytes tempReceivedLevel2_BTData() const;

  // ---- Bluetooth 2.0 ----
  bool isConnectedBTv2Device() const;
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() const;
  void closeBTv2SessionAndReset();
  void stopScanBTv2();
  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                      int32_t pollingTimeout);
  void connectBTv2(const platform::Value& accessory);
  platform::Value getConnectedEAAccessory() const;
  void sendBTv2Data(const platform::Dictionary& command);
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& command);
  void sendBTv2DataByBlock(const platform::Bytes& data, int32_t blockSize, double sendNextBlockDelay);

  // ---- link events (GA_GenericBTv4ControllerDelegate) ----
  void onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>& rssi) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& dict) override;
  void onBTv4DeviceDisconnected(const std::string& peripheralUUID) override;
  void onBTv4Error(int32_t code) override;
  void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) override;
  void onBTv4DeviceListRefresh(const GA_Peripheral& connected, const GA_PeripheralList& found,
                               const std::vector<int32_t>& rssi) override;
  void onBTv4ReceivedRSSI(int32_t rssi) override;
  void onBTv4DidWriteValue() override;
  void onBTv4DidUpdateState(int32_t state) override;
  void onBTv4WillRestoreState(const platform::Value& state) override;
  void onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) override;

  // ---- link events (GA_GenericBTv2ControllerDelegate) ----
  void onBTv2ScanTimeout() override;
  void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const platform::Array& found) override;
  void onBTv2DeviceConnectedAndOpenedSession() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2RawDataSent(const platform::Bytes& data) override;
  void onBTv2RawDataReceived(const platform::Bytes& data) override;
  void onBTv2DataReceived(const platform::Bytes& data) override;
  void onBTv2Error(int32_t code) override;

 private:
  class Scheduler;
  GA_GenericAudioController() = default;
  void init();
  void initAndSetupChildController();
  void addObserverForKvoAndNotifCenter();
  void removeObserverForKvoAndNotifCenter();
  void addHistory(platform::Dictionary entry);
  void checkCommandHistorySize();
  void raise(int32_t event);  // onEvent with the clearing of its code
  std::shared_ptr<AE1_AudioController> audioController() const;
  std::shared_ptr<AE1_AudioPlayerAndRecorder> player() const;
  std::shared_ptr<AE1_CommandGenerator> generator() const;
  std::shared_ptr<GA_BTv4ScanAndConnectionDelegate> btv4Delegate() const;
  std::shared_ptr<GA_BTv2ScanAndConnectionDelegate> btv2Delegate() const;

  // Validation thread.
  std::shared_ptr<platform::RunLoop> validationLoop() const;
  void onValidationThread(std::function<void()> fn);
  void onValidationThreadAndWait(const std::function<void()>& fn);
  void performAfterOn(const std::shared_ptr<platform::RunLoop>& loop, std::string op, std::function<void()> fn,
                      double seconds);
  void emptyReplyBuffers();
  void handleAnalyseByteStuffingData_AABB(const platform::Bytes& piece);
  void validateByteStuffingForBT_AABB();
  void handleAnalyseByteStuffingData_C11(const platform::Bytes& piece);
  void handleAnalyseByteStuffingData_C08(const platform::Bytes& piece);
  void handleAnalyseByteStuffingData_C08_Level2(const platform::Bytes& packet);
  void handleAnalyseByteStuffingData_C10(const platform::Bytes& piece);

  // Audio sending: debug texts cleared, gate, volume hold; false when stopped.
  bool beginAudioSend();
  void recordSend(uint8_t cmd, bool isResend);

  // LE sending.
  void clearDebugTexts();
  void waitWhileWriting();
  void wakeWriter();
  void toDriverOnMain(std::function<void(GA_BTv4ScanAndConnectionDelegate&)> call);
  void toDriver(const std::function<void(GA_BTv4ScanAndConnectionDelegate&)>& call);
  void performSelector_sendBTv2Data(const platform::Bytes& block);

  std::atomic<int32_t> clientCode_{2};
  std::atomic<int32_t> audioState_{0};
  std::atomic<bool> released_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> historyEnabled_{false};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> keepThreadAlive_{false};
  std::atomic<bool> isWritingValueBlock_{false};
  std::atomic<double> receivedFrequency_{0};

  mutable platform::Mutex mutex_;
  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate_ GUARDED_BY(mutex_);
  std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> btv2Delegate_ GUARDED_BY(mutex_);
  std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> btv4Delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<GA_CommandFormatBuilder> builder_ GUARDED_BY(mutex_);
  std::shared_ptr<GA_ValidateSignalResult> validator_ GUARDED_BY(mutex_);
  std::shared_ptr<AE1_AudioController> audio_ GUARDED_BY(mutex_);
  std::shared_ptr<AE1_AudioPlayerAndRecorder> player_ GUARDED_BY(mutex_);
  std::shared_ptr<AE1_CommandGenerator> generator_ GUARDED_BY(mutex_);
  platform::Array history_ GUARDED_BY(mutex_);
  platform::Bytes receivedAudioData_ GUARDED_BY(mutex_);
  std::vector<platform::NotificationCenter::Token> observers_ GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<platform::RunLoop>> scheduledLoops_ GUARDED_BY(mutex_);
  std::weak_ptr<platform::RunLoop> writerLoop_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Thread> thread_ GUARDED_BY(mutex_);

  // Used on the validation thread only.
  platform::Bytes tempReceivedBTData_;
  platform::Bytes tempReceivedLevel2_BTData_;
};
