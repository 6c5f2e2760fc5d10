/*
 * Simulates the radio in the process: one Radio holds the devices on the air and a record for each
 * central, with all of it guarded by gRadioLock. Advertising runs as one-shot timers on the beat
 * thread's run loop and reaches each scanning central as a discovery. A connect waits as a pending
 * token until a delayed task on the radio queue establishes it. Traffic then crosses in connection
 * events on each link's grid, at most packetsPerEvent packets each way. DeviceImpl is the peer's
 * side: it changes its settings, queues notifications and hears connections, subscriptions and
 * writes through handlers called on the radio queue without the lock. Bumping epoch_ on a reset
 * voids every pending timer, and the per-device and per-link tokens void superseded ones.
 */
#include "platform/bluetooth/simulated_radio.h"

#include <algorithm>
#include <cctype>

#include "platform/bluetooth/radio_internal.h"
#include "platform/foundation/single_instance.h"

namespace platform::ble {

namespace detail {

namespace {

// The first point of the grid anchor + k * interval (k >= 0) at or after t.
TimeTicks nextOnGrid(TimeTicks anchor, Duration interval, TimeTicks t) {
  // Ceiling division keeps a t that is already on the grid: with anchor 0 and interval 100, t 200
  // gives 200 and t 250 gives (250+99)/100 = 3 steps, so 300.
  if (t <= anchor) return anchor;
  const auto steps = ((t - anchor).count() + interval.count() - 1) / interval.count();
  return anchor + interval * steps;
}

std::string upper(std::string text) {
  // std::toupper needs a value in the range of unsigned char, so a negative char is cast first.
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// A state report: the central takes the state, then tells its delegate.
std::function<void(CentralImpl&)> stateReport(ManagerState state) {
  // The state is stored when the report runs on the central's queue, so record_->state always
  // matches what the delegate has been told. The lock is let go before the delegate is called.
  return [state](CentralImpl& central) {
    {
      MutexLock lock(gRadioLock);
      central.record_->state = state;
    }
    if (auto delegate = central.delegate()) delegate->centralManagerDidUpdateState(central);
  };
}

}  // namespace

ErrorPtr makeError(int code) {
  std::string description;
  // Any code without its own text here, kErrorOutOfSpace for one, keeps its code but gets "Unknown
  // error.".
  switch (code) {
    case kErrorNotConnected: description = "The specified device is not connected."; break;
    case kErrorInvalidParameters: description = "The specified parameters are invalid."; break;
    case kErrorConnectionTimeout: description = "The connection has timed out unexpectedly."; break;
    case kErrorPeripheralDisconnected: description = "The specified device has disconnected from us."; break;
    case kErrorConnectionFailed: description = "The connection has failed unexpectedly."; break;
    default: description = "Unknown error."; break;
  }
  return std::make_shared<const Error>(Error::withDescription(std::string(kErrorDomain), code, description));
}

// Made before main and destroyed with the statics (its destructor frees the
// condition its waiters made). Radio timers may still take it while the
// process ends, but only until the at-exit hooks of the radio and of the
// dispatch queues have ended the threads they run on: both are registered
// on first use, after main started and so after this was made, and at-exit
// work runs in the reverse order, so both run before it is destroyed.
Mutex gRadioLock;

Radio& radio() {
  // Never destroyed: radio timers may still fire while the process ends. A
  // process that ends without quitting through the lifecycle (a demo, a test
  // program) still ends the beat's thread before the statics it leans on,
  // made before this, are gone.
  static Radio* const instance = keptInstance(new Radio, "SimulatedRadio", &SimulatedRadio::resetForTesting,
                                              [] { radio().stop(); }, [] { radio().stop(); });
  return *instance;
}

// One serial queue: it runs delayed radio work (connects, events) and the peer's handlers in the
// order they were queued.
Radio::Radio() : queue_(DispatchQueue::serial(std::string(kRadioQueueLabel))) {}

// ---------------------------------------------------------------- state and set-up

void Radio::setState(ManagerState state) {
  MutexLock lock(gRadioLock);
  // Setting the same state again sends no report.
  if (state == state_) return;
  const bool wasOn = poweredOn();
  state_ = state;
  // Only leaving PoweredOn ends anything. Links end without a disconnection report, pending
  // connects are dropped with their peripherals back to Disconnected, and scans stop. Powering on
  // again restarts none of them.
  if (wasOn && !poweredOn()) {
    // The platform reports no disconnections here: each central learns of
    // the loss from the state report alone.
    for (auto& [id, central] : centrals_) {
      while (!central->links.empty()) teardown(*central, central->links.begin()->first, std::nullopt, false);
      for (auto& [device, token] : central->pending) {
        if (auto it = central->peripherals.find(device); it != central->peripherals.end())
          it->second->state_ = PeripheralState::Disconnected;
      }
      central->pending.clear();
      central->scanning = false;
      central->heard.clear();
    }
  }
  // Every central is told of every change, whatever the direction.
  for (auto& [id, central] : centrals_) toCentral(*central, stateReport(state));
}

ManagerState Radio::state() const {
  MutexLock lock(gRadioLock);
  return state_;
}

std::shared_ptr<SimulatedPeripheral> Radio::addPeripheral(SimulatedPeripheral::Config config) {
  // Identifiers are stored in upper case, so retrieval, which looks devices up by Uuid::string(),
  // finds them whatever case was given.
  const std::string identifier = config.identifier ? upper(*config.identifier) : makeIdentifierString();
  config.identifier = identifier;
  // Without a positive interval, nextOnGrid would divide by zero.
  if (config.advertisingInterval <= Duration::zero()) config.advertisingInterval = std::chrono::milliseconds(100);
  // The device's advertising grid starts at the moment it is added.
  auto device = std::make_shared<DeviceImpl>(identifier, std::move(config), Clock::current().ticks());
  std::shared_ptr<DeviceImpl> replaced;  // let go of outside the lock
  {
    MutexLock lock(gRadioLock);
    auto same = std::find_if(devices_.begin(), devices_.end(),
                             [&](const auto& d) { return d->identifier_ == identifier; });
    // A new device with an identifier already on the air replaces the old one. Every central
    // linked to it hears a timeout, and the old object is marked not present, so its own calls
    // then do nothing or report false.
    if (same != devices_.end()) {
      replaced = *same;
      for (auto& [id, central] : centrals_) teardown(*central, identifier, kErrorConnectionTimeout, true);
      replaced->present_ = false;
      devices_.erase(same);
    }
    devices_.push_back(device);
    // The first advertisement goes at once if anyone is scanning.
    armAdvertising(*device, true);
  }
  return device;
}

void Radio::removePeripheral(const std::shared_ptr<SimulatedPeripheral>& peripheral) {
  std::shared_ptr<DeviceImpl> removed;  // let go of outside the lock
  // The lock is declared after `removed`, so it is let go first and the device is dropped without
  // it.
  MutexLock lock(gRadioLock);
  // Found by object identity: a device that was already removed or replaced is left alone.
  auto it = std::find(devices_.begin(), devices_.end(), peripheral);
  if (it == devices_.end()) return;
  removed = *it;
  for (auto& [id, central] : centrals_) teardown(*central, removed->identifier_, kErrorConnectionTimeout, true);
  removed->present_ = false;
  devices_.erase(it);
}

std::vector<std::shared_ptr<SimulatedPeripheral>> Radio::peripherals() const {
  MutexLock lock(gRadioLock);
  return {devices_.begin(), devices_.end()};
}

void Radio::setPacketsPerEvent(int packets) {
  MutexLock lock(gRadioLock);
  // Values below 1 become 1; with a budget of 0 nothing would ever cross a link.
  packetsPerEvent_ = std::max(packets, 1);
}

int Radio::packetsPerEvent() const {
  MutexLock lock(gRadioLock);
  return packetsPerEvent_;
}

size_t Radio::centralCount() const {
  MutexLock lock(gRadioLock);
  return centrals_.size();
}

int Radio::powerAlertCount() const {
  MutexLock lock(gRadioLock);
  return powerAlerts_;
}

uint64_t Radio::connectionEventCount() const {
  MutexLock lock(gRadioLock);
  return events_;
}

void Radio::reset() {
  // What the radio held is let go of after the lock, and its beat's thread is
  // joined after it (a beat may be waiting for the lock).
  std::vector<std::shared_ptr<DeviceImpl>> devices;
  std::map<uint64_t, std::shared_ptr<CentralRecord>> centrals;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<Thread> beat;
  {
    MutexLock lock(gRadioLock);
    ++epoch_;  // timers already set find the radio changed and do nothing
    for (auto& device : devices_) device->present_ = false;
    for (auto& [id, central] : centrals_) {
      // A detached record makes the later detach from the central's destructor return at once.
      central->attached = false;
      // Links are dropped without teardown, so neither the peer's handlers nor the centrals'
      // delegates hear of them.
      central->links.clear();
      central->pending.clear();
      central->scanning = false;
      for (auto& [device, peripheral] : central->peripherals) {
        peripheral->state_ = PeripheralState::Disconnected;
        peripheral->linkId_ = 0;
        peripheral->services_.clear();
      }
    }
    // Devices and records move to locals and are destroyed after the block, once the lock has been
    // let go.
    devices.swap(devices_);
    centrals.swap(centrals_);
    state_ = ManagerState::PoweredOn;
    packetsPerEvent_ = 4;
    powerAlerts_ = 0;
    events_ = 0;
    // A fresh queue: a reset of the dispatch machinery may have stranded the old one.
    queue = std::move(queue_);
    queue_ = DispatchQueue::serial(std::string(kRadioQueueLabel));
    beat.swap(beat_);
    // A radio that was stopped may start a beat again after a reset.
    stopped_ = false;
  }
  if (beat) {
    beat->stopRunLoop();
    beat->join();
  }
}

void Radio::stop() {
  std::shared_ptr<Thread> beat;
  {
    MutexLock lock(gRadioLock);
    // armAdvertising checks this flag before it calls beatLoop, so no new beat thread can start
    // once this is set.
    stopped_ = true;
    beat.swap(beat_);
  }
  // Joined without the lock, since a beat timer that is already firing waits for it.
  if (beat) {
    beat->stopRunLoop();
    beat->join();
  }
}

std::shared_ptr<RunLoop> Radio::beatLoop() {
  // Started on first use only; after stop() or reset() a later call starts a new thread.
  if (!beat_) beat_ = Thread::startWithRunLoop(std::string(kRadioQueueLabel) + ".advertising");
  return beat_->runLoop();
}

std::shared_ptr<CentralRecord> Radio::attach(const std::shared_ptr<CentralImpl>& central,
                                             std::weak_ptr<CentralManagerDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> queue, bool showPowerAlert) {
  auto record = std::make_shared<CentralRecord>();
  // The record is not yet shared, so these fields need no lock.
  record->self = central;
  record->queue = std::move(queue);
  MutexLock lock(gRadioLock);
  record->delegate = std::move(delegate);
  record->id = nextId_++;
  central->record_ = record;
  // Only a central made while the radio is not on, with showPowerAlert set, counts as an alert.
  if (showPowerAlert && !poweredOn()) ++powerAlerts_;
  centrals_.emplace(record->id, record);
  toCentral(*record, stateReport(state_));
  return record;
}

void Radio::detach(const std::shared_ptr<CentralRecord>& record) {
  std::shared_ptr<CentralRecord> held;  // the radio's reference, let go of after the lock
  MutexLock lock(gRadioLock);
  // A record already detached by reset() is left as it is.
  if (!record->attached) return;
  while (!record->links.empty()) teardown(*record, record->links.begin()->first, std::nullopt, false);
  record->pending.clear();
  record->scanning = false;
  record->attached = false;
  // `held`, declared before the lock, keeps the radio's reference until the lock is let go.
  if (auto it = centrals_.find(record->id); it != centrals_.end()) {
    held = std::move(it->second);
    centrals_.erase(it);
  }
}

// ---------------------------------------------------------------- helpers under the lock

CentralRecord* Radio::central(uint64_t id) {
  auto it = centrals_.find(id);
  return it == centrals_.end() ? nullptr : it->second.get();
}

DeviceImpl* Radio::device(const std::string& identifier) {
  for (auto& device : devices_)
    if (device->identifier_ == identifier) return device.get();
  return nullptr;
}

Link* Radio::link(CentralRecord& central, const std::string& device, uint64_t linkId) {
  auto it = central.links.find(device);
  // Each connection has a fresh id, so work queued for an earlier connection to the same device
  // finds no link.
  return it == central.links.end() || it->second.id != linkId ? nullptr : &it->second;
}

void Radio::after(Duration d, std::function<void()> fn) {
  // The epoch is taken when the work is scheduled; a reset in between bumps epoch_, and fn is
  // skipped.
  queue_->after(d, [this, epoch = epoch_, fn = std::move(fn)] {
    MutexLock lock(gRadioLock);
    if (epoch == epoch_) fn();
  });
}

void Radio::toCentral(const CentralRecord& central, std::function<void(CentralImpl&)> fn) {
  // Holds the central weakly: work for a central that has since been destroyed is dropped.
  central.queue->async([self = central.self, fn = std::move(fn)] {
    if (auto impl = self.lock()) fn(*impl);
  });
}

void Radio::toPeer(std::function<void()> fn) { queue_->async(std::move(fn)); }

std::shared_ptr<PeripheralImpl> Radio::peripheralFor(CentralRecord& central, const DeviceImpl& device) {
  // operator[] makes an empty slot on first sight. Each later call for the device returns that
  // same object to this central. An empty local name becomes nullopt.
  auto& slot = central.peripherals[device.identifier_];
  if (!slot) {
    std::optional<std::string> name;
    if (!device.config_.localName.empty()) name = device.config_.localName;
    slot = std::make_shared<PeripheralImpl>(central.id, device.identifier_, std::move(name));
  }
  return slot;
}

// Counts links of every central, so a subscription ends for the peer only when no central holds it
// any more.
bool Radio::isSubscribedLocked(const std::string& device, const Uuid& characteristic) const {
  for (const auto& [id, central] : centrals_) {
    auto it = central->links.find(device);
    if (it != central->links.end() && it->second.subscribed.count(characteristic)) return true;
  }
  return false;
}

bool Radio::isLinkedLocked(const std::string& device) const {
  for (const auto& [id, central] : centrals_)
    if (central->links.count(device)) return true;
  return false;
}

// ---------------------------------------------------------------- advertising

void Radio::armAdvertising(DeviceImpl& device, bool atOnce) {
  // advertisingScheduled_ keeps each device to one armed timer. An absent, silent or unpowered
  // device gets none.
  if (device.advertisingScheduled_ || !device.present_ || !device.advertising_ || !poweredOn()) return;
  const bool anyoneScanning =
      std::any_of(centrals_.begin(), centrals_.end(), [](const auto& entry) REQUIRES(gRadioLock) { return entry.second->scanning; });
  // With nobody scanning, nothing is armed and the chain of advertisements ends.
  if (!anyoneScanning) return;
  const TimeTicks now = Clock::current().ticks();
  // now + 1 tick moves past a grid point that equals now: with anchor 0 and interval 100, at now
  // 200 the next one goes at 300.
  const TimeTicks at = atOnce ? now : nextOnGrid(device.anchor_, device.config_.advertisingInterval, now + Duration(1));
  if (stopped_) return;
  device.advertisingScheduled_ = true;
  // A fresh token makes any older timer still pending for this device do nothing in advertise.
  const uint64_t token = ++device.advertisingToken_;
  auto timer = Timer::create(at, Duration::zero(), false,
                             [this, epoch = epoch_, identifier = device.identifier_, token](Timer&) {
                               MutexLock lock(gRadioLock);
                               if (epoch == epoch_) advertise(identifier, token);
                             });
  beatLoop()->addTimer(timer, kCommonModes);
}

void Radio::armAllAdvertising() {
  for (auto& device : devices_) armAdvertising(*device);
}

void Radio::advertise(const std::string& identifier, uint64_t token) {
  DeviceImpl* device = this->device(identifier);
  // A removed device, or a timer overtaken by a newer one, does nothing.
  if (!device || device->advertisingToken_ != token) return;
  // Cleared before the later checks, so setAdvertising or a new scan can arm again.
  device->advertisingScheduled_ = false;
  if (!device->advertising_ || !poweredOn()) return;
  const Advertisement advertisement = device->advertisement();
  const int rssi = device->config_.rssi;
  bool anyoneScanning = false;
  for (auto& [id, central] : centrals_) {
    if (!central->scanning) continue;
    anyoneScanning = true;
    // A filter list that is empty counts as no filter.
    if (central->scanServices && !central->scanServices->empty()) {
      const auto& wanted = *central->scanServices;
      const bool match = std::any_of(advertisement.serviceUuids.begin(), advertisement.serviceUuids.end(),
                                     [&](const Uuid& uuid) {
                                       return std::find(wanted.begin(), wanted.end(), uuid) != wanted.end();
                                     });
      if (!match) continue;
    }
    // The filter runs first, so an advertisement that does not match never marks the device as
    // heard. Without duplicates, only the first matching advertisement of a scan is reported.
    if (!central->allowDuplicates && !central->heard.insert(identifier).second) continue;
    auto peripheral = peripheralFor(*central, *device);
    toCentral(*central, [peripheral, advertisement, rssi](CentralImpl& impl) {
      if (auto delegate = impl.delegate()) delegate->didDiscoverPeripheral(impl, peripheral, advertisement, rssi);
    });
  }
  // Each advertisement arms the next one while any central scans.
  if (anyoneScanning) armAdvertising(*device);
}

// ---------------------------------------------------------------- retrieval

void Radio::retrieveLocked(CentralRecord& central, const std::vector<std::string>& identifiers,
                           std::vector<std::shared_ptr<PeripheralImpl>>& found) {
  // With the radio not on, nothing is retrieved.
  if (!poweredOn()) return;
  for (const auto& text : identifiers) {
    const auto uuid = Uuid::fromString(text);
    // Only 128-bit texts can be identifiers: a 4-hex-digit text parses, but it is skipped here.
    if (!uuid || uuid->data().size() != 16) continue;
    // string() gives the upper-case hyphenated form, so a lower-case text or one of 32 bare hex
    // digits finds a device stored in that form.
    DeviceImpl* device = this->device(uuid->string());
    // Devices whose identity is withheld are left out. A text given twice yields the same object
    // twice.
    if (!device || device->withheld_) continue;
    found.push_back(peripheralFor(central, *device));
  }
}

void Radio::retrieveConnectedLocked(CentralRecord& central, const std::vector<Uuid>& services,
                                    std::vector<std::shared_ptr<PeripheralImpl>>& found) {
  if (!poweredOn()) return;
  for (auto& device : devices_) {
    // A device counts when it is linked to any central, not only to this one.
    if (!isLinkedLocked(device->identifier_)) continue;
    const auto& offered = device->config_.services;
    // Matches the services the device offers, not the ones it advertises.
    const bool match = services.empty() || std::any_of(offered.begin(), offered.end(), [&](const auto& service) {
                         return std::find(services.begin(), services.end(), service.uuid) != services.end();
                       });
    if (match) found.push_back(peripheralFor(central, *device));
  }
}

// ---------------------------------------------------------------- connections

void Radio::startConnect(CentralRecord& central, const std::shared_ptr<PeripheralImpl>& peripheral) {
  // With the radio off the request is dropped: no callback, and the state does not change.
  if (!poweredOn()) return;
  const std::string& identifier = peripheral->device_;
  // Already linked: the connection is reported again and no new link is made.
  if (central.links.count(identifier)) {
    toCentral(central, [peripheral](CentralImpl& impl) {
      if (auto delegate = impl.delegate()) delegate->didConnectPeripheral(impl, peripheral);
    });
    return;
  }
  // A second request while one is pending adds nothing.
  if (central.pending.count(identifier)) return;
  // The token ties the delayed task to this very request; a cancel followed by a new connect gets
  // a new one.
  const uint64_t token = nextId_++;
  central.pending[identifier] = token;
  peripheral->state_ = PeripheralState::Connecting;
  DeviceImpl* device = this->device(identifier);
  if (!device) return;  // not on the air: the request stays pending
  switch (device->connectBehaviour_) {
    // The request stays Connecting until it is cancelled or the radio goes off.
    case SimulatedPeripheral::ConnectBehaviour::Never:
      return;
    case SimulatedPeripheral::ConnectBehaviour::Normal:
      // Normal: the link is made after connectDelay_, which is read when the request starts.
      after(device->connectDelay_, [this, centralId = central.id, identifier, token]() REQUIRES(gRadioLock) {
        establish(centralId, identifier, token);
      });
      return;
    case SimulatedPeripheral::ConnectBehaviour::Fail:
      // Fail: after the delay, and only if this same request is still pending, the central hears
      // kErrorConnectionFailed.
      after(device->connectDelay_, [this, centralId = central.id, identifier, token]() REQUIRES(gRadioLock) {
        CentralRecord* central = this->central(centralId);
        if (!central) return;
        auto it = central->pending.find(identifier);
        if (it == central->pending.end() || it->second != token) return;
        central->pending.erase(it);
        auto peripheral = central->peripherals.at(identifier);
        peripheral->state_ = PeripheralState::Disconnected;
        toCentral(*central, [peripheral, error = makeError(kErrorConnectionFailed)](CentralImpl& impl) {
          if (auto delegate = impl.delegate()) delegate->didFailToConnectPeripheral(impl, peripheral, error);
        });
      });
      return;
  }
}

void Radio::establish(uint64_t centralId, const std::string& identifier, uint64_t token) {
  CentralRecord* central = this->central(centralId);
  if (!central) return;
  auto it = central->pending.find(identifier);
  // A missing or different token means this request was cancelled or replaced.
  if (it == central->pending.end() || it->second != token) return;
  DeviceImpl* device = this->device(identifier);
  // The request then stays pending, with no further task to retry it.
  if (!device || !device->config_.connectable || !poweredOn()) return;  // stays pending
  central->pending.erase(it);
  // Tested before the link is added: only the first central to link tells the peer it is
  // connected.
  const bool first = !isLinkedLocked(identifier);
  Link& link = central->links[identifier];
  link.id = nextId_++;
  // Connection events for this link fall on now + k * kConnectionInterval.
  link.anchor = Clock::current().ticks();
  auto peripheral = central->peripherals.at(identifier);
  peripheral->state_ = PeripheralState::Connected;
  peripheral->linkId_ = link.id;
  // Services are found again on each connection.
  peripheral->services_.clear();
  if (first) device->connectionChanged(true);
  toCentral(*central, [peripheral](CentralImpl& impl) {
    if (auto delegate = impl.delegate()) delegate->didConnectPeripheral(impl, peripheral);
  });
}

void Radio::teardown(CentralRecord& central, std::string identifier, std::optional<int> code, bool report) {
  // identifier by value: callers may pass the key of the link that ends here.
  auto it = central.links.find(identifier);
  if (it == central.links.end()) return;
  // The link is moved out before it is erased, so its subscriptions can still be read while the
  // checks below no longer see it.
  const Link link = std::move(it->second);
  central.links.erase(it);
  std::shared_ptr<PeripheralImpl> peripheral;
  if (auto p = central.peripherals.find(identifier); p != central.peripherals.end()) peripheral = p->second;
  if (peripheral) {
    peripheral->state_ = PeripheralState::Disconnected;
    peripheral->linkId_ = 0;
    peripheral->services_.clear();  // found again on the next connection
  }
  if (DeviceImpl* device = this->device(identifier)) {
    for (const auto& uuid : link.subscribed)
      if (!isSubscribedLocked(identifier, uuid)) device->subscriptionChanged(uuid, false);
    if (!isLinkedLocked(identifier)) device->connectionChanged(false);
  }
  if (report && peripheral) {
    // No code (the central's own cancel) gives a null error.
    toCentral(central, [peripheral, error = code ? makeError(*code) : nullptr](CentralImpl& impl) {
      if (auto delegate = impl.delegate()) delegate->didDisconnectPeripheral(impl, peripheral, error);
    });
  }
}

// ---------------------------------------------------------------- connection events

void Radio::scheduleEvent(CentralRecord& central, const std::string& device, Link& link) {
  const TimeTicks now = Clock::current().ticks();
  TimeTicks earliest = now + Duration(1);  // what is queued at an event goes at a later one
  // With something to send, the next grid point after now will do. With only inbound items, it is
  // the earliest notBefore, and then the grid point at or after it.
  if (link.out.empty()) {
    if (link.in.empty()) return;
    TimeTicks due = kNoDeadline;
    for (const auto& item : link.in) due = std::min(due, item.notBefore);
    if (due == kNoDeadline) return;  // nothing that will ever be due
    earliest = std::max(earliest, due);
  }
  // Example: with anchor 0, an interval of 30 ticks and now 60, the earliest is 61, so the event
  // goes at 90.
  const TimeTicks at = nextOnGrid(link.anchor, kConnectionInterval, earliest);
  // A later event that is already set is replaced: the new token makes it do nothing when it
  // fires.
  if (link.eventAt && *link.eventAt <= at) return;  // that event reschedules what is left
  link.eventAt = at;
  const uint64_t token = ++link.eventToken;
  after(at - now, [this, centralId = central.id, device, linkId = link.id, token]() REQUIRES(gRadioLock) {
    runEvent(centralId, device, linkId, token);
  });
}

void Radio::runEvent(uint64_t centralId, const std::string& device, uint64_t linkId, uint64_t token) {
  CentralRecord* central = this->central(centralId);
  if (!central) return;
  Link* link = this->link(*central, device, linkId);
  // A stale token or an ended link does nothing.
  if (!link || link->eventToken != token) return;
  // Cleared so the scheduleEvent at the end may set the next event.
  link->eventAt.reset();
  const TimeTicks now = Clock::current().ticks();
  const size_t budget = static_cast<size_t>(packetsPerEvent_);
  size_t packets = 0;

  // Peripheral to central first: what crosses the other way at this event is
  // answered at a later one.
  size_t room = budget;
  for (auto it = link->in.begin(); it != link->in.end() && room > 0;) {
    // An item that is not yet due is skipped; it does not hold back later items that are due.
    if (it->notBefore > now) {
      ++it;
      continue;
    }
    auto deliver = std::move(it->deliver);
    it = link->in.erase(it);
    --room;
    ++packets;
    deliver(*central);
  }

  // Each direction has its own budget of packetsPerEvent packets.
  room = budget;
  // Out items go strictly in order. An item queued at this very tick waits for the next event.
  while (room > 0 && !link->out.empty() && link->out.front().queuedAt < now) {
    OutItem& item = link->out.front();
    // A large write spreads over events: 10 packets with a budget of 4 cross as 4, 4 and 2.
    const size_t n = std::min(room, item.packets);
    item.packets -= n;
    room -= n;
    packets += n;
    // Each packet that crosses frees up to kPacketSize bytes of the room taken by writes without
    // response.
    const size_t sent = std::min(item.unacknowledgedBytes, n * kPacketSize);
    item.unacknowledgedBytes -= sent;
    link->unsentWithoutResponse -= sent;
    if (item.packets == 0) {
      auto arrived = std::move(item.arrived);
      link->out.pop_front();
      // arrived may queue answers on the link; the scheduleEvent below covers them.
      if (arrived) arrived(*central, *link, now);
    }
  }

  // Only events that carried a packet are counted.
  if (packets > 0) ++events_;
  // Ready again once a write of the full size fits: with a room of 4096 and a maximum of 182, that
  // is at most 3914 bytes unsent.
  if (link->wantsReady && kWithoutResponseBuffer - link->unsentWithoutResponse >= kMaxWriteWithoutResponse) {
    link->wantsReady = false;
    auto peripheral = central->peripherals.at(device);
    // Goes to the peripheral's delegate, not the central's.
    toCentral(*central, [peripheral](CentralImpl&) {
      if (auto delegate = peripheral->delegate()) delegate->isReadyToSendWriteWithoutResponse(peripheral);
    });
  }
  scheduleEvent(*central, device, *link);
}

// ---------------------------------------------------------------- DeviceImpl

DeviceImpl::DeviceImpl(std::string identifier, Config config, TimeTicks anchor)
    : identifier_(std::move(identifier)), config_(std::move(config)), anchor_(anchor) {}

SimulatedPeripheral::Config DeviceImpl::config() const {
  MutexLock lock(gRadioLock);
  return config_;
}

void DeviceImpl::setWriteHandler(WriteHandler handler) {
  MutexLock lock(gRadioLock);
  // The old handler passes into the parameter, which is destroyed after the lock has been let go.
  writeHandler_.swap(handler);
}

void DeviceImpl::setSubscriptionHandler(SubscriptionHandler handler) {
  MutexLock lock(gRadioLock);
  subscriptionHandler_.swap(handler);
}

void DeviceImpl::setConnectionHandler(ConnectionHandler handler) {
  MutexLock lock(gRadioLock);
  connectionHandler_.swap(handler);
}

const SimulatedCharacteristic* DeviceImpl::findCharacteristic(const Uuid& uuid) const {
  // The first match across all services wins when one UUID appears in several.
  for (const auto& service : config_.services)
    for (const auto& characteristic : service.characteristics)
      if (characteristic.uuid == uuid) return &characteristic;
  return nullptr;
}

bool DeviceImpl::notify(const Uuid& uuid, const Bytes& value) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  // Refused when the value needs more than one packet, when the device is off the air or when the
  // radio is off.
  if (value.size() > kPacketSize || !present_ || !r.poweredOn()) return false;
  const SimulatedCharacteristic* source = findCharacteristic(uuid);
  if (!source || !(source->properties & (kPropertyNotify | kPropertyIndicate))) return false;
  const TimeTicks now = Clock::current().ticks();
  bool sent = false;
  for (auto& [id, central] : r.centrals_) {
    auto it = central->links.find(identifier_);
    // Only centrals subscribed on a current link get the value.
    if (it == central->links.end() || !it->second.subscribed.count(uuid)) continue;
    auto peripheral = central->peripherals.at(identifier_);
    // Due a tick after queuing. When it is delivered, a characteristic the central has not
    // discovered on this connection drops the value silently.
    it->second.in.push_back({now + Duration(1), [peripheral, uuid, value](CentralRecord& c) REQUIRES(gRadioLock) {
                               std::shared_ptr<CharacteristicImpl> target;
                               for (const auto& service : peripheral->services_)
                                 for (const auto& characteristic : service->characteristics_)
                                   if (!target && characteristic->uuid_ == uuid) target = characteristic;
                               if (!target) return;
                               radio().toCentral(c, [peripheral, target, value](CentralImpl&) {
                                 {
                                   MutexLock lock(gRadioLock);
                                   // The value is stored on the central's queue just before the
                                   // delegate hears of it.
                                   target->value_ = value;
                                 }
                                 if (auto delegate = peripheral->delegate())
                                   delegate->didUpdateValue(peripheral, target, nullptr);
                               });
                             }});
    r.scheduleEvent(*central, identifier_, it->second);
    sent = true;
  }
  // True when queued for at least one central, not when delivered.
  return sent;
}

void DeviceImpl::setValue(const Uuid& uuid, Bytes value) {
  MutexLock lock(gRadioLock);
  // Only the first characteristic with the UUID changes; an unknown UUID changes nothing.
  for (auto& service : config_.services)
    for (auto& characteristic : service.characteristics)
      if (characteristic.uuid == uuid) {
        characteristic.value = std::move(value);
        return;
      }
}

void DeviceImpl::setAdvertising(bool on) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  advertising_ = on;
  // Turning advertising off arms nothing; a timer already armed fires, and advertise drops it
  // without arming again.
  if (on) r.armAdvertising(*this);
}

void DeviceImpl::setLocalName(std::string name) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  config_.localName = std::move(name);
  // A connected central reads the new name off the device at once.
  for (auto& [id, central] : r.centrals_) {
    // Only linked centrals are updated here.
    if (!central->links.count(identifier_)) continue;
    auto peripheral = central->peripherals.at(identifier_);
    peripheral->name_ = config_.localName.empty() ? std::nullopt : std::optional<std::string>(config_.localName);
    r.toCentral(*central, [peripheral](CentralImpl&) {
      if (auto delegate = peripheral->delegate()) delegate->didUpdateName(peripheral);
    });
  }
}

void DeviceImpl::setRssi(int rssi) {
  MutexLock lock(gRadioLock);
  // Used for the rssi of later advertisement reports.
  config_.rssi = rssi;
}

void DeviceImpl::dropLink(int errorCode) {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  // teardown skips centrals that have no link to this device.
  for (auto& [id, central] : r.centrals_) r.teardown(*central, identifier_, errorCode, true);
}

bool DeviceImpl::isConnected() const {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  // present_ keeps a removed or replaced object at false, even when a new device with the same
  // identifier is linked.
  return present_ && r.isLinkedLocked(identifier_);
}

bool DeviceImpl::isSubscribed(const Uuid& characteristic) const {
  Radio& r = radio();
  MutexLock lock(gRadioLock);
  return present_ && r.isSubscribedLocked(identifier_, characteristic);
}

void DeviceImpl::setConnectBehaviour(ConnectBehaviour behaviour, Duration delay) {
  MutexLock lock(gRadioLock);
  connectBehaviour_ = behaviour;
  // A negative delay becomes zero; connects started after this use it.
  connectDelay_ = std::max(delay, Duration::zero());
}

void DeviceImpl::setConfirmBehaviour(ConfirmBehaviour behaviour, Duration delay) {
  MutexLock lock(gRadioLock);
  confirmBehaviour_ = behaviour;
  confirmDelay_ = std::max(delay, Duration::zero());
}

void DeviceImpl::setIdentityWithheld(bool withheld) {
  MutexLock lock(gRadioLock);
  withheld_ = withheld;
}

std::vector<SimulatedPeripheral::WriteRecord> DeviceImpl::writeLog() const {
  MutexLock lock(gRadioLock);
  return log_;
}

void DeviceImpl::clearWriteLog() {
  MutexLock lock(gRadioLock);
  log_.clear();
}

Advertisement DeviceImpl::advertisement() const {
  Advertisement advertisement;
  // An empty name is left out of the advertisement, and no tx power level is set.
  if (!config_.localName.empty()) advertisement.localName = config_.localName;
  advertisement.serviceUuids = config_.advertisedServices;
  advertisement.manufacturerData = config_.manufacturerData;
  advertisement.connectable = config_.connectable;
  return advertisement;
}

void DeviceImpl::connectionChanged(bool connected) {
  // The device is held weakly. The handler is copied under the lock and called without it, so it
  // may call back into the device.
  radio().toPeer([weak = weak_from_this(), connected] {
    auto self = weak.lock();
    if (!self) return;
    ConnectionHandler handler;
    {
      MutexLock lock(gRadioLock);
      handler = self->connectionHandler_;
    }
    if (handler) handler(connected);
  });
}

void DeviceImpl::subscriptionChanged(const Uuid& characteristic, bool subscribed) {
  radio().toPeer([weak = weak_from_this(), characteristic, subscribed] {
    auto self = weak.lock();
    if (!self) return;
    SubscriptionHandler handler;
    {
      MutexLock lock(gRadioLock);
      handler = self->subscriptionHandler_;
    }
    if (handler) handler(characteristic, subscribed);
  });
}

void DeviceImpl::writeArrived(const Uuid& characteristic, Bytes value, WriteType type) {
  // The log holds each write's size, recorded as the write arrives, before the handler runs.
  log_.push_back({characteristic, value.size(), type});
  radio().toPeer([weak = weak_from_this(), characteristic, value = std::move(value), type] {
    auto self = weak.lock();
    if (!self) return;
    WriteHandler handler;
    {
      MutexLock lock(gRadioLock);
      handler = self->writeHandler_;
    }
    if (handler) handler(characteristic, value, type);
  });
}

}  // namespace detail

SimulatedRadio& SimulatedRadio::shared() { return detail::radio(); }

void SimulatedRadio::resetForTesting() { detail::radio().reset(); }

}  // namespace platform::ble
