#pragma once
// Inside the simulated radio: the state behind SimulatedRadio, its devices, the
// centrals and the objects they hand out. Shared by central.cpp and
// simulated_radio.cpp only.
//
// One mutex (gRadioLock) guards every piece of mutable state here, of the
// radio, its devices, its centrals and their peripherals, services and
// characteristics. Code holding it never calls out: callbacks are queued while
// it is held (on a central's queue, or on the radio's queue for the peer side),
// so they keep the order of the events, and they run once it is let go. For the
// same reason no code holding it drops the last reference to a central or to a
// device (their owners' destructors come back for the lock).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

namespace platform::ble::detail {

class CentralImpl;
class DeviceImpl;
class PeripheralImpl;
class ServiceImpl;
class CharacteristicImpl;

// The largest values one write takes, and the room for writes without
// response that have not crossed yet.
inline constexpr size_t kMaxWriteWithResponse = 512;
inline constexpr size_t kMaxWriteWithoutResponse = 182;
inline constexpr size_t kWithoutResponseBuffer = 4096;

ErrorPtr makeError(int code);

// The radio's one lock (see the top of this file).
extern Mutex gRadioLock;

struct CentralRecord;
struct Link;

// Central to peripheral: a write, or a request that takes one packet. It
// crosses from the first event strictly after it was queued, so that a write
// queued at the very tick of an event goes at the next one whichever thread
// ran first.
struct OutItem {
  TimeTicks queuedAt;
  size_t packets = 1;
  size_t unacknowledgedBytes = 0;  // bytes of a write without response not yet across
  // Runs under the lock at the event that carried the last packet.
  std::function<void(CentralRecord&, Link&, TimeTicks now)> arrived;
};

// Peripheral to central: an answer, a confirmation or a notification, one
// packet, carried by the first event at or after notBefore. What is queued
// from outside an event has notBefore a tick after it was queued, for the
// same reason as OutItem.
struct InItem {
  TimeTicks notBefore;
  std::function<void(CentralRecord&)> deliver;  // under the lock: queues the callback
};

// A connection between one central and one device.
struct Link {
  uint64_t id = 0;
  TimeTicks anchor GUARDED_BY(gRadioLock);  // connection events fall on anchor + k * kConnectionInterval
  std::deque<OutItem> out GUARDED_BY(gRadioLock);
  std::deque<InItem> in GUARDED_BY(gRadioLock);
  size_t unsentWithoutResponse GUARDED_BY(gRadioLock) = 0;
  bool wantsReady GUARDED_BY(gRadioLock) = false;  // a write without response was refused for want of room
  uint64_t eventToken GUARDED_BY(gRadioLock) = 0;  // the scheduled event; an older one that fires does nothing
  std::optional<TimeTicks> eventAt GUARDED_BY(gRadioLock);
  std::set<Uuid> subscribed GUARDED_BY(gRadioLock);
};

struct CentralRecord {
  uint64_t id = 0;
  std::weak_ptr<CentralImpl> self;
  std::weak_ptr<CentralManagerDelegate> delegate GUARDED_BY(gRadioLock);
  std::shared_ptr<DispatchQueue> queue;
  bool attached GUARDED_BY(gRadioLock) = true;  // known to the radio (false once destroyed or after a reset)
  ManagerState state GUARDED_BY(gRadioLock) = ManagerState::Unknown;  // as last reported to the central
  bool scanning GUARDED_BY(gRadioLock) = false;
  std::optional<std::vector<Uuid>> scanServices GUARDED_BY(gRadioLock);
  bool allowDuplicates GUARDED_BY(gRadioLock) = false;
  std::set<std::string> heard GUARDED_BY(gRadioLock);  // devices reported in the running scan
  std::map<std::string, std::shared_ptr<PeripheralImpl>> peripherals GUARDED_BY(gRadioLock);  // by device identifier
  std::map<std::string, Link> links GUARDED_BY(gRadioLock);
  std::map<std::string, uint64_t> pending GUARDED_BY(gRadioLock);  // connect requests: device → token
};

class Radio final : public SimulatedRadio {
 public:
  Radio();

  // SimulatedRadio.
  void setState(ManagerState state) override;
  ManagerState state() const override;
  std::shared_ptr<SimulatedPeripheral> addPeripheral(SimulatedPeripheral::Config config) override;
  void removePeripheral(const std::shared_ptr<SimulatedPeripheral>& peripheral) override;
  std::vector<std::shared_ptr<SimulatedPeripheral>> peripherals() const override;
  void setPacketsPerEvent(int packets) override;
  int packetsPerEvent() const override;
  size_t centralCount() const override;
  int powerAlertCount() const override;
  uint64_t connectionEventCount() const override;

  void reset();
  // Quitting: ends the advertising beat's thread; no advertisement follows.
  void stop();
  std::shared_ptr<CentralRecord> attach(const std::shared_ptr<CentralImpl>& central,
                                        std::weak_ptr<CentralManagerDelegate> delegate,
                                        std::shared_ptr<DispatchQueue> queue, bool showPowerAlert);
  void detach(const std::shared_ptr<CentralRecord>& record);

  // Everything below runs under the lock.
  CentralRecord* central(uint64_t id) REQUIRES(gRadioLock);
  DeviceImpl* device(const std::string& identifier) REQUIRES(gRadioLock);
  Link* link(CentralRecord& central, const std::string& device, uint64_t linkId) REQUIRES(gRadioLock);
  // fn runs on the radio queue, under the lock, once d has passed on the clock,
  // unless the radio was reset meanwhile.
  void after(Duration d, std::function<void()> fn) REQUIRES(gRadioLock);
  // fn runs on the central's queue, without the lock, while the central lives.
  void toCentral(const CentralRecord& central, std::function<void(CentralImpl&)> fn) REQUIRES(gRadioLock);
  // fn runs on the radio queue, without the lock.
  void toPeer(std::function<void()> fn) REQUIRES(gRadioLock);
  std::shared_ptr<PeripheralImpl> peripheralFor(CentralRecord& central, const DeviceImpl& device) REQUIRES(gRadioLock);
  bool poweredOn() const REQUIRES(gRadioLock) { return state_ == ManagerState::PoweredOn; }

  void scheduleEvent(CentralRecord& central, const std::string& device, Link& link) REQUIRES(gRadioLock);
  // Schedules the device's next advertisement on its grid while anyone
  // scans; `atOnce` (a device just powered on, whose grid starts now): now.
  void armAdvertising(DeviceImpl& device, bool atOnce = false) REQUIRES(gRadioLock);
  void armAllAdvertising() REQUIRES(gRadioLock);
  void startConnect(CentralRecord& central, const std::shared_ptr<PeripheralImpl>& peripheral) REQUIRES(gRadioLock);
  // Ends a link. code: the loss reported; report: whether the central hears of it.
  void teardown(CentralRecord& central, std::string device, std::optional<int> code, bool report) REQUIRES(gRadioLock);
  bool isSubscribedLocked(const std::string& device, const Uuid& characteristic) const REQUIRES(gRadioLock);
  bool isLinkedLocked(const std::string& device) const REQUIRES(gRadioLock);
  void retrieveLocked(CentralRecord& central, const std::vector<std::string>& identifiers,
                      std::vector<std::shared_ptr<PeripheralImpl>>& found) REQUIRES(gRadioLock);
  void retrieveConnectedLocked(CentralRecord& central, const std::vector<Uuid>& services,
                               std::vector<std::shared_ptr<PeripheralImpl>>& found) REQUIRES(gRadioLock);

 private:
  void runEvent(uint64_t centralId, const std::string& device, uint64_t linkId, uint64_t token) REQUIRES(gRadioLock);
  void advertise(const std::string& device, uint64_t token) REQUIRES(gRadioLock);
  void establish(uint64_t centralId, const std::string& device, uint64_t token) REQUIRES(gRadioLock);

  // The run loop of the advertising beat's own thread, started on first use.
  // The beat is the radio's steadiest work (each device, every interval, for
  // as long as anyone scans): its timers fire where the advertisement is made,
  // instead of waking the dispatch timers' thread and then a pool worker.
  std::shared_ptr<RunLoop> beatLoop() REQUIRES(gRadioLock);

  uint64_t epoch_ GUARDED_BY(gRadioLock) = 0;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Thread> beat_ GUARDED_BY(gRadioLock);
  bool stopped_ GUARDED_BY(gRadioLock) = false;  // quitting: the beat stays ended
  ManagerState state_ GUARDED_BY(gRadioLock) = ManagerState::PoweredOn;
  int packetsPerEvent_ GUARDED_BY(gRadioLock) = 4;
  int powerAlerts_ GUARDED_BY(gRadioLock) = 0;
  uint64_t events_ GUARDED_BY(gRadioLock) = 0;
  uint64_t nextId_ GUARDED_BY(gRadioLock) = 1;
  std::vector<std::shared_ptr<DeviceImpl>> devices_ GUARDED_BY(gRadioLock);  // on the air, in the order added
  std::map<uint64_t, std::shared_ptr<CentralRecord>> centrals_ GUARDED_BY(gRadioLock);

  friend class DeviceImpl;
};

Radio& radio();

class DeviceImpl final : public SimulatedPeripheral, public std::enable_shared_from_this<DeviceImpl> {
 public:
  DeviceImpl(std::string identifier, Config config, TimeTicks anchor);

  const std::string& identifier() const override { return identifier_; }
  Config config() const override;
  void setWriteHandler(WriteHandler handler) override;
  void setSubscriptionHandler(SubscriptionHandler handler) override;
  void setConnectionHandler(ConnectionHandler handler) override;
  bool notify(const Uuid& characteristic, const Bytes& value) override;
  void setValue(const Uuid& characteristic, Bytes value) override;
  void setAdvertising(bool on) override;
  void setLocalName(std::string name) override;
  void setRssi(int rssi) override;
  void dropLink(int errorCode) override;
  bool isConnected() const override;
  bool isSubscribed(const Uuid& characteristic) const override;
  void setConnectBehaviour(ConnectBehaviour behaviour, Duration delay) override;
  void setConfirmBehaviour(ConfirmBehaviour behaviour, Duration delay) override;
  void setIdentityWithheld(bool withheld) override;
  std::vector<WriteRecord> writeLog() const override;
  void clearWriteLog() override;

  // Under the lock.
  const SimulatedCharacteristic* findCharacteristic(const Uuid& uuid) const REQUIRES(gRadioLock);
  Advertisement advertisement() const REQUIRES(gRadioLock);
  // Under the lock: calls the peer's handlers on the radio queue, without it.
  void connectionChanged(bool connected) REQUIRES(gRadioLock);
  void subscriptionChanged(const Uuid& characteristic, bool subscribed) REQUIRES(gRadioLock);
  void writeArrived(const Uuid& characteristic, Bytes value, WriteType type) REQUIRES(gRadioLock);

  const std::string identifier_;
  Config config_ GUARDED_BY(gRadioLock);
  bool present_ GUARDED_BY(gRadioLock) = true;  // on the air
  bool advertising_ GUARDED_BY(gRadioLock) = true;
  bool advertisingScheduled_ GUARDED_BY(gRadioLock) = false;
  uint64_t advertisingToken_ GUARDED_BY(gRadioLock) = 0;
  TimeTicks anchor_ GUARDED_BY(gRadioLock);  // advertisements fall on anchor + k * interval
  ConnectBehaviour connectBehaviour_ GUARDED_BY(gRadioLock) = ConnectBehaviour::Normal;
  Duration connectDelay_ GUARDED_BY(gRadioLock) = kConnectionInterval;
  ConfirmBehaviour confirmBehaviour_ GUARDED_BY(gRadioLock) = ConfirmBehaviour::Normal;
  Duration confirmDelay_ GUARDED_BY(gRadioLock){};
  bool withheld_ GUARDED_BY(gRadioLock) = false;
  WriteHandler writeHandler_ GUARDED_BY(gRadioLock);
  SubscriptionHandler subscriptionHandler_ GUARDED_BY(gRadioLock);
  ConnectionHandler connectionHandler_ GUARDED_BY(gRadioLock);
  std::vector<WriteRecord> log_ GUARDED_BY(gRadioLock);
};

class CharacteristicImpl final : public Characteristic {
 public:
  CharacteristicImpl(const SimulatedCharacteristic& source, size_t index, const std::shared_ptr<ServiceImpl>& service);

  const Uuid& uuid() const override { return uuid_; }
  uint8_t properties() const override { return properties_; }
  Bytes value() const override;
  bool isNotifying() const override;
  std::shared_ptr<Service> service() const override;

  const Uuid uuid_;
  const uint8_t properties_;
  const size_t index_;  // in its service on the device
  const std::weak_ptr<ServiceImpl> service_;
  ServiceImpl* const owner_;
  Bytes value_ GUARDED_BY(gRadioLock);
  bool notifying_ GUARDED_BY(gRadioLock) = false;
};

class ServiceImpl final : public Service, public std::enable_shared_from_this<ServiceImpl> {
 public:
  ServiceImpl(const SimulatedService& source, size_t index, const std::shared_ptr<PeripheralImpl>& peripheral,
              uint64_t linkId);

  const Uuid& uuid() const override { return uuid_; }
  bool isPrimary() const override { return primary_; }
  std::vector<std::shared_ptr<Characteristic>> characteristics() const override;
  std::shared_ptr<Peripheral> peripheral() const override;

  const Uuid uuid_;
  const bool primary_;
  const size_t index_;  // in the device's services
  const std::weak_ptr<PeripheralImpl> peripheral_;
  PeripheralImpl* const owner_;
  const uint64_t linkId_;  // the connection it was discovered on
  std::vector<std::shared_ptr<CharacteristicImpl>> characteristics_ GUARDED_BY(gRadioLock);
};

class PeripheralImpl final : public Peripheral, public std::enable_shared_from_this<PeripheralImpl> {
 public:
  PeripheralImpl(uint64_t centralId, std::string device, std::optional<std::string> name);

  std::optional<std::string> identifier() const override;
  std::optional<std::string> name() const override;
  void setName(std::string name) override;
  PeripheralState state() const override;
  std::vector<std::shared_ptr<Service>> services() const override;
  void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) override;
  std::shared_ptr<PeripheralDelegate> delegate() const override;
  void discoverServices(std::optional<std::vector<Uuid>> services) override;
  void discoverCharacteristics(std::optional<std::vector<Uuid>> characteristics,
                               const std::shared_ptr<Service>& service) override;
  void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) override;
  void readValue(const std::shared_ptr<Characteristic>& characteristic) override;
  bool writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                  WriteType type) override;
  bool canSendWriteWithoutResponse() const override;
  size_t maximumWriteValueLength(WriteType type) const override;
  void readRssi() override;

  const uint64_t centralId_;
  const std::string device_;
  std::optional<std::string> name_ GUARDED_BY(gRadioLock);
  PeripheralState state_ GUARDED_BY(gRadioLock) = PeripheralState::Disconnected;
  std::vector<std::shared_ptr<ServiceImpl>> services_ GUARDED_BY(gRadioLock);
  std::weak_ptr<PeripheralDelegate> delegate_ GUARDED_BY(gRadioLock);
  uint64_t linkId_ GUARDED_BY(gRadioLock) = 0;  // the connection, 0 when none

 private:
  using Arrived = std::function<void(CentralRecord&, Link&, TimeTicks)>;
  using Fail = std::function<void(const ErrorPtr&)>;

  // Under the lock: the central (null once it is gone) and the link of the
  // current connection (null when not connected).
  std::pair<CentralRecord*, Link*> connection(Radio& r) const REQUIRES(gRadioLock);
  // Under the lock: the characteristic when it is one of this peripheral's,
  // discovered on the current connection; else null.
  std::shared_ptr<CharacteristicImpl> own(const std::shared_ptr<Characteristic>& characteristic) const REQUIRES(gRadioLock);
  // Queues a request that takes one packet; its answer comes at a later event.
  // Not connected, or check() answers an error code: fail runs on the
  // central's queue instead.
  void request(const std::function<std::optional<int>()>& check, Arrived arrived, Fail fail);
};

class CentralImpl final : public CentralManager, public std::enable_shared_from_this<CentralImpl> {
 public:
  CentralImpl() = default;
  ~CentralImpl() override;

  ManagerState state() const override;
  std::shared_ptr<DispatchQueue> queue() const override;
  void scanForPeripherals(std::optional<std::vector<Uuid>> services, ScanOptions options) override;
  void stopScan() override;
  bool isScanning() const override;
  void connect(const std::shared_ptr<Peripheral>& peripheral, ConnectOptions options) override;
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
  std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<std::string>& identifiers) override;
  std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(const std::vector<Uuid>& services) override;
  void retrievePeripheralsAsync(const std::vector<std::string>& identifiers) override;
  void retrieveConnectedPeripheralsAsync(const std::vector<Uuid>& services) override;

  // Outside the lock: the delegate's last reference may go here.
  std::shared_ptr<CentralManagerDelegate> delegate() const EXCLUDES(gRadioLock);

  std::shared_ptr<CentralRecord> record_;  // set once, right after construction

 private:
  // Under the lock: this central's own peripheral object, or null.
  std::shared_ptr<PeripheralImpl> own(const std::shared_ptr<Peripheral>& peripheral) const REQUIRES(gRadioLock);
};

}  // namespace platform::ble::detail
