#pragma once
// The delegate protocols of the EMV transport's links. Optional operations
// have defaults that do nothing, so calling one on a delegate that does not
// implement it is the same as not calling it. Where the transport's choice
// depends on what a delegate implements, the protocol says so itself (the
// disconnection fallback of GA_BTv4ScanAndConnectionDelegate).
//
// A reader is the platform's peripheral object; a reader identifier is its
// upper-case UUID text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/value.h"

using GA_Peripheral = std::shared_ptr<platform::ble::Peripheral>;
using GA_PeripheralList = std::vector<GA_Peripheral>;

class GA_BTv4PeripheralService;

// The two lists a list refresh of client codes 7 and 13 carries.
struct GA_BTv4DeviceLists {
  GA_PeripheralList foundPeripherals;
  GA_PeripheralList connectedPeripherals;
};

// What the discovery reports to the link controller.
class GA_BTv4DiscoveryDelegate {
 public:
  virtual ~GA_BTv4DiscoveryDelegate() = default;
  virtual void onPeripheralDiscoveryDidRefresh() {}
  virtual void onPeripheralDiscoveryDidRefreshWithRssiUpdated() {}
  virtual void onPeripheralConnected() {}
  // {"name": the reader's name, or ""}.
  virtual void onPeripheralDisconnectedWithDict(const platform::Dictionary& dict) {}
  virtual void onPeripheralDisconnected(const std::string& name, const std::string& peripheralUUID) {}
  virtual void onBTv4Error_Discovery(int32_t code) {}
  virtual void clearFoundPeripherals() {}
  virtual void onBTv4DidUpdateState(int32_t state) {}
  virtual void onBTv4WillRestoreState(const platform::Value& state) {}
  virtual void onPeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {}
};

// What a service object (and the discovery, for connectivity) reports.
class PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;
  virtual void onPeripheralConnectivityChanged(const std::shared_ptr<GA_BTv4PeripheralService>& service) {}
  virtual void onCentralManagerDidReset() {}
  virtual void onReceivedBTv4Data(const platform::Bytes& data, const std::shared_ptr<GA_BTv4PeripheralService>& service) {}
  virtual void onReceivedRSSI(int32_t rssi) {}
  virtual void onBTv4Error_PeripheralService(int32_t code) {}
  virtual void onCharacteristicFound_SendData() {}
  virtual void onCharacteristicFound_SendDataWithoutResponse() {}
  virtual void onCharacteristicFound_ReceiveData() {}
  virtual void onDidWriteValue() {}
  virtual void onCharacteristicFound_SendData_RestoreState() {}
  virtual void onCharacteristicFound_ReceiveData_RestoreState() {}
};

// What the link controller reports to the transport controller.
class GA_GenericBTv4ControllerDelegate {
 public:
  virtual ~GA_GenericBTv4ControllerDelegate() = default;
  virtual void onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>& rssi) {}
  virtual void onBTv4DeviceConnected() {}
  // nullopt when the radio turned off or on under a usable link.
  virtual void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& dict) {}
  virtual void onBTv4DeviceDisconnected(const std::string& peripheralUUID) {}
  virtual void onBTv4DataReceived(const platform::Bytes& data) {}
  virtual void onBTv4Error(int32_t code) {}
  virtual void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) {}
  virtual void onBTv4DeviceListRefresh(const GA_Peripheral& connected, const GA_PeripheralList& found,
                                       const std::vector<int32_t>& rssi) {}
  virtual void onBTv4ReceivedRSSI(int32_t rssi) {}
  virtual void onBTv4DidWriteValue() {}
  virtual void onBTv4DidUpdateState(int32_t state) {}
  virtual void onBTv4WillRestoreState(const platform::Value& state) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {}
};

// What the transport controller reports to the driver about the LE link.
// Every operation is optional.
class GA_BTv4ScanAndConnectionDelegate {
 public:
  virtual ~GA_BTv4ScanAndConnectionDelegate() = default;
  virtual void onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>& rssi) {}
  virtual void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) {}
  virtual void onBTv4DeviceListRefresh(const GA_Peripheral& connected, const GA_PeripheralList& found,
                                       const std::vector<int32_t>& rssi) {}
  virtual void onBTv4DeviceConnected() {}
  virtual void onBTv4DeviceDisconnectedWithDict(const std::optional<platform::Dictionary>& dict) {}
  // Client codes 11 and 12. A driver that implements only the form without an
  // argument gets that one: this default forwards to it.
  virtual void onBTv4DeviceDisconnected(const std::string& peripheralUUID) { onBTv4DeviceDisconnected(); }
  virtual void onBTv4DeviceDisconnected() {}
  virtual void onBTv4ReceivedRSSI(int32_t rssi) {}
  virtual void onBTv4DidUpdateState(int32_t state) {}
  virtual void onBTv4WillRestoreState(const platform::Value& state) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {}
  virtual void onBTv4Error(int32_t code) {}
  virtual void onBTv4DidWriteData() {}
};
