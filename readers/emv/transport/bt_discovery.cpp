/*
 * Owns the one Bluetooth LE central, created on its own serial queue. It scans for readers and
 * keeps a found list of peripherals, with a parallel list holding each one's latest signal
 * strength, and it connects one peripheral at a time. The platform callbacks update the lists
 * under mutex_ and then call the discovery and peripheral delegates after the lock is released.
 * scanMutex_ serialises a scan's start and stop. The refresh timer is made and invalidated only on
 * main, and the connect timer lives on the run loop of the thread that starts it. Objects must
 * come from sharedInstance(), because create() needs weak_from_this().
 */
#include "readers/emv/transport/bt_discovery.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/transport/bt_support.h"

namespace ble = platform::ble;
using platform::Dictionary;

namespace {

platform::SingleInstance<GA_BTv4Discovery>& sharedDiscoverySlot() {
  static platform::SingleInstance<GA_BTv4Discovery> slot("GA_BTv4Discovery", &GA_BTv4Discovery::resetForTesting);
  return slot;
}

// Casting through unsigned char keeps std::tolower defined for bytes above 127. Name matching
// compares the lowercased forms, so "Reader" and "READER" match the same wanted name.
std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using ga_bt::usesStaleRules;

}  // namespace

// create() runs only after the shared_ptr owns the object. Called from the constructor,
// weak_from_this() would be empty and the central would get no delegate.
std::shared_ptr<GA_BTv4Discovery> GA_BTv4Discovery::sharedInstance() {
  return sharedDiscoverySlot().instance([] {
    std::shared_ptr<GA_BTv4Discovery> made(new GA_BTv4Discovery());
    made->create();
    return made;
  });
}

// Once the instance is taken out of the slot, the next sharedInstance() builds a new object.
// stopRefreshTimer only queues its work to main, and that work does nothing if the old object is
// gone by then.
void GA_BTv4Discovery::resetForTesting() {
  if (auto old = sharedDiscoverySlot().take()) {
    old->stopConnectTimer();
    old->stopRefreshTimer();
  }
}

// The destructor invalidates both timers directly, because the queued stop helpers can no longer
// lock a weak reference to this object.
GA_BTv4Discovery::~GA_BTv4Discovery() {
  platform::MutexLock lock(mutex_);
  if (connectTimer_) connectTimer_->invalidate();
  if (refreshTimer_) refreshTimer_->invalidate();
}

// The central is made with an empty options set on every system version this
// stack runs on; older systems would make it without options, to the same effect.
void GA_BTv4Discovery::create() {
  // A serial queue delivers the central's callbacks one at a time and in order, which the
  // unsynchronised throttle_ checks below rely on.
  queue_ = platform::DispatchQueue::serial(kQueueLabel);
  central_ = ble::CentralManager::create(weak_from_this(), queue_, ble::CentralOptions{});
}

std::shared_ptr<GA_BTv4DiscoveryDelegate> GA_BTv4Discovery::discoveryDelegate() const {
  platform::MutexLock lock(mutex_);
  return discoveryDelegate_.lock();
}

std::shared_ptr<::PeripheralDelegate> GA_BTv4Discovery::peripheralDelegate() const {
  platform::MutexLock lock(mutex_);
  return peripheralDelegate_.lock();
}

void GA_BTv4Discovery::setDiscoveryDelegate(std::weak_ptr<GA_BTv4DiscoveryDelegate> d) {
  platform::MutexLock lock(mutex_);
  discoveryDelegate_ = std::move(d);
}

void GA_BTv4Discovery::setPeripheralDelegate(std::weak_ptr<::PeripheralDelegate> d) {
  platform::MutexLock lock(mutex_);
  peripheralDelegate_ = std::move(d);
}

void GA_BTv4Discovery::setTargetDeviceNameArray(std::vector<std::string> names) {
  platform::MutexLock lock(mutex_);
  names_ = std::move(names);
}

std::vector<std::string> GA_BTv4Discovery::targetDeviceNameArray() const {
  platform::MutexLock lock(mutex_);
  return names_;
}

void GA_BTv4Discovery::setRssiRefreshInterval(double seconds) {
  platform::MutexLock lock(mutex_);
  rssiRefreshInterval_ = seconds;
}

ble::ManagerState GA_BTv4Discovery::state() const { return central_->state(); }

GA_PeripheralList GA_BTv4Discovery::foundPeripherals() const {
  platform::MutexLock lock(mutex_);
  return found_;
}

std::vector<int32_t> GA_BTv4Discovery::foundRSSIs() const {
  platform::MutexLock lock(mutex_);
  return foundRssi_;
}

std::vector<std::shared_ptr<GA_BTv4PeripheralService>> GA_BTv4Discovery::connectedServices() const {
  platform::MutexLock lock(mutex_);
  return connectedServices_;
}

GA_PeripheralList GA_BTv4Discovery::connectedPeripherals() const {
  platform::MutexLock lock(mutex_);
  return connectedPeripherals_;
}

GA_Peripheral GA_BTv4Discovery::peripheralTryingToConnect() const {
  platform::MutexLock lock(mutex_);
  return trying_;
}

std::shared_ptr<GA_BTv4PeripheralService> GA_BTv4Discovery::firstConnectedService() const {
  platform::MutexLock lock(mutex_);
  // Only the first connected service counts as the connection. The result is nullptr when the list
  // is empty.
  return connectedServices_.empty() ? nullptr : connectedServices_.front();
}

GA_Peripheral GA_BTv4Discovery::getConnectedPeripheral() const {
  auto service = firstConnectedService();
  return service ? service->peripheral() : nullptr;
}

bool GA_BTv4Discovery::isPeripheralConnected(const GA_Peripheral& p) {
  return p && p->state() == ble::PeripheralState::Connected;
}

bool GA_BTv4Discovery::isPeripheralConnectedOrConnecting(const GA_Peripheral& p) {
  return p && (p->state() == ble::PeripheralState::Connected || p->state() == ble::PeripheralState::Connecting);
}

bool GA_BTv4Discovery::isConnectingPeripheral() const {
  auto p = peripheralTryingToConnect();
  return p && p->state() == ble::PeripheralState::Connecting;
}

bool GA_BTv4Discovery::isBluetoothEnabled() const { return state() == ble::ManagerState::PoweredOn; }
bool GA_BTv4Discovery::isBluetoothUnsupported() const { return state() == ble::ManagerState::Unsupported; }
bool GA_BTv4Discovery::isCBCentralManagerStatePoweredOff() const { return state() == ble::ManagerState::PoweredOff; }

// Gives "" both for a null peripheral and for one without an identifier. connectPeripheral treats
// "" as unknown, never as a match.
std::string GA_BTv4Discovery::convertPeripheralUUIDToNSString(const GA_Peripheral& p) {
  return p ? p->identifier().value_or("") : "";
}

void GA_BTv4Discovery::refreshBoth() {
  if (auto d = discoveryDelegate()) {
    d->onPeripheralDiscoveryDidRefresh();
    d->onPeripheralDiscoveryDidRefreshWithRssiUpdated();
  }
}

// ---- scanning ----

void GA_BTv4Discovery::startScanningForUUIDString(const std::string&) {
  // Any connect under way is cancelled before a new scan. Stopping the previous scan queues a
  // refresh-timer stop before the start below, and main runs them in that order, so the new timer
  // survives.
  disconnectPeripheral(peripheralTryingToConnect());
  platform::MutexLock scan(scanMutex_);
  stopScanningLocked();
  startRefreshTimer();
  const int32_t code = clientCode_;
  // Client code 12 scans for kAdvertisedServiceOfClient12, and every other code scans for the
  // peripheral service's kService.
  const auto service = ga_bt::uuid16(code == 12 ? kAdvertisedServiceOfClient12 : GA_BTv4PeripheralService::kService);
  // Read later by stopScanningAfterPowerReport, under the same scanMutex_, to tell a late
  // powered-on report from one that should end the scan.
  scanStartedWhilePoweredOn_ = state() == ble::ManagerState::PoweredOn;
  central_->scanForPeripherals(std::vector<ble::Uuid>{service}, ble::ScanOptions{usesStaleRules(code)});
}

void GA_BTv4Discovery::stopScanning() {
  platform::MutexLock scan(scanMutex_);
  stopScanningLocked();
}

bool GA_BTv4Discovery::stopScanningAfterPowerReport(int32_t state) {
  platform::MutexLock scan(scanMutex_);
  // Example: a scan started with the radio on sets the flag, so a later PoweredOn report returns
  // false and keeps both the scan and the found list. A PoweredOff report, or a PoweredOn report
  // after a scan started with the radio off, stops the scan, clears the list and returns true.
  if (state == static_cast<int32_t>(ble::ManagerState::PoweredOn) && scanStartedWhilePoweredOn_) return false;
  stopScanningLocked();
  clearFoundPeripherals();
  return true;
}

void GA_BTv4Discovery::stopScanningLocked() {
  // Clearing the flag and lastHeard_ means the stale-time tracking of the next scan starts empty.
  scanStartedWhilePoweredOn_ = false;
  {
    platform::MutexLock lock(mutex_);
    lastHeard_.clear();
  }
  stopRefreshTimer();
  const int32_t code = clientCode_;
  const auto s = state();
  // For client codes other than 11 and 12, stopping a scan while the radio is not powered on also
  // cancels the connect under way.
  if (code != 11 && code != 12 && s != ble::ManagerState::PoweredOn) disconnectPeripheral(peripheralTryingToConnect());
  // stopScan is skipped while the state is Unknown or PoweredOff.
  if (s != ble::ManagerState::Unknown && s != ble::ManagerState::PoweredOff) central_->stopScan();
}

// The refresh timer is started and stopped on main, always queued: a scan
// starts and stops from the central's queue and from main, and main takes
// the starts and stops in the order they were made.
void GA_BTv4Discovery::startRefreshTimer() {
  std::weak_ptr<GA_BTv4Discovery> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    double interval;
    std::shared_ptr<platform::Timer> old;
    {
      platform::MutexLock lock(self->mutex_);
      interval = self->rssiRefreshInterval_;
      // The old timer is moved out under the lock and invalidated outside it, so invalidate never
      // runs with mutex_ held.
      old = std::move(self->refreshTimer_);
    }
    if (old) old->invalidate();
    // This repeating timer fires every rssiRefreshInterval_ seconds (5.0 unless set). Each tick
    // prunes stale readers and then reopens throttle_. Example: with three known readers heard
    // constantly, only the first one reported after a tick gets its signal strength updated, until
    // the next tick.
    auto timer = platform::Timer::create(platform::fromSeconds(interval), true, [weak](platform::Timer&) {
      if (auto self = weak.lock()) {
        self->handleInactiveDeviceByCheckingLateReceivedRssiTime();
        self->throttle_ = true;
      }
    });
    {
      platform::MutexLock lock(self->mutex_);
      self->refreshTimer_ = timer;
    }
    platform::RunLoop::main()->addTimer(timer);
  });
}

void GA_BTv4Discovery::stopRefreshTimer() {
  std::weak_ptr<GA_BTv4Discovery> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<platform::Timer> old;
    {
      platform::MutexLock lock(self->mutex_);
      old = std::move(self->refreshTimer_);
    }
    if (old) old->invalidate();
    // Reopening throttle_ on stop lets the first signal-strength report of the next scan go out
    // without waiting for a tick.
    self->throttle_ = true;
  });
}

void GA_BTv4Discovery::handleInactiveDeviceByCheckingLateReceivedRssiTime() {
  // Pruning runs only while the application is active, only for clients where usesStaleRules
  // holds, and only while throttle_ is open.
  if (!ga_bt::isApplicationActive() || !usesStaleRules(clientCode_) || !throttle_) return;
  const auto now = platform::Clock::current().ticks();
  int removed = 0;
  {
    platform::MutexLock lock(mutex_);
    for (auto it = lastHeard_.begin(); it != lastHeard_.end();) {
      // Example: with kStaleAfterSeconds at 15, a reader last heard 16 s ago is removed, while one
      // heard exactly 15 s ago stays.
      if (platform::toSeconds(now - it->second) <= kStaleAfterSeconds) {
        ++it;
        continue;
      }
      // found_ and foundRssi_ are parallel lists, so both erase at the same index to stay aligned.
      for (size_t i = 0; i < found_.size(); ++i)
        if (convertPeripheralUUIDToNSString(found_[i]) == it->first) {
          found_.erase(found_.begin() + static_cast<long>(i));
          foundRssi_.erase(foundRssi_.begin() + static_cast<long>(i));
          ++removed;
          break;
        }
      // The lastHeard_ entry is erased even when no found peripheral matched its identifier.
      it = lastHeard_.erase(it);
    }
  }
  // One refresh is sent per removed reader, after the lock is released.
  if (auto d = discoveryDelegate())
    for (int i = 0; i < removed; ++i) d->onPeripheralDiscoveryDidRefresh();
}

void GA_BTv4Discovery::didDiscoverPeripheral(ble::CentralManager&, const GA_Peripheral& p, const ble::Advertisement& ad,
                                             int rssi) {
  const int32_t code = clientCode_;
  // For clients without the stale rules, a report weaker than minRSSI_ or equal to 127 is dropped
  // before anything else. Stale-rule clients take every report.
  if (!usesStaleRules(code) && (rssi < minRSSI_ || rssi == 127)) return;
  const std::string id = convertPeripheralUUIDToNSString(p);
  bool known;
  {
    platform::MutexLock lock(mutex_);
    known = std::find(found_.begin(), found_.end(), p) != found_.end();
    // Only a reader already in the found list gets a last-heard time. A newly added reader starts
    // being tracked at its next report.
    if (known && usesStaleRules(code)) lastHeard_[id] = platform::Clock::current().ticks();
  }
  if (known) {
    // A known reader's signal strength is updated only for stale-rule clients, and only while
    // throttle_ is open. Closing throttle_ afterwards allows one update per refresh tick.
    if (usesStaleRules(code) && throttle_) {
      handleInactiveDeviceByCheckingLateReceivedRssiTime();
      {
        platform::MutexLock lock(mutex_);
        // The reader is looked up again because the pruning just above may have shifted indexes or
        // removed it.
        auto it = std::find(found_.begin(), found_.end(), p);
        if (it != found_.end()) foundRssi_[static_cast<size_t>(it - found_.begin())] = rssi;
      }
      throttle_ = false;
      if (auto d = discoveryDelegate()) d->onPeripheralDiscoveryDidRefreshWithRssiUpdated();
    }
    return;
  }
  // An advertisement without service UUIDs never adds a reader.
  if (ad.serviceUuids.empty()) return;

  const std::string name = lowercase(p->name().value_or(""));
  const auto names = targetDeviceNameArray();
  // An empty name list accepts every reader. Otherwise a reader passes if any wanted entry is
  // empty, or is a lowercase substring of its lowercase name. Example: {"Pay"} accepts
  // "MyPAYreader" but rejects a reader with no name.
  bool rejected = !names.empty();
  for (const auto& wanted : names)
    if (wanted.empty() || (p->name() && name.find(lowercase(wanted)) != std::string::npos)) rejected = false;

  bool accepted = false;
  for (const auto& service : ad.serviceUuids) {
    const std::string text = ga_bt::uuidHex(service);
    // "FFA0" is accepted for every client, and kAdvertisedServiceOfClient12 only for client 12. A
    // rejected name fails every UUID.
    if (!rejected && (text == "FFA0" || (code == 12 && text == kAdvertisedServiceOfClient12))) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return;
  {
    platform::MutexLock lock(mutex_);
    found_.push_back(p);
    foundRssi_.push_back(rssi);
  }
  // The delegates are told after the lock is released, once per added reader.
  refreshBoth();
}

// ---- connecting ----

void GA_BTv4Discovery::connectPeripheral(const GA_Peripheral& p, int32_t connectTimeout) {
  // The stored timeout is what startConnectTimer reads for its one-shot delay.
  connectTimeout_ = connectTimeout;
  auto trying = peripheralTryingToConnect();
  // A different peripheral still being connected is cancelled unless both share the same non-empty
  // identifier. A null p also cancels it.
  if (trying && (!p || trying != p)) {
    const auto a = convertPeripheralUUIDToNSString(trying);
    if (a.empty() || a != convertPeripheralUUIDToNSString(p)) disconnectPeripheral(trying);
  }
  // A peripheral already connected or connecting gets error 3, and no second connect is started.
  if (isPeripheralConnectedOrConnecting(p)) {
    if (auto d = discoveryDelegate()) d->onBTv4Error_Discovery(3);
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    trying_ = p;
  }
  // Only stale-rule clients get a connect time-out here. didConnect, didFailToConnect and
  // didDisconnect all stop it.
  if (usesStaleRules(clientCode_)) startConnectTimer();
  central_->connect(p);
}

void GA_BTv4Discovery::startConnectTimer() {
  std::weak_ptr<GA_BTv4Discovery> weak = weak_from_this();
  // This one-shot timer cancels the attempt under way after connectTimeout_ seconds, then reports
  // error 2 through the main queue.
  auto timer = platform::Timer::create(platform::fromSeconds(connectTimeout_), false, [weak](platform::Timer&) {
    auto self = weak.lock();
    if (!self) return;
    self->disconnectPeripheral(self->peripheralTryingToConnect());
    self->stopConnectTimer();
    // Queued, also when this timer runs on main: the delegate's answer (a
    // new connect, which replaces this timer) never runs inside its call.
    platform::DispatchQueue::main()->async([weak] {
      if (auto self = weak.lock())
        if (auto d = self->discoveryDelegate()) d->onBTv4Error_Discovery(2);
    });
  });
  std::shared_ptr<platform::Timer> old;
  {
    platform::MutexLock lock(mutex_);
    // The previous connect timer is swapped out under the lock and invalidated after it is
    // released.
    old = std::exchange(connectTimer_, timer);
  }
  if (old) old->invalidate();
  // The timer goes on the calling thread's run loop, so it fires only while that loop runs.
  platform::RunLoop::current()->addTimer(timer);
}

void GA_BTv4Discovery::stopConnectTimer() {
  std::shared_ptr<platform::Timer> old;
  {
    platform::MutexLock lock(mutex_);
    old = std::move(connectTimer_);
    connectTimer_.reset();
  }
  if (old) old->invalidate();
}

void GA_BTv4Discovery::disconnectPeripheral(const GA_Peripheral& p) {
  stopConnectTimer();
  // The connect timer is stopped first, so a time-out cannot fire after an explicit cancel.
  if (p) central_->cancelPeripheralConnection(p);
}

void GA_BTv4Discovery::disconnectTryingPeripheral() { disconnectPeripheral(peripheralTryingToConnect()); }

void GA_BTv4Discovery::clearFoundPeripherals() {
  platform::MutexLock lock(mutex_);
  found_.clear();
  foundRssi_.clear();
}

void GA_BTv4Discovery::clearDevices() {
  clearFoundPeripherals();
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> services;
  {
    platform::MutexLock lock(mutex_);
    // Services are swapped out under the lock and reset outside it, so reset never runs with
    // mutex_ held.
    services.swap(connectedServices_);
  }
  for (auto& s : services) s->reset();
}

void GA_BTv4Discovery::didConnectPeripheral(ble::CentralManager&, const GA_Peripheral& p) {
  stopConnectTimer();
  auto service = GA_BTv4PeripheralService::initWithPeripheral(p, peripheralDelegate());
  service->setObjClientCode(clientCode_);
  {
    platform::MutexLock lock(mutex_);
    // didDisconnectPeripheral reads this flag to choose which disconnect report to send.
    isSuccessConnected_ = true;
    trying_.reset();
    connectedServices_.push_back(service);
  }
  // The peripheral delegate hears of the new service before the discovery delegate's
  // onPeripheralConnected. Service discovery starts last.
  if (auto pd = peripheralDelegate()) pd->onPeripheralConnectivityChanged(service);
  if (auto d = discoveryDelegate()) d->onPeripheralConnected();
  service->startDiscoverServices();
}

void GA_BTv4Discovery::didFailToConnectPeripheral(ble::CentralManager&, const GA_Peripheral&, const ble::ErrorPtr&) {
  stopConnectTimer();
  if (auto d = discoveryDelegate()) d->onBTv4Error_Discovery(1);
}

void GA_BTv4Discovery::didDisconnectPeripheral(ble::CentralManager&, const GA_Peripheral& p, const ble::ErrorPtr&) {
  stopConnectTimer();
  std::shared_ptr<GA_BTv4PeripheralService> removed;
  bool wasConnected;
  {
    platform::MutexLock lock(mutex_);
    for (auto it = connectedServices_.begin(); it != connectedServices_.end(); ++it)
      if ((*it)->peripheral() == p) {
        removed = *it;
        connectedServices_.erase(it);
        break;
      }
    // exchange reads and clears the flag together, so only the first disconnect after a connection
    // counts as having been connected.
    wasConnected = std::exchange(isSuccessConnected_, false);
  }
  if (removed) {
    removed->linkChanged();
    if (auto pd = peripheralDelegate()) pd->onPeripheralConnectivityChanged(removed);
  }
  refreshBoth();
  auto d = discoveryDelegate();
  if (!d) return;
  const int32_t code = clientCode_;
  const std::string name = p ? p->name().value_or("") : "";
  // After a completed link, stale-rule clients get a dictionary holding the name, and other
  // clients get the name plus the identifier. A disconnect with no prior link is reported only for
  // client codes 7, 11, 12 and 13.
  if (wasConnected) {
    if (usesStaleRules(code))
      d->onPeripheralDisconnectedWithDict(Dictionary{{"name", name}});
    else
      d->onPeripheralDisconnected(name, convertPeripheralUUIDToNSString(p));
  } else if (code == 7 || code == 11 || code == 12 || code == 13) {
    d->onPeripheralDisconnected(name, convertPeripheralUUIDToNSString(p));
  }
}

void GA_BTv4Discovery::centralManagerDidUpdateState(ble::CentralManager& central) {
  const int32_t s = static_cast<int32_t>(central.state());
  auto d = discoveryDelegate();
  // Values 1 and 4 drop every found peripheral and connected service before reporting, and 4 also
  // forgets the attempt under way. Values outside 0–5 are not reported.
  switch (s) {
    case 0:
    case 2:
    case 3:
      if (d) d->onBTv4DidUpdateState(s);
      break;
    case 1:
      clearDevices();
      refreshBoth();
      if (auto pd = peripheralDelegate()) pd->onCentralManagerDidReset();
      if (d) d->onBTv4DidUpdateState(1);
      break;
    case 4:
      clearDevices();
      {
        platform::MutexLock lock(mutex_);
        trying_.reset();
      }
      refreshBoth();
      if (d) d->onBTv4DidUpdateState(4);
      break;
    case 5:
      if (d) d->onBTv4DidUpdateState(5);
      break;
    default:
      break;
  }
}

// ---- retrieval ----

std::optional<GA_PeripheralList> GA_BTv4Discovery::retrievePeripheralsWithUUID(const std::string& identifier) {
  const int32_t code = clientCode_;
  // For codes other than 11 and 12, a connect timer starts here and didRetrievePeripherals stops
  // it. Those codes get nullopt for an empty result, while 11 and 12 get the list even when empty.
  if (code != 11 && code != 12) startConnectTimer();
  auto found = central_->retrievePeripherals({identifier});
  if (code == 11 || code == 12) return found;
  if (found.empty()) return std::nullopt;
  return found;
}

std::optional<GA_PeripheralList> GA_BTv4Discovery::retrieveConnectedPeripheralsWithServices(
    const std::vector<ble::Uuid>& services) {
  // Stale-rule clients ignore the services argument and ask only for "FFA0". The result is also
  // kept in connectedPeripherals_.
  const auto list = usesStaleRules(clientCode_) ? std::vector<ble::Uuid>{ga_bt::uuid16("FFA0")} : services;
  auto found = central_->retrieveConnectedPeripherals(list);
  platform::MutexLock lock(mutex_);
  connectedPeripherals_ = found;
  return found;
}

void GA_BTv4Discovery::didRetrievePeripherals(ble::CentralManager&, const GA_PeripheralList& peripherals) {
  // Stops the connect timer that retrievePeripheralsWithUUID started.
  stopConnectTimer();
  if (auto d = discoveryDelegate()) d->onPeripheralRetrievedByUUID(peripherals);
}

void GA_BTv4Discovery::didRetrieveConnectedPeripherals(ble::CentralManager&, const GA_PeripheralList& peripherals) {
  platform::MutexLock lock(mutex_);
  connectedPeripherals_ = peripherals;
}
