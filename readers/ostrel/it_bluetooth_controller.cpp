#include "readers/ostrel/it_bluetooth_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_checker.h"

using platform::Bytes;
using platform::ble::Characteristic;
using platform::ble::ErrorPtr;
using platform::ble::Peripheral;
using platform::ble::Uuid;

namespace {

using namespace std::chrono_literals;

const Uuid& uuid(std::string_view text) {
  // The few fixed UUIDs of the module, parsed once each. A deque: the
  // reference handed out stays valid when a later one is added.
  static platform::Mutex mutex;
  static std::deque<std::pair<std::string, Uuid>> parsed;
  platform::MutexLock lock(mutex);
  for (const auto& [t, u] : parsed)
    if (t == text) return u;
  parsed.emplace_back(std::string(text), *Uuid::fromString(text));
  return parsed.back().second;
}

const Uuid kDeviceInformation = Uuid::from16(0x180A);
const Uuid kManufacturerName = Uuid::from16(0x2A29);
const Uuid kModelNumber = Uuid::from16(0x2A24);
const Uuid kSerialNumber = Uuid::from16(0x2A25);
const Uuid kHardwareRevision = Uuid::from16(0x2A27);
const Uuid kFirmwareRevision = Uuid::from16(0x2A26);
const Uuid kSoftwareRevision = Uuid::from16(0x2A28);
const Uuid kSystemId = Uuid::from16(0x2A23);
const Uuid kCertification = Uuid::from16(0x2A2A);

// Revision prefixes of the module kinds whose memory is patched, in the form
// stringFromHexString gives them, and the address each kind is patched at.
struct ModuleKind {
  const char* hardware;
  const char* firmware;
  uint16_t address;
};
constexpr ModuleKind kModuleKinds[] = {
    {"353035305f", "32303233303230", 0xD97E},
    {"353035305f424c455452", "32303032303130", 0x4833},
};
constexpr uint16_t kPatchedValue = 23;

bool startsWithDecimalOf(const std::string& text, const char* hexPrefix) {
  auto prefix = ITBluetoothController::stringFromHexString(hexPrefix);
  return prefix && text.starts_with(*prefix);
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Identifier texts compare in any case, as the platform takes them.
bool sameIdentifier(const std::optional<std::string>& a, const std::string& b) {
  return a && platform::text::equalsIgnoreCase(*a, b);
}

}  // namespace

std::shared_ptr<ITBluetoothController> ITBluetoothController::create() {
  return std::shared_ptr<ITBluetoothController>(new ITBluetoothController());
}

ITBluetoothController::~ITBluetoothController() {
  if (manager_ && commState_ && connectedPeripheral_ && connectedPeripheral_->peripheral())
    manager_->cancelPeripheralConnection(connectedPeripheral_->peripheral());
}

void ITBluetoothController::open() {
  auto central = platform::ble::CentralManager::create(weak_from_this(), platform::DispatchQueue::main());
  platform::MutexLock lock(mutex_);
  manager_ = std::move(central);
  commState_ = false;
}

void ITBluetoothController::debug(const std::string& line) const {
  if (ostrelLog_) platform::log::debug("ostrel.ble", line);
}

void ITBluetoothController::setDebug(int on) { ostrelLog_ = on != 0; }

void ITBluetoothController::setCommunication(std::weak_ptr<CommunicationCallBack> delegate) {
  platform::MutexLock lock(mutex_);
  itcommunicatCallBack_ = std::move(delegate);
}

void ITBluetoothController::setFrameHandler(FrameHandler handler) {
  platform::MutexLock lock(mutex_);
  frameHandler_ = std::move(handler);
}

void ITBluetoothController::setLinkEndedHandler(LinkEndedHandler handler) {
  platform::MutexLock lock(mutex_);
  linkEndedHandler_ = std::move(handler);
}

bool ITBluetoothController::getCommState() const {
  platform::MutexLock lock(mutex_);
  return commState_;
}

bool ITBluetoothController::isPatch() const {
  platform::MutexLock lock(mutex_);
  return isPatch_;
}

std::vector<std::shared_ptr<OstrelMyPeripheral>> ITBluetoothController::devicesList() const {
  platform::MutexLock lock(mutex_);
  return devicesList_;
}

std::shared_ptr<OstrelMyPeripheral> ITBluetoothController::connectedPeripheral() const {
  platform::MutexLock lock(mutex_);
  return connectedPeripheral_;
}

bool ITBluetoothController::isLECapableHardware() const {
  platform::MutexLock lock(mutex_);
  return manager_ && manager_->state() == platform::ble::ManagerState::PoweredOn;
}

// --- search ---------------------------------------------------------------

void ITBluetoothController::startScan(std::weak_ptr<DeviceSearchListener> listener) {
  {
    platform::MutexLock lock(mutex_);
    itdslistener_ = std::move(listener);
    devicesList_.clear();
  }
  std::weak_ptr<ITBluetoothController> self = weak_from_this();
  platform::DispatchQueue::main()->after(500ms, [self] {
    auto me = self.lock();
    if (!me) return;
    std::shared_ptr<platform::ble::CentralManager> central;
    {
      platform::MutexLock lock(me->mutex_);
      central = me->manager_;
    }
    if (!central) return;
    central->stopScan();
    central->scanForPeripherals(std::nullopt);
  });
}

void ITBluetoothController::stopScan() {
  std::shared_ptr<platform::ble::CentralManager> central;
  {
    platform::MutexLock lock(mutex_);
    central = manager_;
  }
  if (central) central->stopScan();
}

std::shared_ptr<OstrelMyPeripheral> ITBluetoothController::entryFor(const std::shared_ptr<Peripheral>& p) const {
  for (const auto& entry : devicesList_)
    if (entry->peripheral() == p) return entry;
  // A new search empties the list; the reader in use, and the one an open
  // waits for, stay served.
  if (connectedPeripheral_ && connectedPeripheral_->peripheral() == p) return connectedPeripheral_;
  if (opening_ && opening_->reader && opening_->reader->peripheral() == p) return opening_->reader;
  return nullptr;
}

bool ITBluetoothController::isAwaitedLocked(const std::shared_ptr<Peripheral>& p) const {
  return opening_ && opening_->reader && opening_->reader->peripheral() == p;
}

bool ITBluetoothController::isInUseLocked(const std::shared_ptr<Peripheral>& p) const {
  return commState_ && connectedPeripheral_ && connectedPeripheral_->peripheral() == p;
}

bool ITBluetoothController::isCurrentLocked(const std::shared_ptr<Peripheral>& p) const {
  // While an open is under way no other link is in use (an open of another
  // reader ends the link in use before it starts), and the reader it waits
  // for is the one served.
  if (opening_) return isAwaitedLocked(p) || isInUseLocked(p);
  return connectedPeripheral_ && connectedPeripheral_->peripheral() == p;
}

bool ITBluetoothController::linkInUseIsLocked(
    const std::function<bool(const std::shared_ptr<Peripheral>&)>& asked) const {
  return commState_ && connectedPeripheral_ && connectedPeripheral_->peripheral() &&
         asked(connectedPeripheral_->peripheral());
}

ITBluetoothController::LinkEndedHandler ITBluetoothController::endLinkOfAnotherReaderLocked(
    const std::function<bool(const std::shared_ptr<Peripheral>&)>& asked) {
  const auto reader = connectedPeripheral_;
  if (!reader || (reader->peripheral() && asked(reader->peripheral()))) return nullptr;
  // The reader named last is not the one asked for: its link ends here, and
  // from now on it is no reader the transport serves, so the report of that
  // end, and whatever was still on its way over the link, count for nothing.
  // Nothing more comes over it: the wait for a reply to a command sent over
  // it ends too (the link-ended handler), without a word to the delegate.
  debug("open of another reader: the link in use ended");
  const bool wasInUse = commState_;
  connectedPeripheral_.reset();
  commState_ = false;
  resetReassemblyLocked();
  reader->setConnectStaus(OstrelMyPeripheral::kNotConnected);
  if (manager_ && reader->peripheral()) manager_->cancelPeripheralConnection(reader->peripheral());
  return wasInUse ? linkEndedHandler_ : nullptr;
}

std::shared_ptr<OstrelMyPeripheral> ITBluetoothController::addDiscoverPeripheral(const std::shared_ptr<Peripheral>& p,
                                                                                 const std::string& name,
                                                                                 bool* added) {
  if (auto entry = entryFor(p)) {
    entry->setAdvName(name);
    *added = false;
    return entry;
  }
  auto entry = std::make_shared<OstrelMyPeripheral>();
  entry->setPeripheral(p);
  entry->setAdvName(name);
  devicesList_.push_back(entry);
  *added = true;
  return entry;
}

void ITBluetoothController::didDiscoverPeripheral(platform::ble::CentralManager&, const std::shared_ptr<Peripheral>& p,
                                                  const platform::ble::Advertisement& ad, int) {
  platform::assertOnMain();
  if (!ad.localName) return;  // readers always advertise a name
  std::weak_ptr<DeviceSearchListener> listener;
  bool added = false;
  {
    platform::MutexLock lock(mutex_);
    addDiscoverPeripheral(p, *ad.localName, &added);
    listener = itdslistener_;
  }
  debug("discovered a peripheral named " + *ad.localName);
  if (!added) return;
  auto l = listener.lock();
  if (!l) return;
  const std::string id = p->identifier().value_or("00000000");
  l->discoverOneDevice(p);
  platform::Dictionary device;
  device.set(id, platform::Value(*ad.localName));
  device.set("mainKey", platform::Value(id));
  l->discoverBLeDevice(device);
}

// --- open and close ---------------------------------------------------------

void ITBluetoothController::setStartOpenLocked(bool value) {
  startopen_ = value;
  if (value) wakeWaitersLocked();
}

void ITBluetoothController::wakeWaitersLocked() {
  for (const auto& loop : waiting_) loop->stop();
}

bool ITBluetoothController::waitInSlices(const std::function<bool()>& done, platform::TimeTicks deadline,
                                         const std::string& what) {
  auto loop = platform::RunLoop::current();
  auto& clock = platform::Clock::current();
  bool finished = true;
  loop->addPort();  // a slice lasts its second even with nothing else on the loop
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      if (done()) break;
      if (stopped_) {
        finished = false;
        break;
      }
      if (clock.ticks() >= deadline) {
        debug(what + " time-out");
        commState_ = false;
        setStartOpenLocked(true);
        finished = false;
        break;
      }
      waiting_.push_back(loop);
    }
    loop->runUntil(std::min(clock.deadlineAfter(1s), deadline));
    platform::MutexLock lock(mutex_);
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), loop));
  }
  loop->removePort();
  return finished;
}

int ITBluetoothController::openDevice(const std::string& identifier, std::weak_ptr<CommunicationCallBack> delegate,
                                      int timeoutMs) {
  std::shared_ptr<platform::ble::CentralManager> central;
  LinkEndedHandler ended;
  {
    platform::MutexLock lock(mutex_);
    itcommunicatCallBack_ = std::move(delegate);
    const auto asked = [&](const std::shared_ptr<Peripheral>& p) {
      return sameIdentifier(p->identifier(), identifier);
    };
    if (linkInUseIsLocked(asked)) return 0;
    ended = endLinkOfAnotherReaderLocked(asked);
    central = manager_;
  }
  if (ended) ended();
  platform::Thread::sleepFor(1s);
  debug("open by identifier");
  if (!central) return -1;
  central->stopScan();
  const auto deadline = platform::Clock::current().deadlineAfter(std::chrono::seconds(timeoutMs / 1000));
  auto opening = std::make_shared<Opening>();
  opening->identifier = identifier;
  {
    platform::MutexLock lock(mutex_);
    startopen_ = false;
    opening_ = opening;  // its reader is named when the platform has retrieved it
  }
  central->retrievePeripheralsAsync({identifier});
  const bool connected = awaitOpening(opening, deadline) == 0;
  debug(connected ? "connected" : "not connected");
  return connected ? 0 : -1;
}

int ITBluetoothController::openDevice(const std::shared_ptr<Peripheral>& peripheral,
                                      std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs) {
  LinkEndedHandler ended;
  {
    platform::MutexLock lock(mutex_);
    itcommunicatCallBack_ = std::move(delegate);
    const auto asked = [&](const std::shared_ptr<Peripheral>& p) { return p == peripheral; };
    if (linkInUseIsLocked(asked)) return 0;
    ended = endLinkOfAnotherReaderLocked(asked);
  }
  if (ended) ended();
  platform::Thread::sleepFor(1s);
  stopScan();
  const auto deadline = platform::Clock::current().deadlineAfter(std::chrono::seconds(timeoutMs / 1000));
  auto opening = std::make_shared<Opening>();
  {
    platform::MutexLock lock(mutex_);
    startopen_ = false;
    // The reader becomes the one the open waits for, not yet the link in use:
    // that takes its own link being set up. A peripheral that a search since
    // dropped from the list is listed again, and connected all the same.
    auto entry = entryFor(peripheral);
    if (!entry && peripheral) {
      bool added = false;
      entry = addDiscoverPeripheral(peripheral, peripheral->name().value_or(""), &added);
    }
    opening->reader = entry;
    opening_ = opening;
    if (entry && entry->connectStaus() == OstrelMyPeripheral::kNotConnected) {
      connectDeviceLocked(entry);
      entry->setConnectStaus(OstrelMyPeripheral::kConnecting);
    }
  }
  return awaitOpening(opening, deadline);
}

int ITBluetoothController::awaitOpening(const std::shared_ptr<Opening>& opening, platform::TimeTicks deadline) {
  waitInSlices(
      [this] {
        mutex_.assertHeld();
        return startopen_;
      },
      deadline, "connect");
  platform::MutexLock lock(mutex_);
  if (opening_ == opening) opening_.reset();
  const auto& reader = opening->reader;
  if (reader && commState_ && connectedPeripheral_ == reader) return 0;
  // Given up: the connect this open started ends with it, pending or up, so
  // that its reader's link cannot come up later and be taken for the link of
  // an open after it; a link of it set up meanwhile is no link in use. (Not
  // while another open has since asked for the same reader.)
  if (reader && reader->peripheral() && !isAwaitedLocked(reader->peripheral())) {
    debug("open given up, its connect ended");
    reader->setConnectStaus(OstrelMyPeripheral::kNotConnected);
    if (connectedPeripheral_ == reader) connectedPeripheral_.reset();
    if (manager_) manager_->cancelPeripheralConnection(reader->peripheral());
  }
  return -1;
}

void ITBluetoothController::connectDevice(const std::shared_ptr<OstrelMyPeripheral>& entry) {
  platform::MutexLock lock(mutex_);
  connectDeviceLocked(entry);
}

void ITBluetoothController::connectDeviceLocked(const std::shared_ptr<OstrelMyPeripheral>& entry) {
  if (manager_ && entry->connectStaus() == OstrelMyPeripheral::kNotConnected) manager_->connect(entry->peripheral());
}

void ITBluetoothController::disconnectDevice(const std::shared_ptr<OstrelMyPeripheral>& entry) {
  platform::MutexLock lock(mutex_);
  if (manager_) manager_->cancelPeripheralConnection(entry->peripheral());
}

void ITBluetoothController::closeDevice() {
  std::shared_ptr<OstrelMyPeripheral> entry;
  {
    platform::MutexLock lock(mutex_);
    entry = connectedPeripheral_;
    if (entry) {
      entry->setCanSendData(false);
      entry->setTransDataNotification(false);
    }
    if (!commState_) return;
  }
  if (!entry) return;
  disconnectDevice(entry);
  // Until the link is down and the delegate has heard so (notifications
  // switched off already clear the state before that), or, should the
  // platform never report the link down, for kCloseTimeout: the link then
  // counts as down, so that the next open connects it anew.
  const auto deadline = platform::Clock::current().deadlineAfter(kCloseTimeout);
  if (!waitInSlices([&] { return entry->connectStaus() == OstrelMyPeripheral::kNotConnected; }, deadline, "close"))
    entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
  std::weak_ptr<CommunicationCallBack> target;
  {
    platform::MutexLock lock(mutex_);
    setStartOpenLocked(true);
    target = itcommunicatCallBack_;
  }
  if (auto delegate = target.lock()) delegate->closeOk();
}

void ITBluetoothController::stopWaiting() {
  platform::MutexLock lock(mutex_);
  stopped_ = true;
  wakeWaitersLocked();
}

// --- central callbacks --------------------------------------------------------

void ITBluetoothController::centralManagerDidUpdateState(platform::ble::CentralManager& central) {
  platform::assertOnMain();
  const auto state = central.state();
  LinkEndedHandler linkLost;
  {
    platform::MutexLock lock(mutex_);
    if (state != platform::ble::ManagerState::PoweredOn) {
      // Every link is gone, and every pending connect, without a disconnect
      // callback: the reader an open waits for too, listed or not.
      commState_ = false;
      for (const auto& entry : devicesList_) entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
      if (connectedPeripheral_) connectedPeripheral_->setConnectStaus(OstrelMyPeripheral::kNotConnected);
      if (opening_ && opening_->reader) opening_->reader->setConnectStaus(OstrelMyPeripheral::kNotConnected);
      wakeWaitersLocked();
      linkLost = linkEndedHandler_;
    }
  }
  debug("central state " + std::to_string(static_cast<int>(state)));
  if (linkLost) linkLost();
  if (state == platform::ble::ManagerState::PoweredOff) {
    std::weak_ptr<CommunicationCallBack> target;
    {
      platform::MutexLock lock(mutex_);
      target = itcommunicatCallBack_;
    }
    if (auto delegate = target.lock()) delegate->onError(kBluetoothOffCode, std::string(kBluetoothOffText));
  }
}

void ITBluetoothController::didRetrievePeripherals(platform::ble::CentralManager& central,
                                                   const std::vector<std::shared_ptr<Peripheral>>& found) {
  platform::assertOnMain();
  platform::MutexLock lock(mutex_);
  // Only an open by identifier still to name its reader takes the answer: one
  // for an open that gave up before it came connects nothing.
  if (!opening_ || !opening_->identifier || opening_->reader) return;
  if (found.empty()) {
    commState_ = false;
    setStartOpenLocked(true);
    return;
  }
  for (const auto& p : found) {
    if (!sameIdentifier(p->identifier(), *opening_->identifier)) continue;
    bool added = false;
    opening_->reader = addDiscoverPeripheral(p, p->name().value_or(""), &added);
    central.connect(p);
    return;
  }
}

void ITBluetoothController::didConnectPeripheral(platform::ble::CentralManager& central,
                                                 const std::shared_ptr<Peripheral>& p) {
  platform::assertOnMain();
  p->setDelegate(weak_from_this());
  platform::MutexLock lock(mutex_);
  if (!isAwaitedLocked(p) && !isInUseLocked(p)) {
    // No open waits for this reader and it is not the link in use (a connect
    // left over from an open that gave up, or one nobody asked for): its link
    // ends here, before anything is looked for on it.
    debug("link of a reader no open waits for, ended");
    if (auto entry = entryFor(p)) entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
    central.cancelPeripheralConnection(p);
    return;
  }
  if (auto entry = entryFor(p)) entry->setConnectStaus(OstrelMyPeripheral::kConnected);
  p->discoverServices(std::vector<Uuid>{kDeviceInformation, uuid(kTransService)});
}

void ITBluetoothController::didFailToConnectPeripheral(platform::ble::CentralManager&,
                                                       const std::shared_ptr<Peripheral>& p, const ErrorPtr&) {
  platform::assertOnMain();
  debug("connection failed");
  platform::MutexLock lock(mutex_);
  if (auto entry = entryFor(p)) entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
}

void ITBluetoothController::didDisconnectPeripheral(platform::ble::CentralManager&,
                                                    const std::shared_ptr<Peripheral>& p, const ErrorPtr& error) {
  platform::assertOnMain();
  const int64_t code = error ? error->code : 0;
  const std::string description = error ? error->localizedDescription() : "";
  std::weak_ptr<CommunicationCallBack> target;
  LinkEndedHandler linkLost;
  bool current;
  {
    platform::MutexLock lock(mutex_);
    current = isCurrentLocked(p);
    if (!current) {
      // A reader the transport does not serve reports its link down (a link
      // ended because no open waited for it, the connect of an open that gave
      // up, a close that ran out of time): the link in use, and an open under
      // way, stay as they are. Only that reader's own entry learns it is
      // down, and a wait looks again.
      if (auto entry = entryFor(p)) entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
      wakeWaitersLocked();
    } else {
      commState_ = false;
      resetReassemblyLocked();
      target = itcommunicatCallBack_;
      linkLost = linkEndedHandler_;
    }
  }
  if (!current) {
    debug("link down of a reader no longer in use, code " + std::to_string(code));
    return;
  }
  debug("link down, code " + std::to_string(code));
  // The command under way ends with the link, before the delegate hears of
  // the loss: its time-out is not reported after that (one the timer took
  // just before is the command's own, and may still arrive around it).
  if (linkLost) linkLost();
  if (auto delegate = target.lock()) delegate->onError(code, description);
  // Waiters (open, close) go on once the delegate has heard of the loss.
  platform::MutexLock lock(mutex_);
  if (auto entry = entryFor(p)) entry->setConnectStaus(OstrelMyPeripheral::kNotConnected);
  if (code == platform::ble::kErrorConnectionTimeout || code == platform::ble::kErrorPeripheralDisconnected ||
      code == 0)
    setStartOpenLocked(true);
  else
    wakeWaitersLocked();
}

// --- peripheral callbacks -----------------------------------------------------

void ITBluetoothController::didDiscoverServices(const std::shared_ptr<Peripheral>& p, const ErrorPtr& error) {
  platform::assertOnMain();
  if (error) return;
  for (const auto& service : p->services()) p->discoverCharacteristics(std::nullopt, service);
}

void ITBluetoothController::didDiscoverCharacteristics(const std::shared_ptr<Peripheral>& p,
                                                       const std::shared_ptr<platform::ble::Service>& service,
                                                       const ErrorPtr& error) {
  platform::assertOnMain();
  if (error) return;
  platform::MutexLock lock(mutex_);
  auto entry = entryFor(p);
  // Only the reader an open waits for, or the link in use, is set up.
  if (!entry || (!isAwaitedLocked(p) && !isInUseLocked(p))) return;
  if (service->uuid() == uuid(kTransService)) {
    isISSCPeripheral_ = true;
    entry->setCanSendData(true);
    for (const auto& c : service->characteristics()) {
      if (c->uuid() == uuid(kTransRx)) {
        entry->transparentDataWriteChar = c;
        commState_ = true;
      } else if (c->uuid() == uuid(kTransTx)) {
        entry->transparentDataReadChar = c;
      } else if (c->uuid() == uuid(kConnectionParameter)) {
        entry->connectionParameterChar = c;
      } else if (c->uuid() == uuid(kAirPatch)) {
        entry->airPatchChar = c;
        entry->transmit()->enableReliableBurstTransmit(p, c);
      }
    }
  } else if (service->uuid() == kDeviceInformation) {
    for (const auto& c : service->characteristics()) {
      const Uuid& u = c->uuid();
      if (u == kManufacturerName) entry->manufactureNameChar = c;
      else if (u == kModelNumber) entry->modelNumberChar = c;
      else if (u == kSerialNumber) entry->serialNumberChar = c;
      else if (u == kHardwareRevision) entry->hardwareRevisionChar = c;
      else if (u == kFirmwareRevision) entry->firmwareRevisionChar = c;
      else if (u == kSoftwareRevision) entry->softwareRevisionChar = c;
      else if (u == kSystemId) entry->systemIDChar = c;
      else if (u == kCertification) entry->certDataListChar = c;
    }
  }
  if (!isISSCPeripheral_) return;
  connectedPeripheral_ = entry;
  entry->setPeripheral(p);
  entry->setDeviceInfoDelegate(weak_from_this());
  entry->setProprietaryDelegate(weak_from_this());
  entry->setTransDataDelegate(weak_from_this());
  entry->transmit()->setDelegate(weak_from_this());
  entry->readHardwareRevision();
}

void ITBluetoothController::didUpdateValue(const std::shared_ptr<Peripheral>& p,
                                           const std::shared_ptr<Characteristic>& c, const ErrorPtr& error) {
  platform::assertOnMain();
  std::shared_ptr<OstrelMyPeripheral> entry;
  {
    platform::MutexLock lock(mutex_);
    entry = entryFor(p);
  }
  if (!entry) return;
  // What the value tells goes to the delegates without the lock: a delegate
  // may call back into the transport, or wait for a thread that does.
  const Bytes value = c->value();
  const Uuid& u = c->uuid();
  if (c->service() && c->service()->uuid() == kDeviceInformation) {
    auto d = entry->deviceInfoDelegate();
    if (!d) return;
    if (u == kManufacturerName) d->didUpdateManufactureName(entry, text(value), error);
    else if (u == kModelNumber) d->didUpdateModelNumber(entry, text(value), error);
    else if (u == kSerialNumber) d->didUpdateSerialNumber(entry, text(value), error);
    else if (u == kHardwareRevision) d->didUpdateHardwareRevision(entry, text(value), error);
    else if (u == kFirmwareRevision) d->didUpdateFirmwareRevision(entry, text(value), error);
    else if (u == kSoftwareRevision) d->didUpdateSoftwareRevision(entry, text(value), error);
    else if (u == kSystemId) d->didUpdateSystemId(entry, value, error);
    else if (u == kCertification) d->didUpdateIEEE_11073_20601(entry, value, error);
    return;
  }
  if (u == uuid(kConnectionParameter)) {
    entry->connectionParameterValue(value);
  } else if (u == uuid(kAirPatch)) {
    entry->transmit()->decodeReliableBurstTransmitEvent(value);
    entry->updateAirPatchEvent(value);
  } else if (u == uuid(kTransTx)) {
    if (auto d = entry->transDataDelegate()) d->didReceiveTransparentData(entry, value);
  }
}

void ITBluetoothController::didWriteValue(const std::shared_ptr<Peripheral>& p,
                                          const std::shared_ptr<Characteristic>& c, const ErrorPtr& error) {
  platform::assertOnMain();
  std::shared_ptr<OstrelMyPeripheral> entry;
  {
    platform::MutexLock lock(mutex_);
    entry = entryFor(p);
    if (!entry || c != entry->transparentDataWriteChar) return;
  }
  if (auto d = entry->transDataDelegate()) d->didSendTransparentDataStatus(entry, error);
}

void ITBluetoothController::didUpdateNotificationState(const std::shared_ptr<Peripheral>& p,
                                                       const std::shared_ptr<Characteristic>& c, const ErrorPtr&) {
  platform::assertOnMain();
  std::shared_ptr<OstrelMyPeripheral> entry;
  const bool notifying = c->isNotifying();
  {
    platform::MutexLock lock(mutex_);
    entry = entryFor(p);
    if (!entry || c != entry->transparentDataReadChar) return;
    if (!isAwaitedLocked(p) && !isInUseLocked(p)) return;  // a reader left behind counts for nothing
    commState_ = notifying;
    setStartOpenLocked(true);
    entry->setIsNotifying(notifying);
  }
  if (auto d = entry->transDataDelegate()) d->didUpdateTransDataNotifyStatus(entry, notifying);
}

// --- module preparation ---------------------------------------------------------

void ITBluetoothController::patchDone(const std::shared_ptr<OstrelMyPeripheral>& entry) {
  isPatch_ = true;
  entry->setTransDataNotification(true);
}

void ITBluetoothController::didUpdateHardwareRevision(const Ptr& entry, const std::string& revision, const Err& error) {
  if (error) return;
  platform::MutexLock lock(mutex_);
  hardwareRevision_ = revision;
  if (startsWithDecimalOf(revision, kModuleKinds[0].hardware) || startsWithDecimalOf(revision, kModuleKinds[1].hardware))
    entry->readFirmwareRevision();
  else
    patchDone(entry);
}

void ITBluetoothController::didUpdateFirmwareRevision(const Ptr& entry, const std::string& revision, const Err& error) {
  if (error) return;
  platform::MutexLock lock(mutex_);
  firmwareRevision_ = revision;
  if (startsWithDecimalOf(revision, kModuleKinds[0].firmware))
    entry->readMemoryValue(kModuleKinds[0].address, 2);
  else if (startsWithDecimalOf(revision, kModuleKinds[1].firmware))
    entry->readMemoryValue(kModuleKinds[1].address, 2);
  else
    patchDone(entry);
}

void ITBluetoothController::didReceiveMemoryAddress(const Ptr& entry, const Bytes& address, int,
                                                    const Bytes& data) {
  if (address.size() < 2 || data.size() < 2) return;
  const uint16_t at = static_cast<uint16_t>(address[0] << 8 | address[1]);
  const uint16_t value = static_cast<uint16_t>(data[0] << 8 | data[1]);
  platform::MutexLock lock(mutex_);
  for (const auto& kind : kModuleKinds) {
    if (at != kind.address || !startsWithDecimalOf(hardwareRevision_, kind.hardware) ||
        !startsWithDecimalOf(firmwareRevision_, kind.firmware))
      continue;
    if (value != kPatchedValue)
      entry->writeMemoryValue(at, 2, {0x00, static_cast<uint8_t>(kPatchedValue)});
    else
      patchDone(entry);
    return;
  }
}

void ITBluetoothController::didWriteMemoryAddress(const Ptr& entry, const OstrelISErrorPtr& error) {
  if (error) return;
  platform::MutexLock lock(mutex_);
  patchDone(entry);
}

void ITBluetoothController::didUpdateTransDataNotifyStatus(const Ptr&, bool notifying) {
  debug(notifying ? "notifications on" : "notifications off");
}

void ITBluetoothController::didSendTransparentDataStatus(const Ptr&, const Err& error) {
  if (error) debug("frame write failed, code " + std::to_string(error->code));
}

// --- frames -----------------------------------------------------------------------

Bytes ITBluetoothController::frameOf(const Bytes& packet) {
  Bytes frame{'M', static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())};
  frame.insert(frame.end(), packet.begin(), packet.end());
  uint8_t x = 0;
  for (uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

int ITBluetoothController::sendTransparentData(const Bytes& packet) {
  const Bytes frame = frameOf(packet);
  platform::MutexLock lock(mutex_);
  auto entry = connectedPeripheral_;
  if (!entry || !commState_) return -1;
  // Each send checks the module again (a module that lost its patch gets it back).
  entry->readHardwareRevision();
  auto write = entry->transparentDataWriteChar;
  if (!write) return -1;
  const auto type = write->properties() & platform::ble::kPropertyWrite ? platform::ble::WriteType::WithResponse
                                                                         : platform::ble::WriteType::WithoutResponse;
  debug("frame of " + std::to_string(frame.size()) + " bytes out");
  return entry->sendTransparentData(frame, type);
}

void ITBluetoothController::resetReassemblyLocked() {
  accepting_ = false;
  acceptData_.clear();
}

void ITBluetoothController::didReceiveTransparentData(const Ptr& entry, const Bytes& value) {
  platform::assertOnMain();
  if (value.empty()) return;
  FrameHandler handler;
  Bytes complete;
  {
    platform::MutexLock lock(mutex_);
    // Only the reader named last speaks: what a reader whose link an open of
    // another reader ended still had on its way is not that reader's reply.
    if (entry != connectedPeripheral_) return;
    if (!accepting_) {
      if (value[0] != 'm') return;  // not the start of a reply: ignored
      acceptData_ = value;
      accepting_ = true;
    } else {
      acceptData_.insert(acceptData_.end(), value.begin(), value.end());
    }
    if (acceptData_.size() < 3) return;  // the length is still to come
    const size_t frameLength = (size_t{acceptData_[1]} << 8 | acceptData_[2]) + 4;
    if (acceptData_.size() < frameLength) return;
    if (acceptData_.size() > frameLength) {
      debug("reply longer than it says, dropped");
      resetReassemblyLocked();
      return;
    }
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < acceptData_.size(); ++i) x ^= acceptData_[i];
    if (x != acceptData_.back()) {
      debug("reply with a bad check byte, dropped");
      resetReassemblyLocked();
      return;
    }
    complete = std::move(acceptData_);
    resetReassemblyLocked();
    handler = frameHandler_;
  }
  if (handler) handler(std::move(complete));
}

std::optional<std::string> ITBluetoothController::stringFromHexString(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    out += std::to_string(std::strtol(pair.c_str(), nullptr, 16));
  }
  return out;
}
