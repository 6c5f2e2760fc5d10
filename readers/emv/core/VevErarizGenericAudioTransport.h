#pragma once
// The product's transport for the API core: the seam's operations forwarded to
// the shared transport controller, and the controller's delegate calls
// forwarded to the core. Installed with VevErarizGenericAudioTransport::install().

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"
#include "readers/emv/core/VevErarizTransport.h"
#include "readers/emv/transport/generic_audio_controller.h"

class VevErarizGenericAudioTransport final : public VevErarizTransport,
                                             public GA_GenericAudioControllerDelegate,
                                             public GA_BTv4ScanAndConnectionDelegate,
                                             public std::enable_shared_from_this<VevErarizGenericAudioTransport> {
 public:
  // Makes one and installs it as the core's transport.
  static std::shared_ptr<VevErarizGenericAudioTransport> install();
  // Makes it the transport's Bluetooth LE scan-and-connection delegate, so the
  // core does the link work (scan, connect, reconnects, start-up). Separate
  // from install: a tool that drives the link itself leaves it out.
  void attachLinkEvents();

  // VevErarizTransport
  void setDelegate(std::shared_ptr<VevErarizTransportReceiver> receiver) override;
  void setClientCode(int32_t code) override;
  void setClientCode(int32_t code, const platform::Dictionary& options) override;
  void setCmdSetDictForValidation(const platform::Dictionary& cmdSet) override;
  void setDetectDeviceChange(bool detect) override;
  bool isReleasedAudioResource() override;
  void releaseSharedController() override;
  std::string getAudioEngineVersion() override;
  std::string getAudioDecoderVersion() override;
  std::string getGA_GenericAudioControllerVersion() override;
  bool startGA_GenericAudioController() override;
  void stopGA_GenericAudioController() override;
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  bool isDevicePresent() override;
  bool isAllowMicrophoneUsage() override;
  void setOutputFrequency(int32_t hz) override;
  double receivedFrequency() override;
  double getSignalPlayingTime() override;
  std::string getDebugHexString_ReceivedByte() override;
  void GenerateCommand(uint8_t cmdId, bool isResend, const platform::Bytes& data) override;
  void GenerateTone_Frequency(double frequency1, double playTime1, double frequency2, double playTime2) override;
  void GenerateAudioCommand(const platform::Dictionary& cmd) override;
  platform::Bytes getChannelData_C11(const platform::Dictionary& cmd) override;
  void sendBTv4Data(const platform::Dictionary& cmd) override;
  void sendBTv4Data(uint8_t cmdId, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                    bool isWithResponse) override;
  void sendBTv2Data(const platform::Dictionary& cmd) override;
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& cmd) override;
  bool isConnectedBTv4Device() override;
  bool isConnectingPeripheral() override;
  bool isCBCentralManagerStatePoweredOff() override;
  platform::Value getConnectedPeripheral() override;
  void disconnectBTv4() override;
  void stopScanBTv4() override;
  void clearFoundPeripherals() override;
  bool isConnectedBTv2Device() override;
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() override;
  void closeBTv2SessionAndReset() override;
  void stopScanBTv2() override;
  bool isBluetoothUnsupported() override;
  void scanBTv4Devices(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI,
                       double refreshInterval) override;
  std::optional<std::vector<std::string>> retrievePeripheralsWithUUID(const std::string& uuid) override;
  void connectBTv4(const std::string& peripheral, int32_t connectTimeout,
                   int32_t characteristicNotFoundTimeout) override;

  // GA_BTv4ScanAndConnectionDelegate: forwarded to the core with readers named
  // by their identifier texts.
  void onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>& rssi) override;
  void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& dict) override;
  void onBTv4WillRestoreState(const platform::Value& state) override;
  void onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) override;
  void onBTv4Error(int32_t code) override;

  // GA_GenericAudioControllerDelegate
  void onEvent(int32_t event) override;
  void onAudioStateChange(int32_t state) override;
  using GA_GenericAudioControllerDelegate::onDataReceived;
  void onDataReceived(const platform::Dictionary& dict) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;

 private:
  static std::shared_ptr<GA_GenericAudioController> ga() { return GA_GenericAudioController::sharedController(); }
  std::shared_ptr<VevErarizTransportReceiver> receiver() const EXCLUDES(mutex_);
  // Remembers each reader seen, so an identifier leads back to its peripheral.
  std::vector<std::string> named(const GA_PeripheralList& list) EXCLUDES(mutex_);
  // Runs a call that builds, sends or reads the frame state under frameMutex_.
  // The transport reports on the calling thread from within such a call (audio
  // state 2 after a send, an event when the jack refuses); those calls to the
  // receiver wait until the lock is released and then run in order, before
  // framed returns, so the core is never called under the lock and a call
  // back into a framed operation cannot find it held.
  template <class Call>
  auto framed(Call&& call) EXCLUDES(frameMutex_);
  // Calls the receiver now, or, on a thread inside framed, when its lock is released.
  void deliver(std::function<void(VevErarizTransportReceiver&)> call) EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  std::weak_ptr<VevErarizTransportReceiver> receiver_ GUARDED_BY(mutex_);
  std::map<std::string, GA_Peripheral> peripherals_ GUARDED_BY(mutex_);
  // The transport keeps the playing time and output frequency of the frame it
  // built last in one unguarded place, written by each send and read when the
  // core arms a timer, which the reply thread does too: those calls take turns
  // here. Nothing under it waits for another thread.
  platform::Mutex frameMutex_;
};
