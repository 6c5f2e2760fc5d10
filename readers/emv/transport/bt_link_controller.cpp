/*
 * Connects the app's controller delegate to the shared GA_BTv4Discovery. It is both the discovery
 * delegate and the peripheral delegate handed to each service, and it turns their callbacks into
 * onBTv4 calls on its own delegate. A scan runs under a one-shot scan timer on main. A connect
 * runs in stages: discovery connects, the service is recorded, stale-rule clients start a
 * characteristic timer on the central queue, and the link is reported once both send and receive
 * characteristics are found. Writes go through service_, and replies from any other service are
 * rejected.
 */
#include "readers/emv/transport/bt_link_controller.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/single_instance.h"
#include "readers/emv/transport/bt_support.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;

namespace {

platform::SingleInstance<GA_GenericBTv4Controller>& sharedControllerSlot() {
  static platform::SingleInstance<GA_GenericBTv4Controller> slot("GA_GenericBTv4Controller",
                                                                 &GA_GenericBTv4Controller::releaseSharedController);
  return slot;
}

using ga_bt::usesStaleRules;

}  // namespace

std::shared_ptr<GA_GenericBTv4Controller> GA_GenericBTv4Controller::sharedInstance() {
  // Registered after the discovery it uses, so a test reset lets it go first.
  return sharedControllerSlot().instance([] {
    // The discovery keeps only weak references to this controller, so the two shared_ptrs form no
    // cycle.
    std::shared_ptr<GA_GenericBTv4Controller> made(new GA_GenericBTv4Controller());
    made->discovery_ = GA_BTv4Discovery::sharedInstance();
    made->discovery_->setDiscoveryDelegate(made);
    made->discovery_->setPeripheralDelegate(made);
    return made;
  });
}

void GA_GenericBTv4Controller::releaseSharedController() {
  // Stops this controller's timers and scan. The discovery stays in its own slot.
  if (auto old = sharedControllerSlot().take()) {
    old->stopScanTimer();
    old->stopCharacteristicTimer();
    old->discovery_->stopScanning();
  }
}

// The destructor stops both timers directly, because the queued stop helpers cannot lock a weak
// reference to a dying object.
GA_GenericBTv4Controller::~GA_GenericBTv4Controller() {
  platform::MutexLock lock(mutex_);
  if (scanTimer_) scanTimer_->invalidate();
  if (characteristicTimer_) characteristicTimer_->cancel();
}

void GA_GenericBTv4Controller::setDelegate(std::weak_ptr<GA_GenericBTv4ControllerDelegate> d) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(d);
}

std::shared_ptr<GA_GenericBTv4ControllerDelegate> GA_GenericBTv4Controller::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<GA_BTv4PeripheralService> GA_GenericBTv4Controller::objPeripheralService() const {
  platform::MutexLock lock(mutex_);
  return service_;
}

// Searches this controller's own connectedServices_, which onPeripheralConnectivityChanged
// maintains, and returns nullptr when no entry matches.
std::shared_ptr<GA_BTv4PeripheralService> GA_GenericBTv4Controller::serviceForPeripheral(const GA_Peripheral& p) const {
  platform::MutexLock lock(mutex_);
  for (auto& s : connectedServices_)
    if (s->peripheral() == p) return s;
  return nullptr;
}

void GA_GenericBTv4Controller::setBTv4ObjClientCode(int32_t code) {
  clientCode_ = code;
  // Both objects take the code, so the discovery's filtering and this controller's reports follow
  // the same client.
  discovery_->setObjClientCode(code);
}

// ---- scan ----

void GA_GenericBTv4Controller::scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout, int32_t minRSSI,
                                        double refreshInterval) {
  // The found list is emptied first so the new scan starts fresh. Every setting reaches the
  // discovery before startScanningForUUIDString reads it.
  discovery_->clearFoundPeripherals();
  {
    platform::MutexLock lock(mutex_);
    names_ = names;
  }
  discovery_->setTargetDeviceNameArray(names);
  // The queued timer start on main reads scanTimeout_, and zero or less means the scan never times
  // out.
  scanTimeout_ = scanTimeout;
  minRSSI_ = minRSSI;
  startScanTimer();
  discovery_->setObjClientCode(clientCode_);
  discovery_->setMinRSSI(minRSSI);
  discovery_->setRssiRefreshInterval(refreshInterval);
  discovery_->startScanningForUUIDString(GA_BTv4PeripheralService::kService);
}

void GA_GenericBTv4Controller::stopScanBTv4() {
  stopScanTimer();
  discovery_->stopScanning();
}

// The scan timer is started and stopped on main, always queued: a scan
// starts and stops from the stack's threads and from main, and main takes
// the starts and stops in the order they were made.
void GA_GenericBTv4Controller::startScanTimer() {
  std::weak_ptr<GA_GenericBTv4Controller> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self || self->scanTimeout_ <= 0) return;
    // This one-shot timer stops the scan and hands the delegate the found peripherals and their
    // signal strengths, index-aligned.
    auto timer = platform::Timer::create(platform::fromSeconds(self->scanTimeout_), false, [weak](platform::Timer&) {
      auto self = weak.lock();
      if (!self) return;
      self->stopScanTimer();
      self->discovery_->stopScanning();
      if (auto d = self->delegate()) d->onBTv4ScanTimeout(self->discovery_->foundPeripherals(), self->discovery_->foundRSSIs());
    });
    std::shared_ptr<platform::Timer> old;
    {
      platform::MutexLock lock(self->mutex_);
      // Replaces any earlier scan timer, which is invalidated outside the lock.
      old = std::exchange(self->scanTimer_, timer);
    }
    if (old) old->invalidate();
    platform::RunLoop::main()->addTimer(timer);
  });
}

void GA_GenericBTv4Controller::stopScanTimer() {
  std::weak_ptr<GA_GenericBTv4Controller> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<platform::Timer> old;
    {
      platform::MutexLock lock(self->mutex_);
      old = std::move(self->scanTimer_);
      self->scanTimer_.reset();
    }
    if (old) old->invalidate();
  });
}

// ---- connect ----

void GA_GenericBTv4Controller::connectBTv4(const GA_Peripheral& p) { connectBTv4(p, 10, 5); }

void GA_GenericBTv4Controller::connectBTv4(const GA_Peripheral& p, int32_t connectTimeout,
                                           int32_t characteristicNotFoundTimeout) {
  // Stored for startCharacteristicTimer, which runs once the connection completes. The
  // two-argument overload uses 10 s and 5 s.
  characteristicTimeout_ = characteristicNotFoundTimeout;
  auto d = delegate();
  if (!p) {
    // A null peripheral gets error 5. An existing link, meaning any connected service or p itself
    // connected, gets error 4.
    if (d) d->onBTv4Error(5);
    return;
  }
  if (discovery_->firstConnectedService() || GA_BTv4Discovery::isPeripheralConnected(p)) {
    if (d) d->onBTv4Error(4);
    return;
  }
  // Still connecting without a link: an attempt nobody waits for any more
  // (its link was lost before it came up, or it was let go). The platform
  // keeps such a connect pending for good, and it would refuse every later
  // one; this connect starts afresh in its place.
  if (GA_BTv4Discovery::isPeripheralConnectedOrConnecting(p)) discovery_->disconnectPeripheral(p);
  {
    platform::MutexLock lock(mutex_);
    // Clearing foundSendData_ makes connectedReport wait for this link's send characteristic.
    foundSendData_ = false;
  }
  foundWithoutResponse_ = false;
  discovery_->connectPeripheral(p, connectTimeout);
}

void GA_GenericBTv4Controller::startCharacteristicTimer() {
  // Zero or less means no characteristic time-out. Otherwise a one-shot source on the central
  // queue reports error 6 unless connectedReport stops it first.
  if (characteristicTimeout_ <= 0) return;
  auto source = platform::DispatchTimerSource::create(discovery_->queue());
  std::weak_ptr<GA_GenericBTv4Controller> weak = weak_from_this();
  source->setTimer(platform::fromSeconds(characteristicTimeout_), std::nullopt);
  source->setEventHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->stopCharacteristicTimer();
    if (auto d = self->delegate()) d->onBTv4Error(6);
  });
  std::shared_ptr<platform::DispatchTimerSource> old;
  {
    platform::MutexLock lock(mutex_);
    old = std::exchange(characteristicTimer_, source);
  }
  if (old) old->cancel();
  source->resume();
}

void GA_GenericBTv4Controller::stopCharacteristicTimer() {
  std::shared_ptr<platform::DispatchTimerSource> old;
  {
    platform::MutexLock lock(mutex_);
    old = std::move(characteristicTimer_);
    characteristicTimer_.reset();
  }
  if (old) old->cancel();
}

void GA_GenericBTv4Controller::onPeripheralConnectivityChanged(const std::shared_ptr<GA_BTv4PeripheralService>& service) {
  // Keeps connectedServices_ in step with the link state. A service is added once while its
  // peripheral is connected and removed when it is not, and is never added twice.
  const bool linked = GA_BTv4Discovery::isPeripheralConnected(service->peripheral());
  platform::MutexLock lock(mutex_);
  auto it = std::find(connectedServices_.begin(), connectedServices_.end(), service);
  if (linked && it == connectedServices_.end()) connectedServices_.push_back(service);
  if (!linked && it != connectedServices_.end()) connectedServices_.erase(it);
}

void GA_GenericBTv4Controller::onPeripheralConnected() {
  // Stale-rule clients start waiting for the characteristics here. service_ becomes this
  // controller's entry for the discovery's first connected peripheral, or nullptr when it is not
  // listed.
  if (usesStaleRules(clientCode_)) startCharacteristicTimer();
  auto first = discovery_->firstConnectedService();
  if (first && GA_BTv4Discovery::isPeripheralConnected(first->peripheral())) {
    auto service = serviceForPeripheral(first->peripheral());
    platform::MutexLock lock(mutex_);
    service_ = service;
  }
}

void GA_GenericBTv4Controller::onCharacteristicFound_SendData() {
  {
    platform::MutexLock lock(mutex_);
    foundSendData_ = true;
  }
  connectedReport(false);
}

void GA_GenericBTv4Controller::onCharacteristicFound_ReceiveData() {
  {
    platform::MutexLock lock(mutex_);
    foundReceiveData_ = true;
  }
  connectedReport(false);
}

void GA_GenericBTv4Controller::onCharacteristicFound_SendDataWithoutResponse() { foundWithoutResponse_ = true; }

void GA_GenericBTv4Controller::onCharacteristicFound_SendData_RestoreState() {
  {
    platform::MutexLock lock(mutex_);
    foundSendData_ = true;
  }
  connectedReport(true);
}

void GA_GenericBTv4Controller::onCharacteristicFound_ReceiveData_RestoreState() {
  {
    platform::MutexLock lock(mutex_);
    foundReceiveData_ = true;
  }
  connectedReport(true);
}

// The link is usable once both characteristics are found; reported once per link.
void GA_GenericBTv4Controller::connectedReport(bool restoring) {
  {
    platform::MutexLock lock(mutex_);
    // Example: if send is found first, this returns early. When receive follows, both flags are
    // cleared and connected_ is set. A second pair on the same link finds connected_ already true
    // and stops there.
    if (!foundSendData_ || !foundReceiveData_) return;
    foundSendData_ = foundReceiveData_ = false;
  }
  if (connected_.exchange(true)) return;
  // The restore variants mark the link up without reporting it, and they leave the characteristic
  // timer running.
  if (restoring) return;
  stopCharacteristicTimer();
  if (auto d = delegate()) d->onBTv4DeviceConnected();
}

// ---- replies and writes ----

void GA_GenericBTv4Controller::onReceivedBTv4Data(const Bytes& data,
                                                  const std::shared_ptr<GA_BTv4PeripheralService>& service) {
  auto d = delegate();
  // Data is accepted only from service_, and any other service gets error 7. Client codes 7, 10,
  // 11, 12 and 13 receive it, while every other code is only logged.
  if (service != objPeripheralService()) {
    if (d) d->onBTv4Error(7);
    return;
  }
  const int32_t code = clientCode_;
  if (code == 7 || code == 10 || code == 11 || code == 12 || code == 13) {
    if (d) d->onBTv4DataReceived(data);
  } else {
    platform::log::debug(kGALogTag, "*** Not Yet Implemented ***");
  }
}

void GA_GenericBTv4Controller::onDidWriteValue() {
  // Write completions are passed on only for client codes 11 and 12.
  if (clientCode_ == 11 || clientCode_ == 12)
    if (auto d = delegate()) d->onBTv4DidWriteValue();
}

void GA_GenericBTv4Controller::onReceivedRSSI(int32_t rssi) {
  if (auto d = delegate()) d->onBTv4ReceivedRSSI(rssi);
}

void GA_GenericBTv4Controller::onBTv4Error_PeripheralService(int32_t code) {
  if (auto d = delegate()) d->onBTv4Error(code);
}

void GA_GenericBTv4Controller::onBTv4Error_Discovery(int32_t code) {
  if (auto d = delegate()) d->onBTv4Error(code);
}

void GA_GenericBTv4Controller::sendBTv4Data(const Bytes& data) {
  if (auto s = objPeripheralService()) s->sendBTv4Data(data);
}

void GA_GenericBTv4Controller::sendBTv4DataWithDict(const Dictionary& dict) {
  if (auto s = objPeripheralService()) s->sendBTv4DataWithDict(dict);
}

void GA_GenericBTv4Controller::readRssiOfConnectedDevice() {
  auto first = discovery_->firstConnectedService();
  // Error 10 means there is no connected service. A listed service whose peripheral is no longer
  // connected is skipped without an error.
  if (!first) {
    if (auto d = delegate()) d->onBTv4Error(10);
    return;
  }
  if (GA_BTv4Discovery::isPeripheralConnected(first->peripheral())) first->readRSSI();
}

// ---- lists ----

void GA_GenericBTv4Controller::onPeripheralDiscoveryDidRefresh() {
  auto d = delegate();
  if (!d) return;
  // Stale-rule clients get the found list together with the list from the last
  // connected-peripheral retrieval. Other clients get the connected peripheral, the found list and
  // its signal strengths.
  if (usesStaleRules(clientCode_)) {
    d->onBTv4DeviceListRefreshWithDict({discovery_->foundPeripherals(), discovery_->connectedPeripherals()});
  } else {
    d->onBTv4DeviceListRefresh(discovery_->getConnectedPeripheral(), discovery_->foundPeripherals(),
                               discovery_->foundRSSIs());
  }
}

void GA_GenericBTv4Controller::onPeripheralDiscoveryDidRefreshWithRssiUpdated() {
  if (auto d = delegate())
    d->onBTv4DeviceListRefresh(discovery_->getConnectedPeripheral(), discovery_->foundPeripherals(),
                               discovery_->foundRSSIs());
}

void GA_GenericBTv4Controller::onPeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {
  if (auto d = delegate()) d->onBTv4PeripheralRetrievedByUUID(peripherals);
}

void GA_GenericBTv4Controller::onCentralManagerDidReset() {
  platform::MutexLock lock(mutex_);
  connectedServices_.clear();
}

// ---- link going down ----

void GA_GenericBTv4Controller::linkDown() {
  // Dropping service_ makes sends do nothing until the next connect sets it again.
  connected_ = false;
  stopCharacteristicTimer();
  platform::MutexLock lock(mutex_);
  service_.reset();
}

void GA_GenericBTv4Controller::onPeripheralDisconnectedWithDict(const Dictionary& dict) {
  linkDown();
  if (auto d = delegate()) d->onBTv4DeviceDisconnectedWithDict(dict);
}

void GA_GenericBTv4Controller::onPeripheralDisconnected(const std::string&, const std::string& peripheralUUID) {
  linkDown();
  if (auto d = delegate()) d->onBTv4DeviceDisconnected(peripheralUUID);
}

void GA_GenericBTv4Controller::disconnectBTv4() {
  stopCharacteristicTimer();
  // The found list is cleared whether or not a link exists.
  discovery_->clearFoundPeripherals();
  auto first = discovery_->firstConnectedService();
  if (!first) {
    // Without a link the attempt under way goes, whatever the client: a
    // connect left pending outlives the link it was for and blocks the next.
    discovery_->disconnectTryingPeripheral();
    return;
  }
  auto p = first->peripheral();
  // connected_ is cleared here only when the peripheral is connected or connecting. The disconnect
  // callback later runs linkDown through onPeripheralDisconnected.
  if (GA_BTv4Discovery::isPeripheralConnectedOrConnecting(p)) {
    discovery_->disconnectPeripheral(p);
    connected_ = false;
  }
}

void GA_GenericBTv4Controller::onBTv4DidUpdateState(int32_t state) {
  auto d = delegate();
  // For stale-rule clients, a link that was up gets a disconnect report with no dictionary before
  // the state report. The scan timer stops only if the discovery actually ended the scan, so a
  // late powered-on report keeps both the scan and its time-out.
  if (state == 4 || state == 5) {
    if (connected_ && usesStaleRules(clientCode_) && d) d->onBTv4DeviceDisconnectedWithDict(std::nullopt);
    connected_ = false;
    if (discovery_->stopScanningAfterPowerReport(state)) stopScanTimer();
    stopCharacteristicTimer();
  }
  if (d) d->onBTv4DidUpdateState(state);
}

// ---- passed on ----

void GA_GenericBTv4Controller::clearFoundPeripherals() { discovery_->clearFoundPeripherals(); }
// Each of these members hands its call straight to the discovery or its static helpers.
std::optional<GA_PeripheralList> GA_GenericBTv4Controller::retrievePeripheralsWithUUID(const std::string& id) {
  return discovery_->retrievePeripheralsWithUUID(id);
}
std::optional<GA_PeripheralList> GA_GenericBTv4Controller::retrieveConnectedPeripheralsWithServices(
    const std::vector<platform::ble::Uuid>& services) {
  return discovery_->retrieveConnectedPeripheralsWithServices(services);
}
bool GA_GenericBTv4Controller::isConnectingPeripheral() const { return discovery_->isConnectingPeripheral(); }
std::string GA_GenericBTv4Controller::convertPeripheralUUIDToNSString(const GA_Peripheral& p) const {
  return GA_BTv4Discovery::convertPeripheralUUIDToNSString(p);
}
GA_Peripheral GA_GenericBTv4Controller::getConnectedPeripheral() const { return discovery_->getConnectedPeripheral(); }
bool GA_GenericBTv4Controller::isBluetoothEnabled() const { return discovery_->isBluetoothEnabled(); }
bool GA_GenericBTv4Controller::isBluetoothUnsupported() const { return discovery_->isBluetoothUnsupported(); }
bool GA_GenericBTv4Controller::isCBCentralManagerStatePoweredOff() const {
  return discovery_->isCBCentralManagerStatePoweredOff();
}

void GA_GenericBTv4Controller::didEnterBackgroundNotification() {
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> services;
  {
    platform::MutexLock lock(mutex_);
    // The list is copied under the lock and the services are notified outside it, so mutex_ is not
    // held while each service runs.
    services = connectedServices_;
  }
  for (auto& s : services) s->enteredBackground();
}

void GA_GenericBTv4Controller::didEnterForegroundNotification() {
  std::vector<std::shared_ptr<GA_BTv4PeripheralService>> services;
  {
    platform::MutexLock lock(mutex_);
    services = connectedServices_;
  }
  for (auto& s : services) s->enteredForeground();
}
