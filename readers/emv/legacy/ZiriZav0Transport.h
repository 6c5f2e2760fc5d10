#pragma once
// What ZiriZav0Controller needs of the EMV stack's shared transport: its
// registration, the three senders, the link state, the command history and
// the debug texts. The product talks to GA_GenericAudioController through
// ZiriZav0GenericAudioTransport; tests install a fake with
// ZiriZav0Controller::installTransport. The transport's pure conversions
// (hex, TLV, currency table) are called on GA_TransportToolbox directly.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/transport/bt_delegates.h"

class GA_GenericAudioControllerDelegate;

class ZiriZav0Transport {
 public:
  virtual ~ZiriZav0Transport() = default;

  // Registration.
  virtual void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) = 0;
  virtual void setClientCode(int32_t code) = 0;
  virtual void setCmdSetDictForValidation(const platform::Dictionary& set) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;

  // Audio path and release.
  virtual bool startGA_GenericAudioController() = 0;
  virtual void stopGA_GenericAudioController() = 0;
  virtual void releaseSharedController() = 0;
  virtual bool isReleasedAudioResource() = 0;

  // Sending. Each reports onAudioStateChange 2 to the delegate once the frame
  // is handed to the link, on the sending thread.
  virtual void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) = 0;
  virtual void sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                            bool isWithResponse) = 0;
  virtual void sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) = 0;
  virtual void disconnectBTv4() = 0;

  // One entry per frame sent and per reply accepted: {"cCmdID", "isReceived"[, "isResend"]}.
  virtual platform::Array commandHistory() = 0;
  virtual void clearCommandHistory() = 0;
  virtual double getSignalPlayingTime() = 0;
  virtual std::string getDebugHexString_SendByte() = 0;
  virtual std::string getDebugHexString_ReceivedByte() = 0;

  // Link state.
  virtual bool isDevicePresent() = 0;
  virtual bool isConnectedBTv2Device() = 0;
  virtual bool isBTv4DeviceConnected() = 0;
  virtual bool isCBCentralManagerStatePoweredOff() = 0;
  virtual bool isFoundCharacteristic_SendDataWithoutResponse() = 0;
  virtual bool isAllowMicrophoneUsage() = 0;
  virtual GA_Peripheral getConnectedPeripheral() = 0;
};

// The product's transport: GA_GenericAudioController's shared instance, asked
// afresh on every call (a release makes a new one).
class ZiriZav0GenericAudioTransport : public ZiriZav0Transport {
 public:
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) override;
  void setClientCode(int32_t code) override;
  void setCmdSetDictForValidation(const platform::Dictionary& set) override;
  void setDetectDeviceChange(bool detect) override;
  bool startGA_GenericAudioController() override;
  void stopGA_GenericAudioController() override;
  void releaseSharedController() override;
  bool isReleasedAudioResource() override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) override;
  void sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                    bool isWithResponse) override;
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) override;
  void disconnectBTv4() override;
  platform::Array commandHistory() override;
  void clearCommandHistory() override;
  double getSignalPlayingTime() override;
  std::string getDebugHexString_SendByte() override;
  std::string getDebugHexString_ReceivedByte() override;
  bool isDevicePresent() override;
  bool isConnectedBTv2Device() override;
  bool isBTv4DeviceConnected() override;
  bool isCBCentralManagerStatePoweredOff() override;
  bool isFoundCharacteristic_SendDataWithoutResponse() override;
  bool isAllowMicrophoneUsage() override;
  GA_Peripheral getConnectedPeripheral() override;
};
