#include "MTypeSDK/RIRUD/NLCentralManager.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/device/device.h"

using platform::ble::CentralManager;
using platform::ble::ManagerState;
using platform::ble::Peripheral;
using platform::ble::PeripheralState;

namespace {

// Registered before it is made, ahead of the queue it makes.
platform::SingleInstance<NLCentralManager>& instanceSlot() {
  static platform::SingleInstance<NLCentralManager> instance(
      "NLCentralManager", [] { NLCentralManager::resetForTesting(); }, [] { NLCentralManager::stopForExit(); },
      platform::SingleInstance<NLCentralManager>::Registration::beforeMaking);
  return instance;
}

// Serialises the read and write of the stored serial counter.
platform::Mutex& seriesMutex() {
  static platform::Mutex mutex;
  return mutex;
}

}  // namespace

// --- Single instance -------------------------------------------------------------

NLCentralManager::NLCentralManager() : queue_(platform::DispatchQueue::serial(kQueueLabel)) {}

std::shared_ptr<NLCentralManager> NLCentralManager::sharedInstance() {
  return instanceSlot().instance([] {
    auto made = std::make_shared<NLCentralManager>();
    made->init();
    return made;
  });
}

void NLCentralManager::resetForTesting() {
  std::shared_ptr<NLCentralManager> old = instanceSlot().take();
  if (!old) return;
  std::shared_ptr<CentralManager> central;
  std::vector<std::shared_ptr<Peripheral>> active;
  {
    platform::MutexLock lock(old->lock_);
    central = std::move(old->activeCentralManager_);
    old->activeCentralManager_.reset();
    active = std::move(old->activePeripherals_);
    old->activePeripherals_.clear();
    old->blePeripheralArray_.clear();
    old->preConnPeripheral_.reset();
  }
  if (!central) return;
  // Reports still under way find no current central and are ignored.
  central->stopScan();
  for (const auto& peripheral : active) central->cancelPeripheralConnection(peripheral);
}

void NLCentralManager::stopForExit() {
  std::shared_ptr<NLCentralManager> manager = instanceSlot().current();
  if (!manager) return;
  manager->stopScanning();
  std::vector<std::shared_ptr<Peripheral>> active;
  {
    platform::MutexLock lock(manager->lock_);
    active.swap(manager->activePeripherals_);
  }
  auto central = manager->currentCentral();
  for (const auto& peripheral : active) {
    if (central) central->cancelPeripheralConnection(peripheral);
    // The platform's own report would come on the manager's queue, too late
    // for a process that is ending.
    manager->handleDisconnectPeripheral(peripheral);
  }
}

void NLCentralManager::init() {
  activeCentralManager();
  initProperty();
}

void NLCentralManager::initProperty() {
  platform::MutexLock lock(lock_);
  blePeripheralArray_.clear();
  activePeripherals_.clear();
}

double NLCentralManager::systemVersion() {
  return platform::text::doubleValue(platform::device::Device::systemVersion());
}

std::string NLCentralManager::generateSeries() {
  platform::MutexLock lock(seriesMutex());
  auto defaults = platform::UserDefaults::standard();
  const int64_t stored = defaults->integerForKey(kSeriesKey);
  const int64_t next = stored == 999999 ? 0 : stored + 1;
  defaults->setInteger(kSeriesKey, next);
  char text[32];
  std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(next));
  return text;
}

// --- The platform central ---------------------------------------------------------

std::shared_ptr<CentralManager> NLCentralManager::activeCentralManager() {
  platform::MutexLock making(centralMaking_);
  auto current = currentCentral();
  if (current && current->state() != ManagerState::PoweredOff) return current;
  platform::ble::CentralOptions options;
  // From system 7 on the platform itself asks the user to switch Bluetooth on.
  options.showPowerAlert = systemVersion() >= 7;
  auto made = CentralManager::create(weak_from_this(), queue_, options);
  platform::MutexLock lock(lock_);
  activeCentralManager_ = made;
  return made;
}

std::shared_ptr<CentralManager> NLCentralManager::currentCentral() const {
  platform::MutexLock lock(lock_);
  return activeCentralManager_;
}

bool NLCentralManager::isCurrent(const CentralManager& central) const {
  // A central being made may report before it is in the field: its report
  // waits here until it is.
  platform::MutexLock making(centralMaking_);
  platform::MutexLock lock(lock_);
  return activeCentralManager_.get() == &central;
}

bool NLCentralManager::isBluetoothOpen() const {
  auto central = currentCentral();
  return central && central->state() == ManagerState::PoweredOn;
}

bool NLCentralManager::hasConnectedPeripheral() const {
  auto candidates = activePeripherals();
  for (const auto& wrapper : blePeripheralArray())
    if (auto peripheral = wrapper->activePeripheral()) candidates.push_back(peripheral);
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const auto& peripheral) { return peripheral && extIsConnected(*peripheral); });
}

// --- Fields -----------------------------------------------------------------------

std::vector<std::shared_ptr<NLPeripheral>> NLCentralManager::blePeripheralArray() const {
  platform::MutexLock lock(lock_);
  return blePeripheralArray_;
}

std::vector<std::shared_ptr<Peripheral>> NLCentralManager::activePeripherals() const {
  platform::MutexLock lock(lock_);
  return activePeripherals_;
}

std::shared_ptr<Peripheral> NLCentralManager::preConnPeripheral() const {
  platform::MutexLock lock(lock_);
  return preConnPeripheral_;
}

uint64_t NLCentralManager::currentCentralManagerState() const {
  platform::MutexLock lock(lock_);
  return currentCentralManagerState_;
}

void NLCentralManager::setState(uint64_t code) {
  {
    platform::MutexLock lock(lock_);
    currentCentralManagerState_ = code;
  }
  platform::NotificationCenter::defaultCenter().post(kNLCentralStateChangeNotification);
}

// --- Scanning ---------------------------------------------------------------------

void NLCentralManager::startScanning() {
  platform::ble::ScanOptions options;
  options.allowDuplicates = true;
  activeCentralManager()->scanForPeripherals(std::nullopt, options);
}

void NLCentralManager::stopScanning() {
  if (auto central = currentCentral()) central->stopScan();
}

void NLCentralManager::resetScanning() {
  clearPeripherals();
  stopScanning();
  startScanning();
}

void NLCentralManager::clearPeripherals() {
  platform::MutexLock lock(lock_);
  blePeripheralArray_.clear();
  lastHeard_.clear();
}

void NLCentralManager::dropUnheardPeripherals() {
  const platform::TimeTicks now = platform::Clock::current().ticks();
  const auto window = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kUnheardSeconds));
  std::vector<std::shared_ptr<NLPeripheral>> unheard;
  std::vector<std::shared_ptr<Peripheral>> active;
  {
    platform::MutexLock lock(lock_);
    active = activePeripherals_;
    for (const auto& wrapper : blePeripheralArray_) {
      auto peripheral = wrapper->activePeripheral();
      if (!peripheral) continue;
      // One listed without a time (put in by an older path) starts its window now.
      auto [it, fresh] = lastHeard_.try_emplace(peripheral, now);
      if (!fresh && now - it->second >= window) unheard.push_back(wrapper);
    }
  }
  // The platform is asked outside the lock.
  std::erase_if(unheard, [&](const auto& wrapper) {
    auto peripheral = wrapper->activePeripheral();
    return extIsConnected(*peripheral) || std::find(active.begin(), active.end(), peripheral) != active.end();
  });
  if (unheard.empty()) return;
  platform::MutexLock lock(lock_);
  for (const auto& wrapper : unheard) {
    auto peripheral = wrapper->activePeripheral();
    // Heard again meanwhile: it stays.
    auto it = lastHeard_.find(peripheral);
    if (it != lastHeard_.end() && now - it->second < window) continue;
    std::erase(blePeripheralArray_, wrapper);
    lastHeard_.erase(peripheral);
  }
}

void NLCentralManager::dropLostPeripheral(const std::string& uuid) {
  std::vector<std::shared_ptr<NLPeripheral>> listed;
  std::vector<std::shared_ptr<Peripheral>> active;
  {
    platform::MutexLock lock(lock_);
    listed = blePeripheralArray_;
    active = activePeripherals_;
  }
  // The wrappers and the platform are asked outside the lock.
  for (const auto& wrapper : listed) {
    auto peripheral = wrapper->activePeripheral();
    if (!peripheral || wrapper->uuidString() != uuid) continue;
    if (extIsConnected(*peripheral) || std::find(active.begin(), active.end(), peripheral) != active.end()) continue;
    removePeripheral(peripheral);
  }
}

// --- The discovered list ------------------------------------------------------------

bool NLCentralManager::checkPeripheralFromBlePeripheralArray(const std::shared_ptr<Peripheral>& peripheral) const {
  return getBlePeripheralFromBlePeripheralArray(peripheral) != nullptr;
}

std::shared_ptr<NLPeripheral> NLCentralManager::getBlePeripheralFromBlePeripheralArray(
    const std::shared_ptr<Peripheral>& peripheral) const {
  if (!peripheral) return nullptr;
  for (const auto& wrapper : blePeripheralArray())
    if (wrapper->activePeripheral() == peripheral) return wrapper;
  return nullptr;
}

bool NLCentralManager::updatePeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return false;
  // Made outside the lock: a new wrapper tells its progress.
  auto wrapper = NLPeripheral::create();
  wrapper->setActivePeripheral(peripheral);
  platform::MutexLock lock(lock_);
  lastHeard_[peripheral] = platform::Clock::current().ticks();
  for (const auto& existing : blePeripheralArray_)
    if (existing->activePeripheral() == peripheral) return false;
  blePeripheralArray_.push_back(std::move(wrapper));
  return true;
}

bool NLCentralManager::removePeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return false;
  platform::MutexLock lock(lock_);
  auto it = std::find_if(blePeripheralArray_.begin(), blePeripheralArray_.end(),
                         [&](const auto& wrapper) { return wrapper->activePeripheral() == peripheral; });
  if (it == blePeripheralArray_.end()) return false;
  blePeripheralArray_.erase(it);
  lastHeard_.erase(peripheral);
  return true;
}

void NLCentralManager::adoptPeripheral(const std::shared_ptr<NLPeripheral>& wrapper) {
  auto peripheral = wrapper ? wrapper->activePeripheral() : nullptr;
  if (!peripheral) return;
  platform::MutexLock lock(lock_);
  lastHeard_[peripheral] = platform::Clock::current().ticks();
  for (auto& existing : blePeripheralArray_) {
    if (existing->activePeripheral() == peripheral) {
      existing = wrapper;
      return;
    }
  }
  blePeripheralArray_.push_back(wrapper);
}

// --- Retrieval --------------------------------------------------------------------

std::vector<std::shared_ptr<NLPeripheral>> NLCentralManager::retrieveWithUUIDs(const std::vector<std::string>& uuids) {
  auto waiter = std::make_shared<NLOperationWaiter>();
  {
    platform::MutexLock lock(lock_);
    retrieveWaiter_ = waiter;
  }
  if (!retrievePeripheralsWithUUIDs(uuids)) waiter->wait(kRetrieveWaitSeconds);
  return blePeripheralArray();
}

bool NLCentralManager::retrievePeripheralsWithUUIDs(const std::vector<std::string>& uuids) {
  std::vector<std::string> identifiers;
  for (const auto& text : uuids)
    if (platform::ble::Uuid::fromString(text)) identifiers.push_back(text);
  auto central = activeCentralManager();
  if (systemVersion() >= 7) {
    performCentralManagerDidRetrievePeriperals(central->retrievePeripherals(identifiers));
    return true;
  }
  central->retrievePeripheralsAsync(identifiers);
  return false;
}

void NLCentralManager::performCentralManagerDidRetrievePeriperals(
    const std::vector<std::shared_ptr<Peripheral>>& peripherals) {
  addRetrieved(peripherals);
  invokeRetrieveWaiter();
}

void NLCentralManager::didRetrievePeripherals(CentralManager& central,
                                              const std::vector<std::shared_ptr<Peripheral>>& peripherals) {
  if (isCurrent(central)) addRetrieved(peripherals);
  invokeRetrieveWaiter();
}

void NLCentralManager::addRetrieved(const std::vector<std::shared_ptr<Peripheral>>& peripherals) {
  for (const auto& peripheral : peripherals)
    if (peripheral && peripheral->identifier()) updatePeripheral(peripheral);
}

void NLCentralManager::invokeRetrieveWaiter() {
  std::shared_ptr<NLOperationWaiter> waiter;
  {
    platform::MutexLock lock(lock_);
    waiter = retrieveWaiter_;
  }
  if (waiter) waiter->invoke();
}

// --- Connecting and disconnecting ---------------------------------------------------

void NLCentralManager::connectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  bool standing = false;
  {
    platform::MutexLock lock(lock_);
    standing = std::find(activePeripherals_.begin(), activePeripherals_.end(), peripheral) != activePeripherals_.end();
    activePeripherals_.push_back(peripheral);
  }
  if (!extIsConnected(*peripheral)) {
    auto central = activeCentralManager();
    // A request of ours that still stands is left to run, so a slow reader is
    // not restarted at each attempt. One that nobody stands behind any more
    // would swallow this one (the platform keeps one request per peripheral):
    // it is dropped, and this connect starts afresh.
    if (!standing && peripheral->state() == PeripheralState::Connecting) central->cancelPeripheralConnection(peripheral);
    central->connect(peripheral);
    return;
  }
  // Already connected: ask for the connected peripherals and connect them.
  const double version = systemVersion();
  if (version >= 7) {
    connectRetrieved(activeCentralManager()->retrieveConnectedPeripherals({}));
  } else if (version >= 6) {
    activeCentralManager()->retrieveConnectedPeripheralsAsync({});
  }
}

void NLCentralManager::didRetrieveConnectedPeripherals(CentralManager& central,
                                                       const std::vector<std::shared_ptr<Peripheral>>& peripherals) {
  if (isCurrent(central)) connectRetrieved(peripherals);
}

void NLCentralManager::connectRetrieved(const std::vector<std::shared_ptr<Peripheral>>& peripherals) {
  auto central = activeCentralManager();
  for (const auto& peripheral : peripherals)
    if (peripheral) central->connect(peripheral);
  setState(kStateRetrievedConnected);
}

void NLCentralManager::prepareConnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  {
    platform::MutexLock lock(lock_);
    preConnPeripheral_ = peripheral;
  }
  connectPeripheral(peripheral);
}

void NLCentralManager::disconnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  if (!extIsConnected(*peripheral)) {
    cancelPendingConnect(peripheral);
    return;
  }
  closeConnectionWithPeripheral(peripheral);
  {
    platform::MutexLock lock(lock_);
    std::erase(activePeripherals_, peripheral);
  }
  resetScanning();
}

void NLCentralManager::cancelPendingConnect(const std::shared_ptr<Peripheral>& peripheral) {
  bool requested = false;
  {
    platform::MutexLock lock(lock_);
    requested = std::erase(activePeripherals_, peripheral) > 0;
  }
  if (!requested && peripheral->state() != PeripheralState::Connecting) return;
  // The platform holds a connect request without a time limit: left there, a
  // reader that went away while it was being linked would be tied to it, and
  // every later connect to that reader would wait behind it. No disconnection
  // is reported for a request that never became a link.
  if (auto central = currentCentral()) central->cancelPeripheralConnection(peripheral);
}

void NLCentralManager::prepareDisconnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  disconnectPeripheral(peripheral);
}

void NLCentralManager::closeConnectionWithPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  if (auto central = currentCentral()) central->cancelPeripheralConnection(peripheral);
  // With the radio off the platform reports no disconnection: handle it now.
  if (!isBluetoothOpen()) handleDisconnectPeripheral(peripheral);
}

void NLCentralManager::disconnectAllActivePeripherals() {
  auto active = activePeripherals();
  if (active.empty()) return;
  for (const auto& peripheral : active) closeConnectionWithPeripheral(peripheral);
  {
    platform::MutexLock lock(lock_);
    activePeripherals_.clear();
  }
  resetScanning();
}

void NLCentralManager::closeConnectionsAndRescan() {
  // A radio that cannot serve keeps no link, and reports no disconnection for
  // the links it had: close them here (each posts its disconnection, so an open
  // connection closes with its close event), or a reader's connection would
  // wait out its time-out on a dead link. Closing them restarts the scan.
  if (activePeripherals().empty()) resetScanning();
  else disconnectAllActivePeripherals();
}

void NLCentralManager::onOutofConnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  handleDisconnectPeripheral(peripheral);
  platform::MutexLock lock(lock_);
  std::erase(activePeripherals_, peripheral);
}

void NLCentralManager::handleDisconnectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  std::string uuid, name;
  if (auto wrapper = getBlePeripheralFromBlePeripheralArray(peripheral)) {
    wrapper->disConnectCleanup();
    uuid = wrapper->uuidString();
    name = wrapper->nameString();
  } else {
    uuid = extUUIDString(*peripheral).value_or("");
    name = peripheral->name().value_or("");
  }
  platform::NotificationCenter::defaultCenter().post(
      kNLDeviceDisconnectedNotification, peripheral.get(),
      platform::Dictionary{{kNLDeviceUUIDKey, uuid}, {kNLDeviceNameKey, name}});
}

// --- Platform reports ----------------------------------------------------------------

void NLCentralManager::centralManagerDidUpdateState(CentralManager& central) {
  if (!isCurrent(central)) return;
  switch (central.state()) {
    case ManagerState::Unknown:
      setState(kStateUnknown);
      closeConnectionsAndRescan();
      break;
    case ManagerState::Resetting:
      setState(kStateResetting);
      closeConnectionsAndRescan();
      break;
    case ManagerState::Unsupported:
      setState(kStateUnsupported);
      closeConnectionsAndRescan();
      break;
    case ManagerState::Unauthorized:
      setState(kStateUnauthorized);
      closeConnectionsAndRescan();
      break;
    case ManagerState::PoweredOff:
      setState(kStatePoweredOff);
      stopScanning();
      disconnectAllActivePeripherals();
      clearPeripherals();
      break;
    case ManagerState::PoweredOn:
      setState(kStatePoweredOn);
      startScanning();
      break;
  }
}

void NLCentralManager::didDiscoverPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                             const platform::ble::Advertisement& advertisement, int) {
  if (!peripheral || !isCurrent(central)) return;
  // The name the reader advertises wins over one the platform cached.
  if (advertisement.localName && !advertisement.localName->empty()) peripheral->setName(*advertisement.localName);
  const platform::TimeTicks heard = platform::Clock::current().ticks();
  if (!checkPeripheralFromBlePeripheralArray(peripheral)) {
    auto uuid = extUUIDString(*peripheral);
    if (!uuid) {
      // Older systems hand out a peripheral's identity only once it has been
      // connected: connect it once to learn it. Later ones always have it, so
      // such an advertiser is not a reader to list.
      if (systemVersion() < 7 && preConnPeripheral() != peripheral) prepareConnectPeripheral(peripheral);
      return;
    }
    auto wrapper = NLPeripheral::create();
    wrapper->setActivePeripheral(peripheral);
    bool added = false;
    {
      platform::MutexLock lock(lock_);
      if (std::none_of(blePeripheralArray_.begin(), blePeripheralArray_.end(),
                       [&](const auto& w) { return w->activePeripheral() == peripheral; })) {
        blePeripheralArray_.push_back(wrapper);
        lastHeard_[peripheral] = heard;
        added = true;
      }
    }
    if (added) {
      platform::NotificationCenter::defaultCenter().post(
          kNLDeviceDidDiscoverNotification, peripheral.get(),
          platform::Dictionary{{kNLDeviceUUIDKey, *uuid}, {kNLDeviceNameKey, wrapper->nameString()}});
    }
  } else {
    platform::MutexLock lock(lock_);
    if (std::any_of(blePeripheralArray_.begin(), blePeripheralArray_.end(),
                    [&](const auto& w) { return w->activePeripheral() == peripheral; }))
      lastHeard_[peripheral] = heard;
  }
  setState(kStateAdvertised);
}

void NLCentralManager::didConnectPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral || !isCurrent(central)) return;
  if (peripheral == preConnPeripheral()) {
    updatePeripheral(peripheral);
    prepareDisconnectPeripheral(peripheral);
    return;
  }
  if (auto wrapper = getBlePeripheralFromBlePeripheralArray(peripheral)) {
    wrapper->setActivePeripheral(peripheral);
    wrapper->startPeripheral(peripheral, std::nullopt);
  }
  setState(kStateConnected);
}

void NLCentralManager::didDisconnectPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                               const platform::ble::ErrorPtr& error) {
  if (!peripheral) return;
  // A reader lost with an error leaves the list, whichever central reports it.
  std::shared_ptr<NLPeripheral> removed;
  if (error) {
    removed = getBlePeripheralFromBlePeripheralArray(peripheral);
    removePeripheral(peripheral);
  }
  if (!isCurrent(central)) return;
  {
    platform::MutexLock lock(lock_);
    if (peripheral == preConnPeripheral_) {
      preConnPeripheral_.reset();
      return;
    }
  }
  setState(kStateDisconnected);
  // The wrapper that just left the list is cleaned as one still in it would
  // be: a socket that holds it must not find the old link's characteristics.
  if (removed) removed->disConnectCleanup();
  onOutofConnectPeripheral(peripheral);
}
