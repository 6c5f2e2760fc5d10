#pragma once
// GA_GenericBTv4Controller: the Bluetooth LE link as the transport controller
// sees it. It turns the discovery's and the service object's reports into
// link events: a scan with a time-out, a connection that counts as made only
// once "FFA2" and the notify characteristic are both found (with a time-out
// for that), disconnection, replies, write completions, signal strength and
// radio state, reported through GA_GenericBTv4ControllerDelegate.
//
// Error codes (onBTv4Error): 1 connection failed, 2 connect time-out, 3 the
// reader is already connected or connecting, 4 connect while a link exists,
// 5 connect without a reader, 6 the characteristics were not both found in
// time, 7 a reply from a service object that is not the current one,
// 8 (raised by the transport controller) a foreign client code 11 packet,
// 10 signal strength asked without a link.
//
// Threads: events run where they arrive (mostly the discovery's central
// queue; the scan time-out on the main run loop). The characteristic time-out
// is a timer source on the central queue. No queue hop of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/transport/bt_delegates.h"
#include "readers/emv/transport/bt_discovery.h"

class GA_GenericBTv4Controller : public GA_BTv4DiscoveryDelegate,
                                 public ::PeripheralDelegate,
                                 public std::enable_shared_from_this<GA_GenericBTv4Controller> {
 public:
  static std::shared_ptr<GA_GenericBTv4Controller> sharedInstance();
  // Releases the singleton (the discovery stops scanning); the next
  // sharedInstance() makes a new one.
  static void releaseSharedController();
  ~GA_GenericBTv4Controller() override;

  void setDelegate(std::weak_ptr<GA_GenericBTv4ControllerDelegate> d);
  std::shared_ptr<GA_GenericBTv4ControllerDelegate> delegate() const;

  void scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI, double refreshInterval);
  void stopScanBTv4();
  void connectBTv4(const GA_Peripheral& peripheral);
  void connectBTv4(const GA_Peripheral& peripheral, int32_t connectTimeout, int32_t characteristicNotFoundTimeout);
  void disconnectBTv4();
  void sendBTv4Data(const platform::Bytes& data);
  void sendBTv4DataWithDict(const platform::Dictionary& dict);
  void readRssiOfConnectedDevice();
  void setBTv4ObjClientCode(int32_t code);
  int32_t objClientCode() const { return clientCode_; }

  bool isConnectedBTv4Device() const { return connected_; }
  bool isFoundCharacteristic_SendDataWithoutResponse() const { return foundWithoutResponse_; }
  std::shared_ptr<GA_BTv4PeripheralService> objPeripheralService() const;
  std::shared_ptr<GA_BTv4PeripheralService> serviceForPeripheral(const GA_Peripheral& p) const;

  // Passed to the discovery.
  void clearFoundPeripherals() override;
  std::optional<GA_PeripheralList> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<GA_PeripheralList> retrieveConnectedPeripheralsWithServices(
      const std::vector<platform::ble::Uuid>& services);
  bool isConnectingPeripheral() const;
  std::string convertPeripheralUUIDToNSString(const GA_Peripheral& p) const;
  GA_Peripheral getConnectedPeripheral() const;
  bool isBluetoothEnabled() const;
  bool isBluetoothUnsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;

  void didEnterBackgroundNotification();
  void didEnterForegroundNotification();

  // GA_BTv4DiscoveryDelegate
  void onPeripheralDiscoveryDidRefresh() override;
  void onPeripheralDiscoveryDidRefreshWithRssiUpdated() override;
  void onPeripheralConnected() override;
  void onPeripheralDisconnectedWithDict(const platform::Dictionary& dict) override;
  void onPeripheralDisconnected(const std::string& name, const std::string& peripheralUUID) override;
  void onBTv4Error_Discovery(int32_t code) override;
  void onBTv4DidUpdateState(int32_t state) override;
  void onPeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) override;
  // PeripheralDelegate
  void onPeripheralConnectivityChanged(const std::shared_ptr<GA_BTv4PeripheralService>& service) override;
  void onCentralManagerDidReset() override;
  void onReceivedBTv4Data(const platform::Bytes& data, const std::shared_ptr<GA_BTv4PeripheralService>& service) override;
  void onReceivedRSSI(int32_t rssi) override;
  void onBTv4Error_PeripheralService(int32_t code) override;
  void onCharacteristicFound_SendData() override;
  void onCharacteristicFound_SendDataWithoutResponse() override;
  void onCharacteristicFound_ReceiveData() override;
  void onDidWriteValue() override;
  void onCharacteristicFound_SendData_RestoreState() override;
  void onCharacteristicFound_ReceiveData_RestoreState() override;

 private:
  GA_GenericBTv4Controller() = default;
  void connectedReport(bool restoring);
  void startScanTimer();
  void stopScanTimer();
  void startCharacteristicTimer();
  void stopCharacteristicTimer();
  void linkDown();

  std::shared_ptr<GA_BTv4Discovery> discovery_;
  std::atomic<int32_t> clientCode_{7};
  std::atomic<bool> connected_{false};
  std::atomic<bool> foundWithoutResponse_{false};
  std::atomic<int32_t> scanTimeout_{1};
  std::atomic<int32_t> characteristicTimeout_{10};
  std::atomic<int32_t> minRSSI_{-127};

  mutable platform::Mutex mutex_;
  std::weak_ptr<GA_GenericBTv4ControllerDelegate> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<GA_BTv4PeripheralService> service_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> connectedServices_ GUARDED_BY(mutex_);
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  bool foundSendData_ GUARDED_BY(mutex_) = false;
  bool foundReceiveData_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::Timer> scanTimer_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::DispatchTimerSource> characteristicTimer_ GUARDED_BY(mutex_);
};
