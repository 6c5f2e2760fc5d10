#pragma once
// GA_BTv4Discovery: the EMV transport's one owner of the Bluetooth LE central.
// It scans for readers advertising "FFA0" ("FFE0" for client code 12),
// filters them by name and signal strength, keeps the found list with each
// reader's latest signal strength, drops readers not heard for 15 s, connects
// one reader at a time under a time-out, makes a GA_BTv4PeripheralService for
// every completed connection and reports to its two delegates.
//
// Threads: the central runs on the serial queue "com.GA_BTv4Discovery.
// centralManager", where every platform callback and most delegate calls run.
// The refresh timer lives on the main run loop, the connect timer on the run
// loop of the thread that starts it (its error goes to the main queue). The
// lists are guarded by the object's lock, never held while a delegate or the
// platform is called.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/transport/bt_delegates.h"
#include "readers/emv/transport/bt_peripheral_service.h"

class GA_BTv4Discovery : public platform::ble::CentralManagerDelegate,
                         public std::enable_shared_from_this<GA_BTv4Discovery> {
 public:
  static constexpr const char* kQueueLabel = "com.GA_BTv4Discovery.centralManager";
  static constexpr const char* kAdvertisedServiceOfClient12 = "FFE0";
  static constexpr double kStaleAfterSeconds = 15.0;

  static std::shared_ptr<GA_BTv4Discovery> sharedInstance();
  // Tests: the next sharedInstance() makes a new one (with a new central).
  static void resetForTesting();
  ~GA_BTv4Discovery() override;

  void startScanningForUUIDString(const std::string& ignored);
  void stopScanning();
  // What a radio power report (4 off, 5 on) does to scanning: it ends the scan
  // and clears the found list, except that a "powered on" report reaching us
  // after a scan was started with the radio already on leaves that scan alone
  // (the central's first report is handled on its own queue and may come late;
  // ending the scan would lose the readers it finds, reported once per scan).
  // Answers whether it ended the scan. One at a time with a scan's start.
  bool stopScanningAfterPowerReport(int32_t state);
  void connectPeripheral(const GA_Peripheral& peripheral, int32_t connectTimeout);
  void disconnectPeripheral(const GA_Peripheral& peripheral);
  void disconnectTryingPeripheral();
  void clearFoundPeripherals();
  void clearDevices();
  std::optional<GA_PeripheralList> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<GA_PeripheralList> retrieveConnectedPeripheralsWithServices(
      const std::vector<platform::ble::Uuid>& services);
  GA_Peripheral getConnectedPeripheral() const;
  std::shared_ptr<GA_BTv4PeripheralService> firstConnectedService() const;
  // The central queue, where the platform callbacks run.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  static bool isPeripheralConnected(const GA_Peripheral& p);
  static bool isPeripheralConnectedOrConnecting(const GA_Peripheral& p);
  bool isConnectingPeripheral() const;
  bool isBluetoothEnabled() const;
  bool isBluetoothUnsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;
  static std::string convertPeripheralUUIDToNSString(const GA_Peripheral& p);

  // Copies.
  GA_PeripheralList foundPeripherals() const;
  std::vector<int32_t> foundRSSIs() const;
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> connectedServices() const;
  GA_PeripheralList connectedPeripherals() const;
  GA_Peripheral peripheralTryingToConnect() const;

  void setTargetDeviceNameArray(std::vector<std::string> names);
  std::vector<std::string> targetDeviceNameArray() const;
  void setObjClientCode(int32_t code) { clientCode_ = code; }
  int32_t objClientCode() const { return clientCode_; }
  void setRssiRefreshInterval(double seconds);
  void setMinRSSI(int32_t rssi) { minRSSI_ = rssi; }
  int32_t minRSSI() const { return minRSSI_; }
  int32_t objConnectTimeout() const { return connectTimeout_; }
  void setDiscoveryDelegate(std::weak_ptr<GA_BTv4DiscoveryDelegate> d);
  void setPeripheralDelegate(std::weak_ptr<::PeripheralDelegate> d);

  // platform::ble::CentralManagerDelegate
  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscoverPeripheral(platform::ble::CentralManager&, const GA_Peripheral& p,
                             const platform::ble::Advertisement& ad, int rssi) override;
  void didConnectPeripheral(platform::ble::CentralManager&, const GA_Peripheral& p) override;
  void didFailToConnectPeripheral(platform::ble::CentralManager&, const GA_Peripheral& p,
                                  const platform::ble::ErrorPtr& error) override;
  void didDisconnectPeripheral(platform::ble::CentralManager&, const GA_Peripheral& p,
                               const platform::ble::ErrorPtr& error) override;
  void didRetrievePeripherals(platform::ble::CentralManager&, const GA_PeripheralList& peripherals) override;
  void didRetrieveConnectedPeripherals(platform::ble::CentralManager&, const GA_PeripheralList& peripherals) override;

 private:
  void stopScanningLocked() REQUIRES(scanMutex_);
  GA_BTv4Discovery() = default;
  void create();
  std::shared_ptr<GA_BTv4DiscoveryDelegate> discoveryDelegate() const;
  std::shared_ptr<::PeripheralDelegate> peripheralDelegate() const;
  platform::ble::ManagerState state() const;
  void startRefreshTimer();
  void stopRefreshTimer();
  void handleInactiveDeviceByCheckingLateReceivedRssiTime();
  void startConnectTimer();
  void stopConnectTimer();
  void refreshBoth();

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::ble::CentralManager> central_;
  std::atomic<int32_t> clientCode_{0};
  std::atomic<int32_t> minRSSI_{-127};
  std::atomic<int32_t> connectTimeout_{10};
  std::atomic<bool> throttle_{true};  // a signal-strength report may go out

  // A scan's start and stop, one at a time (main and the central's queue).
  platform::Mutex scanMutex_;
  bool scanStartedWhilePoweredOn_ GUARDED_BY(scanMutex_) = false;
  mutable platform::Mutex mutex_;
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  double rssiRefreshInterval_ GUARDED_BY(mutex_) = 5.0;
  std::weak_ptr<GA_BTv4DiscoveryDelegate> discoveryDelegate_ GUARDED_BY(mutex_);
  std::weak_ptr<::PeripheralDelegate> peripheralDelegate_ GUARDED_BY(mutex_);
  GA_Peripheral trying_ GUARDED_BY(mutex_);
  bool isSuccessConnected_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::Timer> connectTimer_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Timer> refreshTimer_ GUARDED_BY(mutex_);
  std::map<std::string, platform::TimeTicks> lastHeard_ GUARDED_BY(mutex_);
  GA_PeripheralList found_ GUARDED_BY(mutex_);
  std::vector<int32_t> foundRssi_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> connectedServices_ GUARDED_BY(mutex_);
  GA_PeripheralList connectedPeripherals_ GUARDED_BY(mutex_);
};
