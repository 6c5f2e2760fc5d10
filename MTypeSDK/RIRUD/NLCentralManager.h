#pragma once
// The reader stack's one owner of the Bluetooth LE central role. It scans
// without pause for advertising readers, keeps the readers it found as link
// wrappers (NLPeripheral) in order of discovery, connects and disconnects
// them, turns the platform's radio state into a state code of its own, and
// tells what happens by notifications on the default notification center
// (names in NLPeripheral.h).
//
// Own state codes (currentCentralManagerState), each assignment followed by
// "nCBCentralStateChange", also when the value does not change: 0 initial,
// 1 connected peripherals handed back, 2 an advertisement, 3 a reader
// connected, 5 a reader disconnected, 6 resetting, 7 unsupported,
// 8 unauthorized, 9 unknown, 10 powered on, 11 powered off.
//
// Threads: every platform callback of the manager's centrals runs on one
// serial queue, "com.ruverer.bluetooth.Queue"; the app, the socket and the
// facade call in from their own threads. The discovered list and the other
// fields are guarded by the manager's lock, which is never held while the
// platform is called or a notification posted; every walk of the list is a
// walk of a copy taken under it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLPeripheral.h"
#include "MTypeSDK/RIRUD/NLWaiters.h"
#include "platform/bluetooth/central.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"

class NLCentralManager : public platform::ble::CentralManagerDelegate,
                         public std::enable_shared_from_this<NLCentralManager> {
 public:
  static constexpr const char* kQueueLabel = "com.ruverer.bluetooth.Queue";
  static constexpr const char* kSeriesKey = "series";
  // How long a retrieval waits for the platform's asynchronous answer.
  static constexpr double kRetrieveWaitSeconds = 0.35;
  // A listed reader unheard for this long has gone off the air: readers
  // advertise several times a second, and one switched on again may come
  // back under a new identity.
  static constexpr double kUnheardSeconds = 2.0;

  static constexpr uint64_t kStateInitial = 0, kStateRetrievedConnected = 1, kStateAdvertised = 2,
                            kStateConnected = 3, kStateDisconnected = 5, kStateResetting = 6,
                            kStateUnsupported = 7, kStateUnauthorized = 8, kStateUnknown = 9, kStatePoweredOn = 10,
                            kStatePoweredOff = 11;

  // The single instance, made on first use: its serial queue and its first
  // platform central are made with it.
  static std::shared_ptr<NLCentralManager> sharedInstance();
  // Tests: drops the single instance (its central stops reporting to it); the
  // next sharedInstance() makes a new one.
  static void resetForTesting();
  // Quitting: when the instance was made, stops the scan and closes every
  // active link, each handled as disconnected at once, as with the radio off:
  // an open connection closes (its requests fail, its reader and time-out
  // threads are joined, its close event goes out) before the process ends.
  static void stopForExit();

  // A six-digit serial text from the counter under "series" in the user
  // defaults: the stored value plus one, 0 after 999999.
  static std::string generateSeries();
  // The platform's system version read as a decimal number ("7.1" -> 7.1).
  static double systemVersion();

  // The platform central: made when there is none, and replaced when it
  // reports its radio powered off (a new central lets the platform ask the
  // user to switch Bluetooth on). An unauthorized central is kept: it reports
  // the next change itself, where a new one would only report unauthorized
  // again and be replaced again, without end.
  std::shared_ptr<platform::ble::CentralManager> activeCentralManager();
  // The central in the field, never made or replaced here.
  std::shared_ptr<platform::ble::CentralManager> currentCentral() const;
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  // Copies taken under the lock.
  std::vector<std::shared_ptr<NLPeripheral>> blePeripheralArray() const;
  std::vector<std::shared_ptr<platform::ble::Peripheral>> activePeripherals() const;
  std::shared_ptr<platform::ble::Peripheral> preConnPeripheral() const;
  uint64_t currentCentralManagerState() const;

  // The current central reports its radio powered on.
  bool isBluetoothOpen() const;
  // Whether the platform reports one of the manager's peripherals connected.
  bool hasConnectedPeripheral() const;

  // Scans every advertiser, every advertisement reported.
  void startScanning();
  void stopScanning();
  // Empties the discovered list, then stops and starts the scan.
  void resetScanning();
  // Empties the discovered list.
  void clearPeripherals();
  // Drops the listed readers unheard for kUnheardSeconds, except one this
  // manager links or is linking (a linked reader may stop advertising). The
  // list is otherwise left only on a link lost under this manager, or one
  // another stack says it lost (dropLostPeripheral): a reader linked by
  // another stack and switched off would stay in it for the window and be
  // offered in place of the same reader back on under a new identity.
  void dropUnheardPeripherals();
  // Drops the listed reader of that identity (an uuidString()): another
  // stack lost its link to it, so it may be off the air, and switched on
  // again it comes back under a new identity, which a search must find
  // instead of this one. Heard again, it is listed again. One this manager
  // links or is linking stays.
  void dropLostPeripheral(const std::string& uuid);

  // Retrieves the readers of these UUID texts (texts that are not UUIDs are
  // skipped) and answers a copy of the discovered list with what the platform
  // answered already in it. The synchronous retrieval (system 7 on) is
  // applied at once; the older asynchronous one is awaited for up to 0.35 s.
  std::vector<std::shared_ptr<NLPeripheral>> retrieveWithUUIDs(const std::vector<std::string>& uuids);
  // True when the platform answered synchronously and the answer was applied.
  bool retrievePeripheralsWithUUIDs(const std::vector<std::string>& uuids);
  void performCentralManagerDidRetrievePeriperals(const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals);

  // Asks the platform to connect; a request of ours for it still pending is
  // left to run, one left by an earlier connect is dropped first.
  void connectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  void prepareConnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  // A connected peripheral is closed and the scan restarted; one that is not
  // connected has its pending connect request cancelled.
  void disconnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  void prepareDisconnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  void closeConnectionWithPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  void disconnectAllActivePeripherals();
  // For a radio state that cannot serve (all but powered on and off): the
  // active links closed as on powered off, or else the scan restarted.
  void closeConnectionsAndRescan();
  void onOutofConnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  void handleDisconnectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);

  // The discovered list, matched by platform peripheral, under the lock.
  bool checkPeripheralFromBlePeripheralArray(const std::shared_ptr<platform::ble::Peripheral>& peripheral) const;
  std::shared_ptr<NLPeripheral> getBlePeripheralFromBlePeripheralArray(
      const std::shared_ptr<platform::ble::Peripheral>& peripheral) const;
  // Adds a wrapper unless one holds the peripheral; true when it added.
  bool updatePeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  // Removes the first wrapper that holds it; true when it removed.
  bool removePeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
  // Puts this wrapper in the list for its peripheral, in place of another
  // wrapper of the same peripheral or at the end: the socket's wrapper must
  // be the one the connect and discovery reach, even if the list was emptied
  // and refilled since the socket found it.
  void adoptPeripheral(const std::shared_ptr<NLPeripheral>& wrapper);

  // Platform callbacks; each acts only for the current central, except where
  // the removal of a lost reader and the retrieval's waiter say otherwise.
  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscoverPeripheral(platform::ble::CentralManager& central,
                             const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                             const platform::ble::Advertisement& advertisement, int rssi) override;
  void didConnectPeripheral(platform::ble::CentralManager& central,
                            const std::shared_ptr<platform::ble::Peripheral>& peripheral) override;
  void didDisconnectPeripheral(platform::ble::CentralManager& central,
                               const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                               const platform::ble::ErrorPtr& error) override;
  void didRetrievePeripherals(platform::ble::CentralManager& central,
                              const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) override;
  void didRetrieveConnectedPeripherals(
      platform::ble::CentralManager& central,
      const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) override;

  NLCentralManager();  // use sharedInstance()

 private:
  void init();
  void initProperty();
  bool isCurrent(const platform::ble::CentralManager& central) const;
  void setState(uint64_t code);
  void connectRetrieved(const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals);
  void addRetrieved(const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals);
  void invokeRetrieveWaiter();
  // Drops our connect request for a peripheral that is not connected.
  void cancelPendingConnect(const std::shared_ptr<platform::ble::Peripheral>& peripheral);

  std::shared_ptr<platform::DispatchQueue> queue_;

  // Serialises the making and replacing of the platform central; held while
  // the platform makes one.
  mutable platform::Mutex centralMaking_ ACQUIRED_BEFORE(lock_);

  // The manager's lock.
  mutable platform::Mutex lock_;
  std::shared_ptr<platform::ble::CentralManager> activeCentralManager_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<NLPeripheral>> blePeripheralArray_ GUARDED_BY(lock_);
  // When each listed peripheral was last advertised, retrieved or adopted.
  std::map<std::shared_ptr<platform::ble::Peripheral>, platform::TimeTicks> lastHeard_ GUARDED_BY(lock_);
  uint64_t currentCentralManagerState_ GUARDED_BY(lock_) = kStateInitial;
  std::shared_ptr<platform::ble::Peripheral> preConnPeripheral_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<platform::ble::Peripheral>> activePeripherals_ GUARDED_BY(lock_);
  std::shared_ptr<NLOperationWaiter> retrieveWaiter_ GUARDED_BY(lock_);
};
