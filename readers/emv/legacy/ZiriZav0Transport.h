#pragma once
// What ZiriZav0Controller needs of the EMV stack's shared transport: beyond
// what both legacy drivers need (LegacyDriverTransport), the release, the
// Bluetooth senders, the link state and the debug texts. The product talks to
// GA_GenericAudioController through ZiriZav0GenericAudioTransport; tests
// install a fake with ZiriZav0Controller::installTransport. The transport's
// pure conversions (hex, TLV, currency table) are called on
// GA_TransportToolbox directly.

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyDriverTransport.h"
#include "readers/emv/transport/bt_delegates.h"

class ZiriZav0Transport : public LegacyDriverTransport {
 public:
  // Release.
  virtual void releaseSharedController() = 0;

  // Sending, on the two Bluetooth links.
  virtual void sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                            bool isWithResponse) = 0;
  virtual void sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) = 0;
  virtual void disconnectBTv4() = 0;

  // Debug texts of the last frames.
  virtual std::string getDebugHexString_SendByte() = 0;
  virtual std::string getDebugHexString_ReceivedByte() = 0;

  // Link state.
  virtual bool isConnectedBTv2Device() = 0;
  virtual bool isBTv4DeviceConnected() = 0;
  virtual bool isCBCentralManagerStatePoweredOff() = 0;
  virtual bool isFoundCharacteristic_SendDataWithoutResponse() = 0;
  virtual GA_Peripheral getConnectedPeripheral() = 0;
};

class ZiriZav0GenericAudioTransport : public LegacyGenericAudioTransport<ZiriZav0Transport> {
 public:
  void releaseSharedController() override;
  void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) override;
  void sendBTv4Data(uint8_t cmdID, bool isResend, const platform::Bytes& data, int32_t commandFormat,
                    bool isWithResponse) override;
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& command) override;
  void disconnectBTv4() override;
  std::string getDebugHexString_SendByte() override;
  std::string getDebugHexString_ReceivedByte() override;
  bool isConnectedBTv2Device() override;
  bool isBTv4DeviceConnected() override;
  bool isCBCentralManagerStatePoweredOff() override;
  bool isFoundCharacteristic_SendDataWithoutResponse() override;
  GA_Peripheral getConnectedPeripheral() override;
};

extern template class LegacyGenericAudioTransport<ZiriZav0Transport>;
