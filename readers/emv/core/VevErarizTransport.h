#pragma once
// The one seam between the API core and the shared EMV transport.
//
// The core reaches its reader only through these operations of the transport
// controller (client code 13, the C11 channel format). The product installs an
// adapter to the transport controller with VevErarizController::installTransport;
// tests install a fake. The pure conversions of the transport (hex, TLV, CRC-8,
// DES) are functions of their arguments and are used straight from its toolbox.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// What the transport calls on its current delegate.
class VevErarizTransportReceiver {
 public:
  virtual ~VevErarizTransportReceiver() = default;
  // Once per validated channel frame (keys: "channelData", "channelDataLength",
  // "channelStatus", "currentBlockIndex", "maxBlockIndex", "isResend",
  // "wholeReceivedData"; or "ChannelValidationError"; or the "SwitchAPI_" keys).
  virtual void onDataReceived(const platform::Dictionary& dict) = 0;
  virtual void onEvent(int32_t code) = 0;
  // 2 each time a frame has been handed out, delivered on the sending thread.
  virtual void onAudioStateChange(int32_t state) = 0;
  virtual void onDevicePlugged() = 0;
  virtual void onDeviceUnplugged() = 0;

  // Link events of Bluetooth LE and Bluetooth 2.0. A reader is named by its
  // identifier text. They may arrive on any thread; the core handles each on
  // the main thread.
  virtual void onBTv4DeviceListRefreshWithDict(const std::vector<std::string>& found,
                                               const std::vector<std::string>& connected) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const std::vector<std::string>& peripherals) {}
  virtual void onBTv4DeviceConnected() {}
  virtual void onBTv4DeviceDisconnectedWithDict(const platform::Dictionary& dict) {}
  virtual void onBTv4ScanTimeout() {}
  virtual void onBTv4Error(int32_t code) {}
  virtual void onBTv4WillRestoreState() {}
  virtual void onBTv2DeviceListRefresh(const platform::Array& devices) {}
  virtual void onBTv2DeviceConnected() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2Error(int32_t code) {}
};

class VevErarizTransport {
 public:
  virtual ~VevErarizTransport() = default;

  // Registration. A null receiver detaches the current one.
  virtual void setDelegate(std::shared_ptr<VevErarizTransportReceiver> receiver) = 0;
  virtual void setClientCode(int32_t code) = 0;
  virtual void setClientCode(int32_t code, const platform::Dictionary& options) = 0;
  virtual void setCmdSetDictForValidation(const platform::Dictionary& cmdSet) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;
  virtual bool isReleasedAudioResource() = 0;
  virtual void releaseSharedController() = 0;
  virtual std::string getAudioEngineVersion() = 0;
  virtual std::string getAudioDecoderVersion() = 0;
  virtual std::string getGA_GenericAudioControllerVersion() = 0;

  // Audio path.
  virtual bool startGA_GenericAudioController() = 0;
  virtual void stopGA_GenericAudioController() = 0;
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;
  virtual bool isDevicePresent() = 0;
  virtual bool isAllowMicrophoneUsage() = 0;
  virtual void setOutputFrequency(int32_t hz) = 0;
  virtual double receivedFrequency() = 0;
  virtual double getSignalPlayingTime() = 0;
  virtual std::string getDebugHexString_ReceivedByte() = 0;

  // Sending. The dictionaries are the core's command-data or acknowledgement
  // dictionaries ("apiCommandID", "apiCommandData", "intChannelStatus",
  // "currentBlockIndex", "maxBlockIndex", "isResend", ...). With "maxBlockIndex"
  // above 0, "apiCommandData" is one raw block of an API frame already built.
  virtual void GenerateCommand(uint8_t cmdId, bool isResend, const platform::Bytes& data) = 0;
  virtual void GenerateTone_Frequency(double frequency1, double playTime1, double frequency2,
                                      double playTime2) = 0;
  virtual void GenerateAudioCommand(const platform::Dictionary& cmd) = 0;
  virtual platform::Bytes getChannelData_C11(const platform::Dictionary& cmd) = 0;
  virtual void sendBTv4Data(const platform::Dictionary& cmd) = 0;
  virtual void sendBTv4Data(uint8_t cmdId, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                            bool isWithResponse) = 0;
  virtual void sendBTv2Data(const platform::Dictionary& cmd) = 0;
  virtual void sendBTv2Data_OldCmdFormat(const platform::Dictionary& cmd) = 0;

  // Links.
  virtual bool isConnectedBTv4Device() = 0;
  virtual bool isConnectingPeripheral() = 0;
  virtual bool isCBCentralManagerStatePoweredOff() = 0;
  virtual platform::Value getConnectedPeripheral() = 0;
  virtual void disconnectBTv4() = 0;
  virtual void stopScanBTv4() = 0;
  virtual void clearFoundPeripherals() = 0;
  virtual bool isConnectedBTv2Device() = 0;
  virtual bool isConnectedBTv2DeviceWithProtocolOfVOZAV() = 0;
  virtual void closeBTv2SessionAndReset() = 0;
  virtual void stopScanBTv2() = 0;

  // Link work. The defaults find and connect nothing, so a transport without
  // a radio (or a test fake that does not model one) answers like a phone
  // whose reader never shows up.
  virtual bool isBluetoothUnsupported() { return false; }
  virtual void scanBTv4Devices(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI,
                               double refreshInterval) {}
  // nullopt: no answer object; an empty list: the answer comes later through
  // onBTv4PeripheralRetrievedByUUID.
  virtual std::optional<std::vector<std::string>> retrievePeripheralsWithUUID(const std::string& uuid) {
    return std::nullopt;
  }
  virtual void connectBTv4(const std::string& peripheral, int32_t connectTimeout,
                           int32_t characteristicNotFoundTimeout) {}
  virtual void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                              int32_t pollingTimeout) {}
  virtual void connectBTv2(const platform::Value& accessory) {}
};

// A transport that answers NO to everything and sends nothing: what the core
// talks to until the product installs its adapter, and a base for stand-ins
// that answer only a few operations otherwise.
class VevErarizDetachedTransport : public VevErarizTransport {
 public:
  void setDelegate(std::shared_ptr<VevErarizTransportReceiver>) override {}
  void setClientCode(int32_t) override {}
  void setClientCode(int32_t, const platform::Dictionary&) override {}
  void setCmdSetDictForValidation(const platform::Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool isReleasedAudioResource() override { return false; }
  void releaseSharedController() override {}
  std::string getAudioEngineVersion() override { return {}; }
  std::string getAudioDecoderVersion() override { return {}; }
  std::string getGA_GenericAudioControllerVersion() override { return {}; }
  bool startGA_GenericAudioController() override { return false; }
  void stopGA_GenericAudioController() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  bool isDevicePresent() override { return false; }
  bool isAllowMicrophoneUsage() override { return false; }
  void setOutputFrequency(int32_t) override {}
  double receivedFrequency() override { return 0; }
  double getSignalPlayingTime() override { return 0; }
  std::string getDebugHexString_ReceivedByte() override { return {}; }
  void GenerateCommand(uint8_t, bool, const platform::Bytes&) override {}
  void GenerateTone_Frequency(double, double, double, double) override {}
  void GenerateAudioCommand(const platform::Dictionary&) override {}
  platform::Bytes getChannelData_C11(const platform::Dictionary&) override { return {}; }
  void sendBTv4Data(const platform::Dictionary&) override {}
  void sendBTv4Data(uint8_t, bool, const platform::Bytes&, int32_t, bool) override {}
  void sendBTv2Data(const platform::Dictionary&) override {}
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary&) override {}
  bool isConnectedBTv4Device() override { return false; }
  bool isConnectingPeripheral() override { return false; }
  bool isCBCentralManagerStatePoweredOff() override { return false; }
  platform::Value getConnectedPeripheral() override { return {}; }
  void disconnectBTv4() override {}
  void stopScanBTv4() override {}
  void clearFoundPeripherals() override {}
  bool isConnectedBTv2Device() override { return false; }
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() override { return false; }
  void closeBTv2SessionAndReset() override {}
  void stopScanBTv2() override {}
};

// What the core asks of the legacy drivers. The legacy library fills it with
// VevErarizController::installLegacyDrivers; with none installed every legacy
// driver counts as Idle and the hand-offs do nothing beyond the core's own part.
class VevErarizLegacyDrivers {
 public:
  virtual ~VevErarizLegacyDrivers() = default;
  // 0 uninitialised, 1 Idle, 2 waiting for a response, 3 printing.
  virtual int32_t getRezOvodu0ControllerState() = 0;
  virtual int32_t getZiriZav0ControllerState() = 0;
  virtual void updateRezOvodu0ControllerState(int32_t state) = 0;
  virtual void updateZiriZav0ControllerState(int32_t state) = 0;
  // The driver takes the session: it becomes the transport's delegate. The
  // core has already recorded the driver as the one in use.
  virtual void switchToRezOvodu0() = 0;
  virtual void switchToZiriZav0(int32_t commMode) = 0;  // 2 Bluetooth 2.0, 3 Bluetooth LE

  // ==== command forwarding to the driver in use (begin) ====
  // A public command of the core for the driver that serves the reader
  // (apiCore 1 RezOvodu0Controller, 3 ZiriZav0Controller). `operation` is the
  // driver's operation name ("checkCard:", "startEmv:", "setAmount:", ...),
  // `arguments` its arguments: an input dictionary passed on as it is, or
  // plain values under wrapper keys (text StringData1 and StringData2,
  // number IntValue1, yes/no BoolStatus1, array ArrayData1, bytes NSDataData). The answer is nullopt when that
  // driver has no such operation (the core then reports error 56), else the
  // operation's result (null for operations without one).
  virtual std::optional<platform::Value> forwardCommand(int32_t apiCore, const std::string& operation,
                                                        const platform::Dictionary& arguments) {
    return std::nullopt;
  }
  // ==== command forwarding (end) ====
};
